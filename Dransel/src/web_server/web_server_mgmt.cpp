// The local web server's start (port search), reply filing and stop.
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"
#include "libvelmora/web_server/web_server_handler_factory.hpp"

#include "connection_gate.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <boost/format.hpp>

#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>

namespace libvelmora::web_server {

namespace {
constexpr int listen_backlog = 1024;
}  // namespace

std::atomic<bool> web_server_mgmt::stop_{false};

web_server_mgmt* web_server_mgmt::instance() {
    // Never deleted: handler threads may still look at it while the process ends.
    static web_server_mgmt* const mgmt = new web_server_mgmt();
    return mgmt;
}

web_server_mgmt::~web_server_mgmt() { release(); }

int web_server_mgmt::init(std::uint16_t start) {
    stop_.store(false);
    std::uint32_t port = start;
    for (;;) {
        try {
            // Loopback only: nothing outside this machine may reach the engine.
            Poco::Net::SocketAddress const address("127.0.0.1", static_cast<std::uint16_t>(port));
            Poco::Net::ServerSocket socket;
            // SO_REUSEADDR: a restarted engine takes its port again while connections
            // of the one before still sit in TIME-WAIT on it. A port another socket
            // listens on stays refused (EADDRINUSE), and SO_REUSEPORT stays off, so two
            // servers never share one port.
            socket.bind(address, true, false);
            // A queue of 1,024 waiting connections rather than 64: a flood of local
            // clients that reconnect as fast as they are closed would otherwise keep it
            // full, and the kernel would drop the SYN of a real command (answered only after
            // its retransmission, one to several seconds later).
            socket.listen(listen_backlog);

            Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams();
            params->setSoftwareVersion("KxKernel/" + utility::versionmA());

            // Connections are held without a thread until their header block is whole,
            // and play streams have threads of their own: slow clients and long
            // streams never shut out "/hello" and "/command".
            auto gate = std::make_unique<connection_gate>(socket, params, new web_server_handler_factory());
            web_server_base_handler::refuse_earlier_tokens();
            if (!gate->start()) return -1;
            gate_ = std::move(gate);
            port_.store(static_cast<std::uint16_t>(port));
            global_info::get_instance()->set_web_server_http_port(static_cast<std::uint16_t>(port));
            if (logger::if_dump(log_module))
                logger::dump(log_module, boost::format("|init|listen_port=%1%|") % port);
            return 0;
        } catch (Poco::Exception const& e) {
            if (e.code() != EACCES && e.code() != EADDRINUSE) {
                logger::dump_failure(log_module, "init", e);
                return -1;
            }
        } catch (std::exception const& e) {   // the gate's start (a thread, an allocation)
            logger::dump_failure(log_module, "init", e);
            return -1;
        }
        // The search ends with the last port instead of wrapping round to 0.
        if (port >= 65535) return -1;
        ++port;
        if (!pause(std::chrono::milliseconds(10))) return -1;
    }
}

int web_server_mgmt::do_run() {
    std::list<msg_pipe::resp_msg*> replies;
    msg_pipe::recv_msg(replies);
    if (replies.empty()) return 0;
    std::unique_lock lock(map_mutex_);
    for (msg_pipe::resp_msg* reply : replies) {
        if (abandoned_.erase(reply->handler_id) > 0) {
            delete reply;       // its handler gave up waiting
            continue;
        }
        auto [it, inserted] = resp_map_.emplace(reply->handler_id, reply);
        if (!inserted) {
            delete it->second;
            it->second = reply;
        }
    }
    lock.unlock();
    signal_filed();
    return 0;
}

void web_server_mgmt::signal_filed() {
    {
        std::lock_guard lock(filed_mutex_);
        ++filed_passes_;
    }
    filed_.notify_all();
}

msg_pipe::resp_msg* web_server_mgmt::wait_resp(std::uint32_t handler_id,
                                               platform::Clock::steady_time deadline) {
    platform::Clock& clock = platform::clock();
    std::unique_lock lock(filed_mutex_);
    ++waiting_;
    struct leave {
        web_server_mgmt& mgmt;
        std::unique_lock<std::mutex>& lock;
        ~leave() {
            if (!lock.owns_lock()) lock.lock();
            --mgmt.waiting_;
        }
    } const left{*this, lock};
    for (;;) {
        // A pass that files after this count is read wakes the wait below.
        std::uint64_t const seen = filed_passes_;
        lock.unlock();
        if (msg_pipe::resp_msg* reply = get_resp(handler_id)) return reply;
        if (stop_.load() || clock.now() >= deadline) return nullptr;
        lock.lock();
        if (filed_passes_ == seen) clock.waitUntil(lock, filed_, deadline);
    }
}

bool web_server_mgmt::pause(platform::Clock::duration d) {
    platform::Clock& clock = platform::clock();
    auto const deadline = clock.now() + d;
    std::unique_lock lock(filed_mutex_);
    // The stop is set before it is signalled under this lock: a pause that read it
    // unset is waiting by the time the signal comes.
    while (!stop_.load() && clock.now() < deadline) clock.waitUntil(lock, filed_, deadline);
    return !stop_.load();
}

msg_pipe::resp_msg* web_server_mgmt::get_resp(std::uint32_t handler_id) {
    std::lock_guard lock(map_mutex_);
    auto it = resp_map_.find(handler_id);
    if (it == resp_map_.end()) return nullptr;
    msg_pipe::resp_msg* reply = it->second;
    resp_map_.erase(it);
    return reply;
}

void web_server_mgmt::abandon_resp(std::uint32_t handler_id) {
    std::lock_guard lock(map_mutex_);
    auto it = resp_map_.find(handler_id);
    if (it != resp_map_.end()) {
        delete it->second;
        resp_map_.erase(it);
        return;
    }
    abandoned_.insert(handler_id);
}

int web_server_mgmt::release() {
    stop_.store(true);
    signal_filed();
    if (gate_) {
        // A moment, so that the handlers the stop woke from their wait for a reply
        // answer 400 on their own connections before those are shut down (none waited:
        // no moment); the connection threads are joined by the gate's stop.
        bool answering = false;
        {
            std::lock_guard lock(filed_mutex_);
            answering = waiting_ > 0;
        }
        if (answering) platform::clock().sleepFor(std::chrono::milliseconds(20));
        gate_->stop();
        gate_.reset();
    }
    port_.store(0);
    std::lock_guard lock(map_mutex_);
    for (auto& [id, reply] : resp_map_) delete reply;
    resp_map_.clear();
    abandoned_.clear();
    return 0;
}

}  // namespace libvelmora::web_server
