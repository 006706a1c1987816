// SIGTERM and SIGINT end the application as "退出" does: a thread of its own
// ("stop-signals") takes them with sigwait and queues Application::terminate() on the main queue, so the shut-down
// sequence runs on the main thread, once (a later signal finds the application
// terminating and does nothing).
//
// Threads: block() must run before any other thread of the process exists (threads
// inherit the mask), so that no thread but the waiting one ever takes these signals;
// a process that never blocks them keeps their default action in its other threads.
// The object is made and destroyed on the main thread.
#pragma once

#include "base/WorkerThread.hpp"

#include <mutex>
#include <optional>

#include <pthread.h>

class StopSignals {
public:
    // Blocks SIGTERM and SIGINT in the calling thread and the threads it starts later.
    static void block();
    // Starts the waiting thread.
    StopSignals();
    // Ends the waiting thread; signals after this stay pending.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void wait();

    platform::WorkerThread worker_{"stop-signals"};
    std::mutex waiterMutex_;                 // guards waiter_
    std::optional<pthread_t> waiter_;        // the waiting thread, once it runs
};
