// The main queue: a serial queue without a thread of its own, driven by its owner.
// The application's event loop (Qt, later) drives the process-wide one through
// setWakeup() and runUntilIdle(); tests drive it by hand with runUntilIdle() and
// runFor(), on a VirtualClock so that timers fire deterministically.
//
// Threads: blocks and timer callbacks run on the thread that drives the queue, inside
// runUntilIdle()/runFor(); that thread is the queue's owner (the constructing thread
// until someone drives it; for mainQueue(), the process's main thread). async(),
// sync(), after(), repeat(), setWakeup() and nextTimerDeadline() may be called from
// any thread. The wakeup callback runs on the posting thread.
#pragma once

#include "base/Clock.hpp"
#include "base/Timer.hpp"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace platform {

namespace detail {
class TimerSchedule;
}

class MainQueue {
public:
    MainQueue();
    // Runs the blocks still queued (and timers due by then) on the destroying thread,
    // drops timers not yet due.
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Queues a block for the owner to run; returns at once.
    void async(std::function<void()> block);

    // Runs a block on the queue and returns its result. From the owner's thread it runs
    // in place; from another thread it waits until the owner drives the queue and runs
    // it. An exception from the block is rethrown to the caller.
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

    // Runs the block once on this queue when platform::clock() reaches now + delay.
    Timer after(Clock::duration delay, std::function<void()> block);
    // Runs the block every interval (first at now + interval), each at its exact
    // deadline; fires missed while nobody drove the queue are skipped, not caught up.
    // A non-positive interval is taken as 1 ns.
    Timer repeat(Clock::duration interval, std::function<void()> block);

    // Runs queued blocks and timers already due, in order, until neither is left
    // (blocks queued meanwhile included). Time does not move. Returns the number of
    // blocks and timer callbacks taken from the queue.
    std::size_t runUntilIdle();
    // Drives the queue for d of platform::clock() time. Under a VirtualClock it moves
    // the clock itself: from timer deadline to timer deadline, firing each timer at its
    // exact time, in time order, and ends with the clock at start + d. Under another
    // clock it waits for work and timers until start + d. Returns what runUntilIdle
    // would count.
    std::size_t runFor(Clock::duration d);

    // Called, on the posting thread and without any lock held, each time a block or
    // a timer is added, so an outer event loop can schedule a drive. Empty by default.
    void setWakeup(std::function<void()> wakeup);
    // The earliest pending timer deadline, for an outer loop to arm its own timer.
    std::optional<Clock::steady_time> nextTimerDeadline() const;

    // True on the owner's thread.
    bool isCurrent() const;

private:
    friend MainQueue& mainQueue();
    struct ProcessMain {};
    explicit MainQueue(ProcessMain);

    void syncBlock(const std::function<void()>& block);
    Timer schedule(Clock::duration delay, Clock::duration interval, std::function<void()> block);
    void moveDueTimersLocked();
    void notifyPosted();
    std::size_t drain();

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> ready_;
    std::unique_ptr<detail::TimerSchedule> timers_;
    std::shared_ptr<const std::function<void()>> wakeup_;
    std::atomic<pid_t> owner_;
};

// The process-wide main queue, owned by the process's main thread. Never destroyed.
MainQueue& mainQueue();

} // namespace platform
