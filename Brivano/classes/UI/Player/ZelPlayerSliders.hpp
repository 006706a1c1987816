// The sliders of the player's control bar and their cells:
// - ZelPlaySliderCell: the progress slider's cell; draws the track, the buffered part
//   (`cacheValue`) and the played part as rounded bars, and the knob as the image
//   "ic_play_knob.png".
// - ZelVolumeSliderCell: the volume slider's cell; a thin track at y 13 (top-down) with
//   the blue part up to the volume; the platform's knob.
// - ZelPlayerVolumeSlider: the volume slider; it hides its percentage label when the
//   pointer leaves it (showing it is the controller's).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"

#include "ui/Slider.hpp"

#include <QPointer>

#include <optional>

class ZelPlaySliderCell : public platform::ui::SliderCell {
public:
    // The buffered position in the value range; unset on a new cell (no buffered part).
    std::optional<double> cacheValue;

    // Track (unless the played width is below 0 or above 10,000,000), buffered part
    // (likewise for its width), played part; the widths come from the control's width
    // less 8, not from `rect`.
    void drawBarInside(platform::ui::Rect rect, bool flipped) override;
    // "ic_play_knob.png" scaled into the knob rectangle; nothing without the image.
    void drawKnob(platform::ui::Rect rect) override;
};

class ZelVolumeSliderCell : public platform::ui::SliderCell {
public:
    // The track over `rect`'s x and width at y 13, 2 high, and the filled part
    // (control width − 8) × fraction wide over it; the knob stays the platform's.
    void drawBarInside(platform::ui::Rect rect, bool flipped) override;
};

class ZelPlayerVolumeSlider : public platform::ui::Slider {
public:
    explicit ZelPlayerVolumeSlider(platform::ui::Rect frame) : Slider(frame) {}

    // The percentage label beside the slider, held weakly; the slider hides it when
    // the pointer leaves.
    QPointer<brivano::ZelBaseTextField> volumeLabel;

    // One more tracking rectangle over the bounds each time the slider joins a window.
    void viewDidMoveToWindow() override;
    void mouseExited(const platform::ui::Event& e) override;
};
