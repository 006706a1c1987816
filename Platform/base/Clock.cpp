// The system and virtual clocks and the process-wide clock slot.
#include "base/Clock.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

namespace platform {

namespace {
// Never destroyed: threads that outlive main() (the queue of a singleton that is never
// released) may still read the clock while the process exits.
SystemClock& systemClock() {
    static SystemClock* const system = new SystemClock;
    return *system;
}
// nullptr stands for the system clock.
std::atomic<Clock*> g_current{nullptr};
} // namespace

Clock& clock() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void setClock(Clock* c) { g_current.store(c, std::memory_order_release); }

ScopedClock::ScopedClock(Clock& c) : previous_(&clock()) { setClock(&c); }
ScopedClock::~ScopedClock() { setClock(previous_); }

void Clock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                      steady_time deadline) {
    // No deadline: a plain wait (a wait_until on the largest time point is not
    // guaranteed to be free of overflow in the conversion to the system's time-out).
    if (deadline == steady_time::max())
        cv.wait(lock);
    else
        cv.wait_until(lock, deadline);
}

void SystemClock::sleepFor(duration d) {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
}

void SystemClock::sleepUntil(steady_time t) { std::this_thread::sleep_until(t); }

VirtualClock::VirtualClock()
    : VirtualClock(std::chrono::steady_clock::now(), std::chrono::system_clock::now()) {}

VirtualClock::VirtualClock(steady_time steadyStart, wall_time wallStart)
    : steady_(steadyStart), wall_(wallStart) {}

Clock::steady_time VirtualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steady_;
}

Clock::wall_time VirtualClock::wallNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
}

void VirtualClock::sleepFor(duration d) {
    steady_time deadline;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline = steady_ + (d > duration::zero() ? d : duration::zero());
    }
    sleepUntil(deadline);
}

void VirtualClock::sleepUntil(steady_time t) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (steady_ >= t) return;
    auto slot = deadlines_.insert(t);
    changed_.notify_all();
    changed_.wait(lock, [&] { return steady_ >= t; });
    deadlines_.erase(slot);
}

void VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             steady_time deadline) {
    auto waiter = std::make_shared<Waiter>();
    waiter->mutex = lock.mutex();
    waiter->cv = &cv;
    waiter->deadline = deadline;
    {
        // Registered while the caller still holds its mutex: an advance() from here on
        // has to take that mutex to notify, which it gets only once cv.wait() below has
        // released it, so the wake-up cannot be lost.
        std::lock_guard<std::mutex> g(mutex_);
        if (steady_ >= deadline) return;
        waiter->slot = deadlines_.insert(deadline);
        waiters_.push_back(waiter);
    }
    changed_.notify_all();
    cv.wait(lock);
    // Leave without holding the caller's mutex: an advance() that is about to notify
    // needs it, and we wait for that advance() to be done with our cv.
    lock.unlock();
    {
        std::unique_lock<std::mutex> g(mutex_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
        deadlines_.erase(waiter->slot);
        changed_.wait(g, [&] { return waiter->busy == 0; });
    }
    changed_.notify_all();
    lock.lock();
}

void VirtualClock::advance(duration d) {
    std::vector<std::shared_ptr<Waiter>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (d > duration::zero()) {
            steady_ += d;
            wall_ += std::chrono::duration_cast<wall_time::duration>(d);
        }
        for (const auto& w : waiters_) {
            if (w->deadline <= steady_) {
                ++w->busy;
                due.push_back(w);
            }
        }
    }
    changed_.notify_all();
    if (due.empty()) return;
    for (const auto& w : due) {
        std::lock_guard<std::mutex> g(*w->mutex);
        w->cv->notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : due) --w->busy;
    }
    changed_.notify_all();
}

void VirtualClock::setWall(wall_time t) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = t;
}

std::size_t VirtualClock::pendingLocked() const {
    return static_cast<std::size_t>(std::distance(deadlines_.upper_bound(steady_), deadlines_.end()));
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingLocked();
}

void VirtualClock::waitForSleepers(std::size_t n) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pendingLocked() >= n; });
}

} // namespace platform
