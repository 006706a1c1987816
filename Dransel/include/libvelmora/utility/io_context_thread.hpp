// One named thread that runs an io_context: the engine's one way to give Asio work a
// thread, built on platform::WorkerThread (so it is named, stopped and joined like
// every other engine thread).
//
// The body calls run(); a handler that throws is reported to the owner's callback and
// run() is entered again, until run() returns (the io_context was stopped or ran out of
// work), or, before an entry, the stop was asked or the owner's `may_run` says no. The owner stops the io_context
// itself (usually by posting its own last handler that ends with io_context::stop), then
// calls join.
//
// Threads: start and join from the owner's thread; join from the io_context's own thread
// (a handler that asks the owner's stop) only asks the stop and leaves the thread to the
// next join or to the destructor. isCurrent and joinable from any thread.
#pragma once

#include "base/WorkerThread.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>

namespace libvelmora::utility {

class io_context_thread {
public:
    // `name`: the thread's name (at most 15 bytes are kept).
    io_context_thread(std::string name, boost::asio::io_context& io);
    // Joins (the owner has stopped the io_context by then).
    ~io_context_thread() = default;
    io_context_thread(io_context_thread const&) = delete;
    io_context_thread& operator=(io_context_thread const&) = delete;

    // Runs the io_context on a new thread. `may_run` (may be empty: always) is asked on
    // that thread before each entry into run(); `on_throw` (may be empty) runs there after
    // a handler threw. False while an earlier thread has not been joined.
    bool start(std::function<bool()> may_run, std::function<void()> on_throw);
    // Asks the stop and waits for run() to return (see above for the own thread).
    void join();
    bool joinable() const { return thread_.joinable(); }
    // True once the body has returned (and before any start).
    bool finished() const { return thread_.finished(); }
    bool isCurrent() const { return thread_.isCurrent(); }

private:
    boost::asio::io_context& io_;
    platform::WorkerThread thread_;
};

}  // namespace libvelmora::utility
