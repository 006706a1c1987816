// The one injectable time source of the process: a steady clock for intervals and
// timers, a wall clock for dates, and sleeping that follows the same clock.
// Production code reads platform::clock(); tests install a VirtualClock and move
// time by hand, so nothing time-driven has to sleep for real in a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

class Clock {
public:
    using duration = std::chrono::nanoseconds;
    using steady_time = std::chrono::steady_clock::time_point;
    using wall_time = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time; never goes back, also when the wall clock is set.
    virtual steady_time now() const = 0;
    // Calendar time (UTC based, as the system clock).
    virtual wall_time wallNow() const = 0;
    // Blocks the calling thread until now() has moved on by at least d.
    virtual void sleepFor(duration d) = 0;
    // Blocks the calling thread until now() reaches t (returns at once when it has).
    virtual void sleepUntil(steady_time t) = 0;
    // A condition wait bounded by this clock: `lock` holds `cv`'s mutex on entry and on
    // return; the call returns when cv is notified, when now() reaches `deadline`, or
    // spuriously, so callers re-check their own state in a loop. This is how a queue
    // waits for either new work or its next timer. The default waits on the machine's
    // steady clock, which is right for every clock whose now() follows it.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           steady_time deadline);
};

// The real clocks of the machine. Sleeps are real sleeps.
class SystemClock final : public Clock {
public:
    steady_time now() const override { return std::chrono::steady_clock::now(); }
    wall_time wallNow() const override { return std::chrono::system_clock::now(); }
    void sleepFor(duration d) override;
    void sleepUntil(steady_time t) override;
};

// A clock that moves only when advance() is called. Starts at the machine's current
// steady and wall times, so values read before and after installing it stay
// continuous. Sleepers on any thread block until advance() moves time past their
// deadline. Thread-safe: advance() may run on a test thread while others sleep.
class VirtualClock final : public Clock {
public:
    VirtualClock();
    VirtualClock(steady_time steadyStart, wall_time wallStart);

    steady_time now() const override;
    wall_time wallNow() const override;
    void sleepFor(duration d) override;
    void sleepUntil(steady_time t) override;
    // Returns once advance() moves time to the deadline (or on a notify of cv). While
    // it waits, the caller counts as a sleeper with that deadline.
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   steady_time deadline) override;

    // Moves both clocks forward by d and wakes every sleeper whose deadline passed.
    void advance(duration d);
    // Sets the wall clock (the steady clock is unchanged), as a user setting the date.
    void setWall(wall_time t);
    // Number of threads blocked in sleepFor/sleepUntil whose deadline is still ahead
    // (a sleeper that advance() has released no longer counts, even before it runs).
    std::size_t sleepers() const;
    // Blocks the caller until at least n threads sleep on this clock, so a test can
    // advance time only once the code under test is waiting.
    void waitForSleepers(std::size_t n) const;

private:
    std::size_t pendingLocked() const;

    // A thread in waitUntil: advance() notifies its condition variable under its own
    // mutex. `busy` counts advance() calls about to touch it; the waiter leaves only
    // when it is 0, so the mutex and cv stay valid for them.
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
        steady_time deadline;
        std::multiset<steady_time>::iterator slot;
        int busy = 0;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    steady_time steady_;
    wall_time wall_;
    std::multiset<steady_time> deadlines_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// The clock every component reads. SystemClock unless a test installed another.
Clock& clock();
// Installs c as the process clock (nullptr restores the system clock). The caller
// keeps c alive while it is installed.
void setClock(Clock* c);

// Installs a clock for one scope and restores the previous one after.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

} // namespace platform
