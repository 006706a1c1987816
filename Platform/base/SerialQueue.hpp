// A serial queue with a thread of its own: blocks run one at a time, in the order
// they were queued, on that thread. Stands in for a serial dispatch queue.
//
// Threads: every block and every timer callback runs on the queue's own thread.
// async(), sync(), after() and repeat() may be called from any thread, the queue's
// own included. Timers follow platform::clock(), so under a VirtualClock a delayed
// block runs once virtual time passes its deadline; while the queue waits for a timer
// it counts as one of that clock's sleepers. A test keeps the VirtualClock installed
// and alive until its queues are destroyed.
#pragma once

#include "base/Clock.hpp"
#include "base/Timer.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace platform {

namespace detail {
class TimerSchedule;
}

class SerialQueue {
public:
    // Starts the queue's thread. The label names the queue in diagnostics.
    explicit SerialQueue(std::string label = "serial");
    // Runs every block already queued (and those they queue in turn, and timers due
    // by then), drops timers not yet due, then joins the thread. Must not be called
    // from the queue's own thread (that aborts with a message).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a block and returns at once.
    void async(std::function<void()> block);

    // Runs a block on the queue and waits for it; returns its result. Called on the
    // queue's own thread (from inside one of its blocks) it runs the block in place
    // instead of waiting on itself. An exception from the block is rethrown to the
    // caller, as if the block had run on the caller's thread.
    template <class F>
    std::decay_t<std::invoke_result_t<F&>> sync(F&& block) {
        using R = std::decay_t<std::invoke_result_t<F&>>;
        if constexpr (std::is_void_v<R>) {
            syncBlock([&block] { block(); });
        } else {
            std::optional<R> result;
            syncBlock([&] { result.emplace(block()); });
            return std::move(*result);
        }
    }

    // Runs the block once, on the queue, when platform::clock() reaches now + delay.
    Timer after(Clock::duration delay, std::function<void()> block);
    // Runs the block every interval (first at now + interval), each time at its exact
    // deadline; fires missed while the queue was busy are skipped, not caught up.
    // A non-positive interval is taken as 1 ns.
    Timer repeat(Clock::duration interval, std::function<void()> block);

    // True on the queue's own thread.
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void syncBlock(const std::function<void()>& block);
    Timer schedule(Clock::duration delay, Clock::duration interval, std::function<void()> block);
    void moveDueTimersLocked();
    void run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    std::unique_ptr<detail::TimerSchedule> timers_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform
