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
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::ui {

class Animation;

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };

using AnimationValue = std::variant<double, Rect, Image>;

// What an animation shows its values on: a layer (a View is one). The presentation
// values stand in for the model's while set; none shows the model again.
class AnimationLayer {
public:
    // The model frame (a "bounds" animation keeps its origin).
    virtual Rect layerFrame() const = 0;
    virtual void setPresentationOpacity(std::optional<double> alpha) = 0;
    virtual void setPresentationFrame(std::optional<Rect> frame) = 0;
    // A "contents" animation's image in place of the layer's own (null: its own).
    virtual void setPresentationContents(const Image* image) = 0;
    // The animation finished; with `remove` it leaves the layer's animations.
    virtual void animationEnded(const Animation* animation, bool remove) = 0;

protected:
    ~AnimationLayer() = default;
};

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
    void start(AnimationLayer* layer, const std::string& key);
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

    AnimationLayer* layer_ = nullptr;
    bool running_ = false;
    Clock::steady_time begin_{};
    Timer endTimer_;
    Timer tickTimer_;
};

} // namespace platform::ui
