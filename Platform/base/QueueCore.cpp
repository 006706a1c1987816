// The queues' shared core: ready blocks, pending timers, the in-place sync and the
// driver's wait.
#include "base/QueueCore.hpp"

#include "base/TimerSchedule.hpp"

#include <condition_variable>
#include <algorithm>
#include <deque>

namespace platform {

// The mutex guards both the ready blocks and the timers; `added` is what the driver sleeps on in
// wait().
struct QueueCore::State {
    mutable std::mutex mutex;
    std::condition_variable added;
    std::deque<std::function<void()>> ready;
    detail::TimerSchedule timers;
};

QueueCore::QueueCore(std::string label, Clock* clock)
    : label_(std::move(label)), clock_(clock), state_(std::make_unique<State>()) {}

QueueCore::~QueueCore() { cancelTimers(); }

std::unique_lock<std::mutex> QueueCore::lockState() const { return std::unique_lock<std::mutex>(state_->mutex); }

// Callers release the state's mutex first, so an override of posted() can take the lock itself.
void QueueCore::notifyAdded() {
    state_->added.notify_all();
    posted();
}

void QueueCore::wakeDriver() { state_->added.notify_all(); }

void QueueCore::async(std::function<void()> block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Timers already due go first, so a block queued after the clock passed a
        // deadline runs after that timer.
        moveDueTimersLocked();
        state_->ready.push_back(std::move(block));
    }
    notifyAdded();
}

void QueueCore::syncBlock(const std::function<void()>& block) {
    // Queueing from the driving thread would deadlock, since that thread would wait for a block
    // only it can run. In place, the block runs ahead of those already queued.
    if (isCurrent()) {
        block();
        return;
    }
    detail::SyncCall call;
    async(call.wrap(block));
    call.wait();
}

Timer QueueCore::after(Clock::duration delay, std::function<void()> block) {
    // An interval of zero stands for a single run, which is why both repeat() overloads raise a
    // non-positive interval to one tick.
    return schedule(delay, Clock::duration::zero(), std::move(block));
}

Timer QueueCore::repeat(Clock::duration interval, std::function<void()> block) {
    if (interval <= Clock::duration::zero()) interval = Clock::duration(1);
    return schedule(interval, interval, std::move(block));
}

Timer QueueCore::repeat(Clock::duration first, Clock::duration interval, std::function<void()> block) {
    if (interval <= Clock::duration::zero()) interval = Clock::duration(1);
    return schedule(std::max(first, Clock::duration::zero()), interval, std::move(block));
}

bool QueueCore::hasPending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ready.empty()) return true;
    const auto next = state_->timers.next();
    // A deadline equal to the present time counts as due. The timer is only looked at here, not
    // moved to the ready blocks.
    return next && *next <= queueClock().now();
}

Timer QueueCore::schedule(Clock::duration delay, Clock::duration interval, std::function<void()> block) {
    // The schedule and the returned Timer share this state.
    auto state = std::make_shared<detail::TimerState>(std::move(block), interval);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->timers.add(queueClock().now() + delay, state);
    }
    // The driver may be waiting for a later deadline, or for nothing.
    notifyAdded();
    return Timer(state);
}

void QueueCore::moveDueTimersLocked() {
    // The time is read once, so a timer that falls due during the loop is left for the next call.
    const auto now = queueClock().now();
    while (auto due = state_->timers.popDue(now)) {
        // The block keeps the planned deadline, so a late run does not shift the rhythm: with
        // deadline 100, interval 10 and a run at 135, the next is due at 140. The timer is out of
        // the schedule until it is added again below, so its runs never pile up in the queue.
        state_->ready.push_back([this, deadline = due->deadline, timer = std::move(due->timer)] {
            if (!timer->fire(label_)) return;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                state_->timers.add(detail::nextRepeat(deadline, timer->interval(), queueClock().now()), timer);
            }
            // The next deadline changed: an outer loop driving the queue re-arms its timer.
            notifyAdded();
        });
    }
}

bool QueueCore::runNext(std::unique_lock<std::mutex>& lock) {
    moveDueTimersLocked();
    if (state_->ready.empty()) return false;
    // The block is taken out of the deque before unlocking, because other threads, or the block
    // itself, may add to the deque while it runs.
    std::function<void()> block = std::move(state_->ready.front());
    state_->ready.pop_front();
    lock.unlock();
    detail::runGuarded(label_, block);
    block = nullptr; // release what the block captured outside the lock
    lock.lock();
    return true;
}

// The unnamed lock parameter is not used; it makes the caller show that it has a lock.
bool QueueCore::hasReady(const std::unique_lock<std::mutex>&) const { return !state_->ready.empty(); }

std::optional<Clock::steady_time> QueueCore::nextDeadline(const std::unique_lock<std::mutex>&) const {
    return state_->timers.next();
}

void QueueCore::wait(std::unique_lock<std::mutex>& lock, std::optional<Clock::steady_time> deadline) {
    if (deadline) {
        // Waiting goes through the queue's clock, so that clock decides when the deadline is
        // reached. Without a deadline only a notification matters, hence schedule() notifies too.
        queueClock().waitUntil(lock, state_->added, *deadline);
    } else {
        state_->added.wait(lock);
    }
}

void QueueCore::cancelTimers() {
    // A timer already moved to the ready blocks has left the schedule, so it is not among those
    // cancelled here.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->timers.cancelAll();
}

} // namespace platform
