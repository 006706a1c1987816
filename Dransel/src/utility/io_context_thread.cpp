// The io_context's thread: run() again after a throwing handler, until it returns.
#include "libvelmora/utility/io_context_thread.hpp"

namespace libvelmora::utility {

io_context_thread::io_context_thread(std::string name, boost::asio::io_context& io)
    : io_(io), thread_(std::move(name)) {}

bool io_context_thread::start(std::function<bool()> may_run, std::function<void()> on_throw) {
    return thread_.start([this, may_run = std::move(may_run), on_throw = std::move(on_throw)] {
        while (!thread_.stopRequested() && (!may_run || may_run())) {
            try {
                io_.run();
                return;
            } catch (...) {
                // A handler threw: the io_context may be run again as it is.
                if (on_throw) on_throw();
            }
        }
    });
}

void io_context_thread::join() {
    thread_.requestStop();
    thread_.join();
}

}  // namespace libvelmora::utility
