// The serial queue's thread loop, its timers and the in-place sync.
#include "base/SerialQueue.hpp"

#include "base/TimerSchedule.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// The queue whose thread this is, for isCurrent().
thread_local const SerialQueue* t_current = nullptr;
} // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), timers_(std::make_unique<detail::TimerSchedule>()) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        std::fprintf(stderr, "queue %s: destroyed from its own thread\n", label_.c_str());
        std::abort();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    timers_->cancelAll();
}

bool SerialQueue::isCurrent() const { return t_current == this; }

void SerialQueue::async(std::function<void()> block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Timers already due go first, so a block queued after the clock passed a
        // deadline runs after that timer.
        moveDueTimersLocked();
        ready_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialQueue::syncBlock(const std::function<void()>& block) {
    if (isCurrent()) {
        block();
        return;
    }
    detail::SyncCall call;
    async(call.wrap(block));
    call.wait();
}

Timer SerialQueue::after(Clock::duration delay, std::function<void()> block) {
    return schedule(delay, Clock::duration::zero(), std::move(block));
}

Timer SerialQueue::repeat(Clock::duration interval, std::function<void()> block) {
    if (interval <= Clock::duration::zero()) interval = Clock::duration(1);
    return schedule(interval, interval, std::move(block));
}

Timer SerialQueue::schedule(Clock::duration delay, Clock::duration interval, std::function<void()> block) {
    auto state = std::make_shared<detail::TimerState>(std::move(block), interval);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timers_->add(clock().now() + delay, state);
    }
    // The thread may be waiting for a later deadline, or for nothing.
    wake_.notify_one();
    return Timer(state);
}

void SerialQueue::moveDueTimersLocked() {
    const auto now = clock().now();
    while (auto due = timers_->popDue(now)) {
        ready_.push_back([this, deadline = due->deadline, timer = std::move(due->timer)] {
            if (!timer->fire(label_)) return;
            std::lock_guard<std::mutex> lock(mutex_);
            timers_->add(detail::nextRepeat(deadline, timer->interval(), clock().now()), timer);
            // No notify needed: this runs on the queue's thread, which looks at the
            // timers again before it waits.
        });
    }
}

void SerialQueue::run() {
    t_current = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        moveDueTimersLocked();
        if (!ready_.empty()) {
            std::function<void()> block = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            detail::runGuarded(label_, block);
            block = nullptr; // release what the block captured outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (auto next = timers_->next()) {
            clock().waitUntil(lock, wake_, *next);
        } else {
            wake_.wait(lock);
        }
    }
    t_current = nullptr;
}

} // namespace platform
