// Presentation timing of layer animations on the main queue's timers.
#include "ui/Animation.hpp"

#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// One sixtieth of a second, rounded to whole microseconds. Ticks only refresh the picture:
// progress is read from the clock, so a late tick skips ahead and does not slow the animation.
constexpr auto kTick = std::chrono::microseconds(16667);

// Cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1): solves x(t) = u
// by bisection and returns y(t).
double bezier(double x1, double y1, double x2, double y2, double u) {
    // One coordinate of the curve; the s * s * s term is left out because the curve starts at 0.
    auto at = [](double a, double b, double t) {
        const double s = 1 - t;
        return 3 * s * s * t * a + 3 * s * t * t * b + t * t * t;
    };
    // Bisection needs x(t) to rise with t, which holds while x1 and x2 lie in 0..1, as in every
    // call from timed. Forty halvings narrow t to about 1e-12.
    double lo = 0, hi = 1, t = u;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (at(x1, x2, t) < u)
            lo = t;
        else
            hi = t;
    }
    return at(y1, y2, t);
}

double timed(TimingFunction f, double u) {
    // The ends are returned exactly, so a finished animation lands on its last value and not on a
    // bisection's near miss.
    if (u <= 0) return 0;
    if (u >= 1) return 1;
    switch (f) {
    case TimingFunction::Linear: return u;
    case TimingFunction::EaseIn: return bezier(0.42, 0, 1, 1, u);
    case TimingFunction::EaseOut: return bezier(0, 0, 0.58, 1, u);
    case TimingFunction::EaseInEaseOut: return bezier(0.42, 0, 0.58, 1, u);
    case TimingFunction::Default: return bezier(0.25, 0.1, 0.25, 1, u);
    }
    return u;
}

// Values blend only when both hold the same numeric kind; any other pair shows a until f reaches
// 1, then b.
AnimationValue mix(const AnimationValue& a, const AnimationValue& b, double f) {
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b))
        return std::get<double>(a) + (std::get<double>(b) - std::get<double>(a)) * f;
    if (std::holds_alternative<Rect>(a) && std::holds_alternative<Rect>(b)) {
        const Rect& p = std::get<Rect>(a);
        const Rect& q = std::get<Rect>(b);
        return Rect{p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.width + (q.width - p.width) * f,
                    p.height + (q.height - p.height) * f};
    }
    return f < 1 ? a : b; // images do not blend
}
} // namespace

std::shared_ptr<Animation> Animation::basic(std::string keyPath, AnimationValue from, AnimationValue to,
                                            double durationSeconds) {
    // The constructor is private, which rules out make_shared. The shared_ptr must exist before
    // finish or stop runs, as both call shared_from_this.
    std::shared_ptr<Animation> a(new Animation);
    a->keyPath_ = std::move(keyPath);
    a->values_ = {std::move(from), std::move(to)};
    a->duration_ = durationSeconds;
    return a;
}

std::shared_ptr<Animation> Animation::keyframes(std::string keyPath, std::vector<AnimationValue> values,
                                                double durationSeconds) {
    std::shared_ptr<Animation> a(new Animation);
    a->keyPath_ = std::move(keyPath);
    a->values_ = std::move(values);
    a->keyframe_ = true;
    a->duration_ = durationSeconds;
    return a;
}

Clock::duration Animation::activeDuration() const {
    // A count of zero or less means one cycle; fractions count, so 0.5 s times 2.5 is 1.25 s.
    const double cycles = repeatCount_ > 0 ? double(repeatCount_) : 1.0;
    const double nanoseconds = std::max(0.0, duration_) * cycles * 1e9;
    // A repeat count meant as "for ever" (1e13 one-second cycles) is past what the
    // clock's durations hold: it saturates instead of wrapping round.
    if (!(nanoseconds < double(Clock::duration::max().count()))) return Clock::duration::max();
    // The strict comparison above keeps this cast in range. Its negated form also sends NaN to the
    // maximum, as from a zero duration times an infinite count.
    return Clock::duration(static_cast<Clock::duration::rep>(nanoseconds));
}

bool Animation::isEndless(Clock::steady_time from) const {
    // Subtracts from the clock's maximum because adding the duration to the start could overflow.
    return activeDuration() >= Clock::steady_time::max() - from;
}

