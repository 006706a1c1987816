// The owner-driven main queue: draining, virtual-time runs and the wakeup hook.
#include "base/MainQueue.hpp"

#include "base/TimerSchedule.hpp"

#include <unistd.h>

namespace platform {

namespace {
const std::string kLabel = "main";
}

MainQueue::MainQueue() : timers_(std::make_unique<detail::TimerSchedule>()), owner_(gettid()) {}

// The main thread's thread id equals the process id.
MainQueue::MainQueue(ProcessMain) : timers_(std::make_unique<detail::TimerSchedule>()), owner_(getpid()) {}

MainQueue::~MainQueue() {
    owner_.store(gettid());
    drain();
    std::lock_guard<std::mutex> lock(mutex_);
    timers_->cancelAll();
}

MainQueue& mainQueue() {
    static MainQueue* queue = new MainQueue(MainQueue::ProcessMain{});
    return *queue;
}

bool MainQueue::isCurrent() const { return owner_.load() == gettid(); }

void MainQueue::notifyPosted() {
    posted_.notify_all();
    std::shared_ptr<const std::function<void()>> wakeup;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeup = wakeup_;
    }
    if (wakeup && *wakeup) (*wakeup)();
}

void MainQueue::setWakeup(std::function<void()> wakeup) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(wakeup));
    std::lock_guard<std::mutex> lock(mutex_);
    wakeup_ = std::move(shared);
}

void MainQueue::async(std::function<void()> block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Timers already due go first, so a block queued after the clock passed a
        // deadline runs after that timer.
        moveDueTimersLocked();
        ready_.push_back(std::move(block));
    }
    notifyPosted();
}

void MainQueue::syncBlock(const std::function<void()>& block) {
    if (isCurrent()) {
        block();
        return;
    }
    detail::SyncCall call;
    async(call.wrap(block));
    call.wait();
}

Timer MainQueue::after(Clock::duration delay, std::function<void()> block) {
    return schedule(delay, Clock::duration::zero(), std::move(block));
}

Timer MainQueue::repeat(Clock::duration interval, std::function<void()> block) {
    if (interval <= Clock::duration::zero()) interval = Clock::duration(1);
    return schedule(interval, interval, std::move(block));
}

Timer MainQueue::schedule(Clock::duration delay, Clock::duration interval, std::function<void()> block) {
    auto state = std::make_shared<detail::TimerState>(std::move(block), interval);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timers_->add(clock().now() + delay, state);
    }
    notifyPosted();
    return Timer(state);
}

std::optional<Clock::steady_time> MainQueue::nextTimerDeadline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_->next();
}

void MainQueue::moveDueTimersLocked() {
    const auto now = clock().now();
    while (auto due = timers_->popDue(now)) {
        ready_.push_back([this, deadline = due->deadline, timer = std::move(due->timer)] {
            if (!timer->fire(kLabel)) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                timers_->add(detail::nextRepeat(deadline, timer->interval(), clock().now()), timer);
            }
            // The next deadline changed: an outer loop re-arms its timer.
            notifyPosted();
        });
    }
}

std::size_t MainQueue::drain() {
    std::size_t ran = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        moveDueTimersLocked();
        if (ready_.empty()) return ran;
        std::function<void()> block = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        detail::runGuarded(kLabel, block);
        block = nullptr; // release what the block captured outside the lock
        ++ran;
        lock.lock();
    }
}

std::size_t MainQueue::runUntilIdle() {
    owner_.store(gettid());
    return drain();
}

std::size_t MainQueue::runFor(Clock::duration d) {
    owner_.store(gettid());
    Clock& c = clock();
    auto* virtualClock = dynamic_cast<VirtualClock*>(&c);
    const auto end = c.now() + (d > Clock::duration::zero() ? d : Clock::duration::zero());
    std::size_t ran = 0;
    for (;;) {
        ran += drain();
        const auto now = c.now();
        if (now >= end) return ran;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.empty()) continue;
        auto target = timers_->next().value_or(end);
        if (target > end) target = end;
        if (virtualClock) {
            // Never advance while holding our lock: the clock notifies waiters under
            // their own locks.
            lock.unlock();
            if (target > now) virtualClock->advance(target - now);
        } else {
            c.waitUntil(lock, posted_, target);
        }
    }
}

} // namespace platform
