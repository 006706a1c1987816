// One background thread running a loop, with the stop every loop of ours needs: a stop
// flag, a wait on the process clock (platform::clock()) that ends at once when the stop
// is asked, an optional wake hook for loops that block elsewhere (a poll on a
// descriptor, curl_multi_poll), and a join. The engine's and the common services'
// hand-written loops all run on one of these, so every one of them can be ended and
// waited for the same way, and each carries a name that says its job (what
// /proc/<pid>/task/*/comm and a debugger show; docs/architecture.md lists them all).
// No thread of ours is ever detached: its owner stops and joins it.
//
// A loop body looks like
//     while (!worker.stopRequested()) { ...one pass...; worker.waitFor(pause); }
// and returns when the flag is set. A loop that has nothing to do between bursts of
// work sleeps in waitForWork instead: producers call wake() when they hand it work, and
// the loop wakes on that, on its next deadline or on the stop, never to look for work. A body that waits on its own descriptor installs a
// wake hook (setWakeHook) that makes that wait return.
//
// Threads: start, join and joinFor from the thread that owns the worker (one at a
// time); requestStop, stopRequested, isCurrent, finished and joinable from any thread,
// the worker included; waitFor and waitUntil on the worker thread (any thread may call
// them, they only wait). The body runs on the thread start makes.
#pragma once

#include "base/Clock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class WorkerThread {
public:
    // `name` names the thread for debuggers and /proc (cut to 15 bytes).
    explicit WorkerThread(std::string name);
    // Asks the stop and joins (a thread never outlives its worker object). Destroying a
    // worker from its own thread is a programming error (the thread cannot join itself,
    // and a thread of ours is never detached): it aborts with a message.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Clears the stop flag and runs `body` on a new thread. False, and nothing done, while
    // an earlier thread has not been joined, or when no thread can be made. An exception
    // leaving the body ends the thread quietly (nothing crosses the thread boundary).
    bool start(std::function<void()> body);
    // Sets the stop flag, ends a waitFor/waitUntil in progress at once and, while a
    // thread has not been joined, calls the wake hook. Idempotent; from any thread.
    void requestStop();
    // Waits for the thread to end and forgets it. Nothing to do without a thread; from the
    // worker thread itself it returns at once. The stop flag is left as it is.
    void join();
    // requestStop, then join.
    void stop();
    // Waits at most `limit` on the process clock for the body to return; joins the thread
    // when it did. True when no thread is left to join.
    bool joinFor(Clock::duration limit);

    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    // The stop flag itself, for a loop whose pause by design runs out its step instead of
    // ending at once (a sleep helper that reads a flag between steps).
    const std::atomic<bool>& stopFlag() const { return stop_; }
    // True from start until join, also once the body has returned.
    bool joinable() const;
    // True once the body of the last start has returned (and before any start).
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Whether the caller runs on this worker's thread (for checks in debug builds).
    bool isCurrent() const;

    // Waits `d` on the process clock; ends early when the stop is asked. Returns
    // !stopRequested().
    bool waitFor(Clock::duration d);
    bool waitUntil(Clock::steady_time deadline);

    // Waits until `deadline` on the process clock, until wake() is called or until the
    // stop is asked, whichever comes first; a wake given since the last waitForWork
    // returned (or since start) ends it at once (a wake is never lost), and is used up
    // by it.
    // Clock::steady_time::max() waits for a wake or the stop alone. Returns
    // !stopRequested().
    bool waitForWork(Clock::steady_time deadline);
    // Hands the loop work: ends a waitForWork in progress, or the next one. From any
    // thread; cheap enough for every producer to call on every item.
    void wake();
    // How many waits (waitFor, waitUntil, waitForWork) the worker has gone into since it
    // was made: what a test reads to see that an idle loop stays asleep.
    std::uint64_t waits() const { return waits_.load(std::memory_order_acquire); }

    // Called by requestStop after the flag is set (on the thread asking the stop), for a
    // body that blocks outside waitFor. Set it before start.
    void setWakeHook(std::function<void()> hook);

    const std::string& name() const { return name_; }

private:
    const std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{true};
    std::atomic<std::uint64_t> waits_{0};
    bool woken_ = false;              // under waitMutex_
    std::atomic<std::thread::id> id_{};

    mutable std::mutex threadMutex_;  // guards thread_ and wakeHook_
    std::thread thread_;
    std::function<void()> wakeHook_;
    std::mutex joinMutex_;            // one joiner at a time

    std::mutex waitMutex_;            // with waitCv_: the clock wait and the end of the body
    std::condition_variable waitCv_;
};

}  // namespace platform
