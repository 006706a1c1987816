// The local web server's thread and the engine's start and stop calls.
#include "libvelmora/web_server/web_server_thread.hpp"

#include "libvelmora/utility/clock.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

namespace libvelmora::web_server {

web_server_thread* web_server_thread::instance_ = nullptr;

web_server_thread* web_server_thread::instance() {
    if (instance_ == nullptr) instance_ = new web_server_thread();
    return instance_;
}

web_server_thread::~web_server_thread() {
    stop_.store(true);
    if (thread_ && thread_->joinable()) thread_->join();
}

void web_server_thread::start_up() {
    if (thread_) return;
    stop_.store(false);
    thread_ = std::make_unique<std::thread>([this] { (*this)(); });
}

void web_server_thread::release() {
    stop_.store(true);
    if (thread_ && thread_->joinable()) thread_->join();
    thread_.reset();
    web_server_mgmt::instance()->release();
    if (instance_ == this) instance_ = nullptr;
    delete this;
}

void web_server_thread::operator()() {
    auto* mgmt = web_server_mgmt::instance();
    while (!stop_.load()) {
        if (mgmt->init() == 0) break;
        utility::sleep(10, nullptr);
    }
    while (!stop_.load()) {
        mgmt->do_run();
        utility::sleep(10, nullptr);
    }
}

void web_server_init() { web_server_thread::instance()->start_up(); }

void web_server_release() { web_server_thread::instance()->release(); }

}  // namespace libvelmora::web_server
