// The system and virtual clocks and the process-wide clock slot.
#include "base/Clock.hpp"

#include <atomic>
#include <iterator>
#include <thread>

namespace platform {

namespace {
SystemClock g_system;
std::atomic<Clock*> g_current{&g_system};
} // namespace

Clock& clock() { return *g_current.load(std::memory_order_acquire); }

void setClock(Clock* c) { g_current.store(c ? c : &g_system, std::memory_order_release); }

ScopedClock::ScopedClock(Clock& c) : previous_(&clock()) { setClock(&c); }
ScopedClock::~ScopedClock() { setClock(previous_); }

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

void VirtualClock::advance(duration d) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (d > duration::zero()) {
            steady_ += d;
            wall_ += std::chrono::duration_cast<wall_time::duration>(d);
        }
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
