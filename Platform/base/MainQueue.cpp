// The owner-driven main queue: draining, virtual-time runs and the wakeup hook.
#include "base/MainQueue.hpp"

#include <unistd.h>

namespace platform {

MainQueue::MainQueue() : QueueCore("main"), owner_(gettid()) {}

// The main thread's thread id equals the process id.
MainQueue::MainQueue(ProcessMain) : QueueCore("main"), owner_(getpid()) {}

// Takes ownership first, so isCurrent() is true for the blocks that run during this last drain.
MainQueue::~MainQueue() {
    owner_.store(gettid());
    drain();
}

MainQueue& mainQueue() {
    static MainQueue* queue = new MainQueue(MainQueue::ProcessMain{});
    return *queue;
}

bool MainQueue::isCurrent() const { return owner_.load() == gettid(); }

// The shared pointer is copied under the lock and called outside it. The callback may thus use the
// queue, and a concurrent setWakeup() cannot destroy the function while it runs.
void MainQueue::posted() {
    std::shared_ptr<const std::function<void()>> wakeup;
    {
        auto lock = lockState();
        wakeup = wakeup_;
    }
    if (wakeup && *wakeup) (*wakeup)();
}

void MainQueue::setWakeup(std::function<void()> wakeup) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(wakeup));
    auto lock = lockState();
    wakeup_ = std::move(shared);
}

std::optional<Clock::steady_time> MainQueue::nextTimerDeadline() const {
    auto lock = lockState();
    return nextDeadline(lock);
}

std::size_t MainQueue::drain() {
    std::size_t ran = 0;
    auto lock = lockState();
    while (runNext(lock)) ++ran;
    return ran;
}

std::size_t MainQueue::runUntilIdle() {
    owner_.store(gettid());
    return drain();
}

// Each round drains, then moves to the nearer of the next deadline and `end`. With timers at 10
// and 25 ms and d = 20 ms, a virtual clock moves 10, fires the first, moves 10 more and leaves the
// second pending. A negative d counts as zero and still drains once.
std::size_t MainQueue::runFor(Clock::duration d) {
    owner_.store(gettid());
    Clock& c = queueClock();
    auto* virtualClock = dynamic_cast<VirtualClock*>(&c);
    const auto end = c.now() + (d > Clock::duration::zero() ? d : Clock::duration::zero());
    std::size_t ran = 0;
    for (;;) {
        ran += drain();
        const auto now = c.now();
        // Tested after the drain, so a timer due exactly at `end` still fires.
        if (now >= end) return ran;
        auto lock = lockState();
        // Another thread may have posted since the drain; going on would move time past that block
        // before it ran.
        if (hasReady(lock)) continue;
        auto target = nextDeadline(lock).value_or(end);
        if (target > end) target = end;
        if (virtualClock) {
            // Never advance while holding our lock: the clock notifies waiters under
            // their own locks.
            lock.unlock();
            if (target > now) virtualClock->advance(target - now);
        } else {
            // Whatever ends the wait, the loop drains again and recomputes the target.
            wait(lock, target);
        }
    }
}

} // namespace platform
