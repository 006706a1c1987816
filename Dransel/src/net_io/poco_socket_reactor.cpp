// The socket reactor singleton, its thread and its two pauses.
#include "libvelmora/net_io/poco_socket_reactor.hpp"

#include <chrono>
#include <mutex>

namespace libvelmora::net_io {

namespace {
std::mutex g_mutex;
boost::shared_ptr<poco_socket_reactor> g_reactor;
}  // namespace

poco_socket_reactor::poco_socket_reactor() : Poco::Net::SocketReactor(Poco::Timespan(0, 250000)) {
    // The worker's stop (its destructor's included) ends Poco's loop as well: that loop
    // reads its own stop flag, not the worker's.
    thread.setWakeHook([this] {
        stop();
        wakeUp();
    });
}

poco_socket_reactor::~poco_socket_reactor() {
    // A reactor destroyed with its thread still running (a process that ends without the
    // engine's stop: its static singleton goes at exit) ends and joins that thread here,
    // while the members the thread's pauses use still exist.
    thread.stop();
}

poco_socket_reactor* poco_socket_reactor::instance() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_reactor) g_reactor = boost::shared_ptr<poco_socket_reactor>(new poco_socket_reactor);
    return g_reactor.get();
}

boost::shared_ptr<poco_socket_reactor> poco_socket_reactor::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_reactor;
}

void poco_socket_reactor::startup() {
    poco_socket_reactor* r = instance();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (r->thread.joinable()) return;
    r->thread.start([r] { r->run(); });
}

void poco_socket_reactor::release() {
    boost::shared_ptr<poco_socket_reactor> r;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        r.swap(g_reactor);
    }
    if (!r) return;
    r->stop();
    if (r->thread.joinable()) {
        // The worker's stop also ends a pause in progress; its wake hook wakes Poco's loop.
        r->thread.requestStop();
        r->thread.join();
    }
    // The reactor is destroyed when the last temporary reference (a handler removing
    // its observers right now) is gone.
}

void poco_socket_reactor::retire(Poco::Net::Socket const& s) {
    boost::shared_ptr<poco_socket_reactor> r = current();
    if (!r) return;
    std::lock_guard<std::mutex> lock(r->retired_mutex);
    r->retired.push_back(s);
}

void poco_socket_reactor::drop_retired() {
    std::vector<Poco::Net::Socket> done;
    std::lock_guard<std::mutex> lock(retired_mutex);
    done.swap(retired);
}

void poco_socket_reactor::onIdle() {
    drop_retired();
    thread.waitFor(std::chrono::milliseconds(100));
}

void poco_socket_reactor::onBusy() {
    drop_retired();
    thread.waitFor(std::chrono::milliseconds(20));
}

}  // namespace libvelmora::net_io
