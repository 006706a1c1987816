// Layer animations in the Core Animation style: a basic animation from one value to
// another ("opacity", "bounds", "frame"), a key-frame animation over a list of values
// (including "contents" images), with duration, repeat count, timing function,
// removal on completion and fill mode, and a did-stop callback told whether the
// animation ran to its end. Animations change only what a view shows (its
// presentation), never its model values; a removed or finished animation shows the
// model again (unless it fills forwards and stays).
//
// Time comes from platform::clock() through main-queue timers: the end fires at
// exactly start + duration x repeat count (virtual time in tests), and a 60 Hz tick
// updates the presentation in between. An end past the clock's range (a repeat count
// of 1e13 as "for ever") never fires. Threads: main thread only; the callbacks run
// on the main queue. A did-stop for an animation that is removed or replaced arrives
// later on the main queue, after the code that removed it has returned; the did-stop
// of one that finishes comes at its end time.
#pragma once

#include "ui/Geometry.hpp"
#include "ui/Style.hpp"

#include "base/Clock.hpp"
#include "base/Timer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::ui {

class View;

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };

using AnimationValue = std::variant<double, Rect, Image>;

class Animation : public std::enable_shared_from_this<Animation> {
public:
    using DidStop = std::function<void(Animation& animation, bool finished)>;

    // A basic animation of `keyPath` between two values.
    static std::shared_ptr<Animation> basic(std::string keyPath, AnimationValue from, AnimationValue to,
                                            double durationSeconds);
    // A key-frame animation through `values`, spaced evenly over one cycle.
    static std::shared_ptr<Animation> keyframes(std::string keyPath, std::vector<AnimationValue> values,
                                                double durationSeconds);

    const std::string& keyPath() const { return keyPath_; }
    double duration() const { return duration_; }
    void setRepeatCount(float count) { repeatCount_ = count; }
    float repeatCount() const { return repeatCount_; }
    void setTimingFunction(TimingFunction f) { timing_ = f; }
    void setRemovedOnCompletion(bool on) { removedOnCompletion_ = on; }
    void setFillsForwards(bool on) { fillsForwards_ = on; }
    void setDidStop(DidStop didStop) { didStop_ = std::move(didStop); }
    bool isRunning() const { return running_; }
    // The whole active time: duration times the repeat count (at least one cycle);
    // Clock::duration::max() when that is past what a duration holds.
    Clock::duration activeDuration() const;
    // Whether an animation started at `from` would end past the clock's range: it then
    // runs until it is removed.
    bool isEndless(Clock::steady_time from) const;

    // The value shown at `elapsed` after the start (for checks).
    AnimationValue valueAt(Clock::duration elapsed) const;

private:
    friend class View;
    Animation() = default;
    void start(View* view, const std::string& key);
    void tick();
    void finish();
    void stop(bool finished);
    void present(const AnimationValue& value);
    void clearPresentation();

    std::string keyPath_;
    std::vector<AnimationValue> values_;
    bool keyframe_ = false;
    double duration_ = 0.25;
    float repeatCount_ = 0;
    TimingFunction timing_ = TimingFunction::Linear; // an explicit animation without a timing function is linear
    bool removedOnCompletion_ = true;
    bool fillsForwards_ = false;
    DidStop didStop_;

    View* view_ = nullptr;
    bool running_ = false;
    Clock::steady_time begin_{};
    Timer endTimer_;
    Timer tickTimer_;
};

// Animates a view's frame as the view's animator does: the model frame takes the new
// value at once, the view shows the move over `durationSeconds`; `completion` runs when
// it ends (or is replaced).
void animateFrame(View* view, Rect to, double durationSeconds, std::function<void()> completion = {},
                  TimingFunction timing = TimingFunction::EaseInEaseOut);

} // namespace platform::ui
