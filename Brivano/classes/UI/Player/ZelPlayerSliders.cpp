// Drawing of the player's slider cells and the volume slider's label hiding.
#include "Brivano/classes/UI/Player/ZelPlayerSliders.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"

#include "ui/BezierPath.hpp"

using namespace platform::ui;

namespace {
constexpr double kRadius = 2.5;
constexpr double kMaxWidth = 10000000;

// A cell without a control counts as 0 wide, so the bars' usable width becomes -8 rather than a
// null control being read.
double controlWidth(const SliderCell& cell) { return cell.controlView() ? cell.controlView()->frame().width : 0; }

// The share of the range `v` stands for (0 for an empty range: the slider never has one).
double share(const SliderCell& cell, double v) {
    // The result is not clamped: a value outside the range gives a share below 0 or above 1, and
    // so a width outside the bar.
    const double span = cell.maxValue() - cell.minValue();
    return span == 0 ? 0 : (v - cell.minValue()) / span;
}

void fillRounded(Rect r, Color c) {
    Graphics::setFillColor(c);
    BezierPath::withRoundedRect(r, kRadius, kRadius).fill();
}
} // namespace

// Later bars paint over earlier ones, so the order must stay track, buffered, played. With a
// control 208 wide, a range of 0 to 100 and a value of 25, the usable width is 200 and the played
// bar is 50 wide.
void ZelPlaySliderCell::drawBarInside(Rect rect, bool) {
    const double usable = controlWidth(*this) - 8;
    const double played = usable * share(*this, double(floatValue()));
    if (played >= 0 && played <= kMaxWidth) fillRounded(rect, Color::rgba(1, 1, 1, 0.2));
    if (cacheValue) {
        const double buffered = usable * share(*this, *cacheValue);
        if (buffered >= 0 && buffered <= kMaxWidth)
            fillRounded({rect.x, rect.y, buffered, rect.height}, Color::rgba(1, 1, 1, 0.6));
    }
    fillRounded({rect.x, rect.y, played, rect.height}, Color::rgba(0, 0.6, 1, 1));
}

void ZelPlaySliderCell::drawKnob(Rect rect) { Graphics::drawImage(Image::named("ic_play_knob.png"), rect); }

void ZelVolumeSliderCell::drawBarInside(Rect rect, bool) {
    const double filled = (controlWidth(*this) - 8) * share(*this, double(floatValue()));
    fillRounded({rect.x, 13, rect.width, 2}, Color::rgba(1, 1, 1, 0.2));
    fillRounded({rect.x, 13, filled, 2}, Color::rgba(0, 0.6, 1, 1));
}

void ZelPlayerVolumeSlider::viewDidMoveToWindow() {
    // The hook also runs when the view leaves its window, where window() is null and there is
    // nothing to track. Passing this as owner brings the exit event to mouseExited below.
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

void ZelPlayerVolumeSlider::mouseExited(const Event&) {
    // The QPointer turns null when the label is destroyed, so this test covers a deleted label as
    // well as one never set.
    if (volumeLabel) volumeLabel->setHidden(true);
}
