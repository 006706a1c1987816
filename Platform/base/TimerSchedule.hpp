// Internal pieces shared by SerialQueue and MainQueue: the state behind a Timer
// handle, the time-ordered list of pending timers, and running a block so that an
// exception stays on the queue's thread. Not part of the public surface.
#pragma once

#include "base/Clock.hpp"
#include "base/Timer.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::detail {

// One timer: its callback, its repeat interval (zero for a one-shot timer) and
// whether it was cancelled. fire() runs on the owning queue's thread; cancel() and
// active() on any thread.
class TimerState {
public:
    TimerState(std::function<void()> callback, Clock::duration interval);

    // Runs the callback once unless the timer was cancelled or (one-shot) already
    // fired. Returns true when the timer repeats and should be scheduled again.
    // An exception from the callback is reported on stderr with the queue's label.
    bool fire(const std::string& label);
    void cancel();
    bool active() const;
    Clock::duration interval() const { return interval_; }

private:
    mutable std::mutex mutex_;
    std::function<void()> callback_;
    const Clock::duration interval_;
    bool cancelled_ = false;
    bool finished_ = false;
    bool firing_ = false;
};

// Pending timers in deadline order; timers with the same deadline keep the order in
// which they were scheduled. Not thread-safe: the owning queue guards it with its lock.
class TimerSchedule {
public:
    using time_point = Clock::steady_time;

    void add(time_point deadline, std::shared_ptr<TimerState> timer);
    // The earliest deadline of a timer that is still active (cancelled ones in front
    // are dropped on the way).
    std::optional<time_point> next();
    // Removes the earliest active timer whose deadline is at or before now.
    struct Due {
        time_point deadline;
        std::shared_ptr<TimerState> timer;
    };
    std::optional<Due> popDue(time_point now);
    // Cancels and drops every pending timer (the owning queue is going away).
    void cancelAll();

private:
    void dropCancelledFront();

    std::map<std::pair<time_point, std::uint64_t>, std::shared_ptr<TimerState>> entries_;
    std::uint64_t sequence_ = 0;
};

// The next deadline of a repeating timer that fired for `deadline`: one interval
// later, or, when the clock has already passed that, the first multiple of the
// interval after now (missed fires are skipped, not run in a burst).
Clock::steady_time nextRepeat(Clock::steady_time deadline, Clock::duration interval,
                              Clock::steady_time now);

// Runs a queue block, reporting an exception on stderr instead of letting it leave
// the queue's thread.
void runGuarded(const std::string& label, const std::function<void()>& block);

// A caller waiting in sync() for its block to run on a queue's thread. wrap() gives
// the block to enqueue; wait() returns once it ran and rethrows its exception on
// the caller's thread, as if the block had run there.
class SyncCall {
public:
    std::function<void()> wrap(const std::function<void()>& block);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::exception_ptr error_;
};

} // namespace platform::detail
