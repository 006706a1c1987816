// The reply worker: hands queued replies to their callbacks on its own thread.
#include "proxy_asyn_process_response.hpp"

#include <chrono>

namespace libvelmora::proxy {

namespace {
constexpr auto poll_pause = std::chrono::milliseconds(20);
}

proxy_asyn_process_response::proxy_asyn_process_response() : thread_("proxy-reply") {
    thread_.setWakeHook([this] { incoming_.wake(); });
}

proxy_asyn_process_response::~proxy_asyn_process_response() { thread_.stop(); }

bool proxy_asyn_process_response::startup() {
    return thread_.start([this] { run(); });
}

void proxy_asyn_process_response::insert_response(asyn_callback callback, std::string reply) {
    incoming_.push({std::move(callback), std::move(reply)});
}

void proxy_asyn_process_response::run() {
    while (!thread_.stopRequested()) {
        incoming_.take_all(pending_);
        while (!pending_.empty()) {
            auto& [callback, reply] = pending_.front();
            try {
                if (callback) callback(reply);
            } catch (...) {
                // A callback's exception stays on this thread; the next reply goes on.
            }
            pending_.pop_front();
        }
        incoming_.pause(thread_, poll_pause);
    }
}

}  // namespace libvelmora::proxy
