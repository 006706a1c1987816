// The scheduling core that SerialQueue and MainQueue share: blocks run one at a time
// in the order they were queued, timers fire at their deadlines on the queue's clock
// (platform::clock(), or a clock given to the queue at creation),
// sync() waits for its block (or runs it in place on the queue's own thread). The two
// queues differ only in who drives the core: SerialQueue's own thread, or the owner of
// the MainQueue calling runUntilIdle()/runFor().
//
// Threads: async(), sync(), after() and repeat() may be called from any thread. Blocks
// and timer callbacks run on the thread that drives the queue (see each queue's
// header). The protected drive functions are for that thread.
#pragma once

#include "base/Clock.hpp"
#include "base/Timer.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace platform {

class QueueCore {
public:
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;

    // Queues a block and returns at once. An empty block is ignored.
    void async(std::function<void()> block);

    // Runs a block on the queue and returns its result. On the queue's own thread it
    // runs in place instead of waiting on itself; from another thread it waits until the
    // queue's driver has run it. An exception from the block is rethrown to the caller,
    // as if the block had run on the caller's thread.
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

    // Runs the block once, on the queue, when the queue's clock reaches now + delay.
    Timer after(Clock::duration delay, std::function<void()> block);
    // Runs the block every interval (first at now + interval), each time at its exact
    // deadline; fires missed while the queue was busy or not driven are skipped, not
    // caught up. A non-positive interval is taken as 1 ns.
    Timer repeat(Clock::duration interval, std::function<void()> block);
    // The same with the first run at now + first (zero or less: as soon as the queue
    // gets to it), then every interval after that first deadline.
    Timer repeat(Clock::duration first, Clock::duration interval, std::function<void()> block);

    // Whether a block waits to run or a timer is due at the clock's present time. Asked
    // from a block on the queue (nothing else runs then), false means the queue has
    // nothing left to do until its clock moves on: tests settle a queue with it.
    bool hasPending() const;
    // The clock the queue's timers follow.
    Clock& queueClock() const { return clock_ ? *clock_ : clock(); }

    // True on the thread that drives the queue.
    virtual bool isCurrent() const = 0;
    // The queue's name in diagnostics.
    const std::string& label() const { return label_; }

protected:
    // `clock` null: the timers follow platform::clock(), read at each use; else that
    // clock, which must outlive the queue.
    explicit QueueCore(std::string label, Clock* clock = nullptr);
    // Cancels and drops the timers still pending; the driver has stopped by then.
    ~QueueCore();

    // Called on the adding thread, without the queue's lock, each time a block or a
    // timer is added (after the waiting driver was woken). Does nothing by default.
    virtual void posted() {}

    // The lock over the queue's state, for the driver's loop.
    std::unique_lock<std::mutex> lockState() const;
    // With the lock held: moves due timers to the ready blocks, then takes the first
    // ready block and runs it with the lock released (an exception is reported on
    // stderr and stays on this thread). False, without running anything, when no block
    // is ready.
    bool runNext(std::unique_lock<std::mutex>& lock);
    // With the lock held: whether a block is waiting to run.
    bool hasReady(const std::unique_lock<std::mutex>& lock) const;
    // With the lock held: the earliest deadline of a timer still active.
    std::optional<Clock::steady_time> nextDeadline(const std::unique_lock<std::mutex>& lock) const;
    // With the lock held: waits until something is added, the driver is woken, or
    // the queue's clock reaches `deadline` (none: no time bound); may return spuriously.
    void wait(std::unique_lock<std::mutex>& lock, std::optional<Clock::steady_time> deadline);
    // Wakes the driver waiting in wait().
    void wakeDriver();
    // Cancels and drops every pending timer.
    void cancelTimers();

private:
    struct State;

    void syncBlock(const std::function<void()>& block);
    Timer schedule(Clock::duration delay, Clock::duration interval, std::function<void()> block);
    void moveDueTimersLocked();
    void notifyAdded();

    const std::string label_;
    Clock* const clock_;
    std::unique_ptr<State> state_;
};

} // namespace platform
