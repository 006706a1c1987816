// The local web server's thread and the engine's start and stop calls.
#include "libvelmora/web_server/web_server_thread.hpp"

#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/web_server/token_check.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include <chrono>

namespace libvelmora::web_server {

web_server_thread* web_server_thread::instance_ = nullptr;

web_server_thread* web_server_thread::instance() {
    if (instance_ == nullptr) instance_ = new web_server_thread();
    return instance_;
}

web_server_thread::~web_server_thread() { thread_.stop(); }

void web_server_thread::start_up() {
    if (thread_.joinable()) return;
    // The stop wakes the thread from its wait for replies.
    thread_.setWakeHook([] { msg_pipe::message_pipe::instance()->wake_reply_wait(); });
    thread_.start([this] { (*this)(); });
}

void web_server_thread::release() {
    thread_.stop();
    web_server_mgmt::instance()->release();
    if (instance_ == this) instance_ = nullptr;
    delete this;
}

void web_server_thread::operator()() {
    auto* mgmt = web_server_mgmt::instance();
    constexpr auto pause = std::chrono::milliseconds(10);
    while (!thread_.stopRequested()) {
        if (mgmt->init() == 0) break;
        thread_.waitFor(pause);
    }
    auto* pipe = msg_pipe::message_pipe::instance();
    while (!thread_.stopRequested()) {
        mgmt->do_run();
        pipe->wait_for_reply();
    }
}

void web_server_init() {
    // Read once at start, so that an unusable stored service word is logged now (the
    // default then stands in for it).
    service_word();
    web_server_thread::instance()->start_up();
}

void web_server_release() { web_server_thread::instance()->release(); }

}  // namespace libvelmora::web_server
