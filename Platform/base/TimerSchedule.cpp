// Timer state, the pending-timer list and the guarded block runner of the queues.
#include "base/TimerSchedule.hpp"

#include "base/LogLine.hpp"

#include <typeinfo>

namespace platform {

void Timer::cancel() {
    if (state_) state_->cancel();
}

bool Timer::isActive() const { return state_ && state_->active(); }

namespace detail {

TimerState::TimerState(std::function<void()> callback, Clock::duration interval)
    : callback_(std::move(callback)), interval_(interval) {}

bool TimerState::fire(const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_ || finished_ || !callback_) return false;
        firing_ = true;
    }
    // The callback is only touched here while firing_ is set, so a cancel() from the
    // callback itself (or from another thread meanwhile) leaves it alone until it returns.
    runGuarded(label, callback_);
    std::function<void()> released;
    bool again;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firing_ = false;
        again = interval_ > Clock::duration::zero() && !cancelled_;
        if (!again) {
            finished_ = true;
            released = std::move(callback_);
            callback_ = nullptr;
        }
    }
    return again;
}

void TimerState::cancel() {
    std::function<void()> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        if (!firing_) {
            released = std::move(callback_);
            callback_ = nullptr;
        }
    }
    // `released` (and what the callback captured) is destroyed here, outside the lock.
}

bool TimerState::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !cancelled_ && !finished_;
}

void TimerSchedule::add(time_point deadline, std::shared_ptr<TimerState> timer) {
    entries_.emplace(std::make_pair(deadline, sequence_++), std::move(timer));
}

void TimerSchedule::dropCancelledFront() {
    while (!entries_.empty() && !entries_.begin()->second->active()) entries_.erase(entries_.begin());
}

std::optional<TimerSchedule::time_point> TimerSchedule::next() {
    dropCancelledFront();
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
}

std::optional<TimerSchedule::Due> TimerSchedule::popDue(time_point now) {
    dropCancelledFront();
    if (entries_.empty() || entries_.begin()->first.first > now) return std::nullopt;
    auto first = entries_.begin();
    Due due{first->first.first, std::move(first->second)};
    entries_.erase(first);
    return due;
}

void TimerSchedule::cancelAll() {
    for (auto& entry : entries_) entry.second->cancel();
    entries_.clear();
}

Clock::steady_time nextRepeat(Clock::steady_time deadline, Clock::duration interval,
                              Clock::steady_time now) {
    Clock::steady_time next = deadline + interval;
    if (next <= now) {
        const auto missed = (now - deadline) / interval;
        next = deadline + (missed + 1) * interval;
    }
    return next;
}

void runGuarded(const std::string& label, const std::function<void()>& block) {
    try {
        block();
    } catch (const std::exception& e) {
        // A repeating block that throws each time writes one line a minute.
        logFailure("queue " + label, "block", "a block threw", e);
    } catch (...) {
        logLine("queue " + label, "(foreign)", "a block threw a non-standard exception");
    }
}

std::function<void()> SyncCall::wrap(const std::function<void()>& block) {
    return [this, &block] {
        std::exception_ptr error;
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        // Notify under the lock: the waiter may return and destroy this object as soon
        // as it sees finished_.
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
        finished_ = true;
        done_.notify_all();
    };
}

void SyncCall::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
    if (error_) std::rethrow_exception(error_);
}

} // namespace detail
} // namespace platform