AnimationValue Animation::valueAt(Clock::duration elapsed) const {
    if (values_.empty()) return 0.0;
    // The floor keeps the division below away from zero when the duration is zero.
    const double cycle = std::max(1e-9, duration_);
    const double t = std::chrono::duration<double>(elapsed).count();
    double u;
    if (elapsed >= activeDuration()) {
        // The end takes the fraction of the repeat count: 2.5 cycles stop at u = 0.5, while 3
        // cycles give 1.0, where fmod would fall back to 0 and show the first value.
        const double cycles = repeatCount_ > 0 ? double(repeatCount_) : 1.0;
        u = cycles - std::floor(cycles) > 1e-9 ? cycles - std::floor(cycles) : 1.0;
    } else {
        u = std::fmod(t, cycle) / cycle;
    }
    const double f = timed(timing_, u);
    if (!keyframe_ || values_.size() < 2) {
        if (values_.size() < 2) return values_.front();
        return mix(values_[0], values_[1], f);
    }
    // With three values and f = 0.75, pos is 1.5: halfway between values 1 and 2. At f = 1 the min
    // holds i at 1, so i + 1 stays in the list.
    const double pos = f * double(values_.size() - 1);
    const std::size_t i = std::min(values_.size() - 2, std::size_t(pos));
    // Four images at f = 0.6 give k = 2; at f = 1 the product is 4 and is capped to 3.
    if (std::holds_alternative<Image>(values_[i])) {
        // Discrete frames: each image holds an equal share of the cycle.
        const std::size_t k = std::min(values_.size() - 1, std::size_t(f * double(values_.size())));
        return values_[k];
    }
    return mix(values_[i], values_[i + 1], pos - double(i));
}

void Animation::start(AnimationLayer* layer, const std::string&) {
    layer_ = layer;
    running_ = true;
    begin_ = platform::clock().now();
    // An end past the clock's range never comes: no end timer (its deadline would wrap).
    if (!isEndless(begin_))
        endTimer_ = mainQueue().after(activeDuration(), weakly(this, [](Animation& self) { self.finish(); }));
    tickTimer_ = mainQueue().repeat(kTick, weakly(this, [](Animation& self) { self.tick(); }));
    // Shows the first value without waiting for a tick; with a zero duration this is already the
    // end value.
    present(valueAt(Clock::duration::zero()));
}

void Animation::tick() {
    // A tick arriving after the end must not put back a presentation that was cleared.
    if (!running_) return;
    present(valueAt(platform::clock().now() - begin_));
}

// A value whose kind does not fit the key path is ignored, as is an unknown key path.
void Animation::present(const AnimationValue& value) {
    if (!layer_) return;
    if (keyPath_ == "opacity") {
        if (auto* d = std::get_if<double>(&value)) layer_->setPresentationOpacity(*d);
    } else if (keyPath_ == "bounds") {
        // The layer grows from its origin corner, as a view's layer does.
        if (auto* r = std::get_if<Rect>(&value)) {
            // Only the size comes from the animation: a value of {5, 5, 100, 40} on a layer at
            // (10, 20) shows {10, 20, 100, 40}.
            const Rect f = layer_->layerFrame();
            layer_->setPresentationFrame(Rect{f.x, f.y, r->width, r->height});
        }
    } else if (keyPath_ == "frame") {
        if (auto* r = std::get_if<Rect>(&value)) layer_->setPresentationFrame(*r);
    } else if (keyPath_ == "contents") {
        // The pointer leads into the caller's value, a temporary from valueAt, so it is good only
        // during this call.
        if (auto* image = std::get_if<Image>(&value)) layer_->setPresentationContents(image);
    }
}

// Needs layer_, so finish and stop call it before they reset that pointer.
void Animation::clearPresentation() {
    if (!layer_) return;
    if (keyPath_ == "opacity")
        layer_->setPresentationOpacity(std::nullopt);
    else if (keyPath_ == "bounds" || keyPath_ == "frame")
        layer_->setPresentationFrame(std::nullopt);
    else if (keyPath_ == "contents")
        layer_->setPresentationContents(nullptr);
}

void Animation::finish() {
    if (!running_) return;
    running_ = false;
    tickTimer_.cancel();
    // The layer or the callback may drop the last other reference; this one keeps the object alive
    // until the return.
    auto keep = shared_from_this();
    present(valueAt(activeDuration()));
    const bool remove = removedOnCompletion_;
    // The end value stays on show only when the animation both fills forwards and is not removed.
    if (remove || !fillsForwards_) clearPresentation();
    // Copied first, since layer_ is reset before the layer is told; a stop called from there then
    // finds nothing left to do.
    AnimationLayer* layer = layer_;
    if (remove) layer_ = nullptr;
    if (layer) layer->animationEnded(this, remove);
    if (didStop_) didStop_(*this, true);
}

void Animation::stop(bool finished) {
    tickTimer_.cancel();
    endTimer_.cancel();
    clearPresentation();
    layer_ = nullptr;
    // An animation that finished but still fills forwards gets its presentation cleared above, and
    // no second did-stop.
    if (!running_) return;
    running_ = false;
    // The removal is reported after the remover's own work, on the main queue.
    auto self = shared_from_this();
    mainQueue().async([self, finished] {
        if (self->didStop_) self->didStop_(*self, finished);
    });
}

} // namespace platform::ui
