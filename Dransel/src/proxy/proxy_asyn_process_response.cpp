// The reply worker: hands queued replies to their callbacks on its own thread.
#include "proxy_asyn_process_response.hpp"

#include "proxy_http.hpp"

#include "libvelmora/logger/log.hpp"

namespace libvelmora::proxy {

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
            } catch (std::exception const& e) {
                // A callback's exception stays on this thread; the next reply goes on.
                logger::dump_failure(proxy_log_module, "asyn_reply|callback", e);
            } catch (...) {
                // So does a foreign one, which has no text to tell.
            }
            pending_.pop_front();
        }
        incoming_.wait_for_item(thread_);
    }
}

}  // namespace libvelmora::proxy
