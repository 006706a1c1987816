// The slider's value, geometry, tracking and drawing.
#include "ui/Slider.hpp"

#include "ui/BezierPath.hpp"

#include <algorithm>

namespace platform::ui {

// Turns pointer positions into a stored value, and that value back into bar and knob rectangles. A
// press or drag goes through trackTo: the window point becomes a slider point, valueAt makes it a
// value, setDoubleValue clamps and stores it, and then the action runs. Cell changes ask the
// slider for a redraw through control_, and drawRect works out both rectangles afresh. The clamp
// sorts the two ends first, because std::clamp needs low <= high and a range may run backwards.
void SliderCell::setDoubleValue(double value) {
    value_ = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
    changed();
}

void SliderCell::setMinValue(double value) {
    min_ = value;
    changed();
}

void SliderCell::setMaxValue(double value) {
    max_ = value;
    changed();
}

double SliderCell::fraction() const { return max_ == min_ ? 0 : (value_ - min_) / (max_ - min_); }

void SliderCell::changed() {
    if (control_) control_->setNeedsDisplay();
}

Rect SliderCell::barRectFor(Rect bounds) const {
    return {kKnobWidth / 2, (bounds.height - kBarThickness) / 2, std::max(0.0, bounds.width - kKnobWidth),
            kBarThickness};
}

Rect SliderCell::knobRectFor(Rect bounds) const {
    const double travel = std::max(0.0, bounds.width - kKnobWidth);
    // The clamp matters after the range has moved under the value: 5 in a range of 0 to 2 has
    // fraction 2.5.
    return {travel * std::clamp(fraction(), 0.0, 1.0), (bounds.height - kKnobHeight) / 2, kKnobWidth, kKnobHeight};
}

// With a width of 108 the travel is 100, so x 29 gives (29 - 4) / 100 = 0.25, which in a range of
// 10 to 30 is 15. A slider no wider than its knob gives the minimum.
double SliderCell::valueAt(double x, Rect bounds) const {
    const double travel = bounds.width - kKnobWidth;
    const double f = travel > 0 ? std::clamp((x - kKnobWidth / 2) / travel, 0.0, 1.0) : 0.0;
    return min_ + f * (max_ - min_);
}

void SliderCell::drawBarInside(Rect rect, bool) {
    Graphics::setFillColor(Color::rgba(0.5, 0.5, 0.5, 1));
    BezierPath::withRoundedRect(rect, 2, 2).fill();
    Graphics::setFillColor(Color::rgba(0, 0.48, 1, 1));
    BezierPath::withRoundedRect({rect.x, rect.y, rect.width * std::clamp(fraction(), 0.0, 1.0), rect.height}, 2, 2)
        .fill();
}

void SliderCell::drawKnob(Rect rect) {
    Graphics::setFillColor(Color::rgba(0.6, 0.6, 0.6, 1));
    BezierPath::withRoundedRect(rect, rect.width / 2, rect.height / 2).fill();
    Graphics::setFillColor(Color::white());
    const Rect inner{rect.x + 1, rect.y + 1, rect.width - 2, rect.height - 2};
    BezierPath::withRoundedRect(inner, inner.width / 2, inner.height / 2).fill();
}

Slider::Slider(Rect frame) : View(frame) { setCell(std::make_unique<SliderCell>()); }

Slider::~Slider() = default;

void Slider::setCell(std::unique_ptr<SliderCell> cell) {
    if (!cell) cell = std::make_unique<SliderCell>();
    if (cell_) {
        cell->min_ = cell_->min_;
        cell->max_ = cell_->max_;
        cell->value_ = cell_->value_;
        // Detached before the assignment below destroys it, so the old cell's destructor finds no
        // slider.
        cell_->control_ = nullptr;
    }
    cell_ = std::move(cell);
    cell_->control_ = this;
    setNeedsDisplay();
}

bool Slider::sendAction() {
    if (!action_) return false;
    action_(this);
    return true;
}

void Slider::trackTo(const Event& e) {
    const Point p = convertPointFrom(e.locationInWindow, nullptr);
    cell_->setDoubleValue(cell_->valueAt(p.x, bounds()));
    sendAction();
}

void Slider::mouseDown(const Event& e) {
    if (!enabled_) return;
    tracking_ = true;
    trackTo(e);
}

void Slider::mouseDragged(const Event& e) {
    // Only a press on an enabled slider sets tracking_, so other drags do nothing.
    if (tracking_) trackTo(e);
}

void Slider::mouseUp(const Event&) { tracking_ = false; }

void Slider::drawRect(Rect) {
    cell_->drawBarInside(cell_->barRectFor(bounds()), true);
    cell_->drawKnob(cell_->knobRectFor(bounds()));
}

} // namespace platform::ui
