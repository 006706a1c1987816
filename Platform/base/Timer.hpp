// The cancellable handle of a timer scheduled on a SerialQueue or the MainQueue
// (their after() and repeat()). The timer's callback runs on the queue that scheduled
// it; the handle itself may be used from any thread.
#pragma once

#include <memory>

namespace platform {

namespace detail {
class TimerState;
}

class Timer {
public:
    // An empty handle: cancel() does nothing, isActive() is false.
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

    // Stops the timer: its callback does not start again once cancel() has returned
    // (a call already running on the queue finishes). Safe from any thread and from
    // the timer's own callback; a second cancel does nothing. The callback and what it
    // captured are released at once unless it is running, then when it returns.
    void cancel();
    // True while the timer will still fire: not cancelled and, for a one-shot timer,
    // not yet fired. Dropping the handle does not cancel the timer.
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

} // namespace platform
