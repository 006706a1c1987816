// The main queue: a serial queue without a thread of its own, driven by its owner.
// The application's event loop (Qt, later) drives the process-wide one through
// setWakeup() and runUntilIdle(); tests drive it by hand with runUntilIdle() and
// runFor(), on a VirtualClock so that timers fire deterministically. async(), sync(),
// after() and repeat() come from the shared core (base/QueueCore.hpp); sync() from
// another thread waits until the owner drives the queue.
//
// Threads: blocks and timer callbacks run on the thread that drives the queue, inside
// runUntilIdle()/runFor(); that thread is the queue's owner (the constructing thread
// until someone drives it; for mainQueue(), the process's main thread). async(),
// sync(), after(), repeat(), setWakeup() and nextTimerDeadline() may be called from
// any thread. The wakeup callback runs on the posting thread.
#pragma once

#include "base/QueueCore.hpp"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class MainQueue final : public QueueCore {
public:
    MainQueue();
    // Runs the blocks still queued (and timers due by then) on the destroying thread,
    // drops timers not yet due.
    ~MainQueue();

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
    bool isCurrent() const override;

private:
    friend MainQueue& mainQueue();
    struct ProcessMain {};
    explicit MainQueue(ProcessMain);

    void posted() override;
    std::size_t drain();

    std::shared_ptr<const std::function<void()>> wakeup_; // guarded by the core's lock
    std::atomic<pid_t> owner_;
};

// The process-wide main queue, owned by the process's main thread. Never destroyed.
MainQueue& mainQueue();

} // namespace platform
