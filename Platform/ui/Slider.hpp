// A horizontal slider: a View that holds a SliderCell with the value and its range
// (0 to 1 unless set), draws the cell's bar and knob, and sets the value from the
// pointer on a click and while dragging, sending its action each time. The slider
// draws top-down (it is flipped, as buttons are): y 0 is its top edge, so a cell that
// draws at y 13 draws 13 points below the top.
//
// Geometry, in the slider's top-down coordinates with W x H its size: the knob is
// kKnobWidth wide and travels from x 0 to W - kKnobWidth, its centre at
// kKnobWidth / 2 + fraction x (W - kKnobWidth); the bar runs under the knob's centre
// from x kKnobWidth / 2, W - kKnobWidth long and kBarThickness high, centred
// vertically. A click at x sets the fraction (x - kKnobWidth / 2) / (W - kKnobWidth),
// held to 0 ... 1.
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

#include <functional>
#include <memory>

namespace platform::ui {

class Slider;

class SliderCell {
public:
    static constexpr double kKnobWidth = 8;
    static constexpr double kKnobHeight = 8;
    static constexpr double kBarThickness = 4;

    SliderCell() = default;
    virtual ~SliderCell() = default;

    double doubleValue() const { return value_; }
    float floatValue() const { return float(value_); }
    // Held to the range.
    void setDoubleValue(double value);
    void setFloatValue(float value) { setDoubleValue(double(value)); }
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    // The value stays as it is until it is next set (it may then lie outside the
    // range; the knob is drawn at the nearer end).
    void setMinValue(double value);
    void setMaxValue(double value);
    // Where the value lies in the range, 0 ... 1 (0 for an empty range).
    double fraction() const;

    // The slider this cell belongs to (null until it is given one).
    Slider* controlView() const { return control_; }

    // The bar's and the knob's rectangles in a slider of `bounds`, top-down.
    Rect barRectFor(Rect bounds) const;
    Rect knobRectFor(Rect bounds) const;
    // The value a pointer at x of a slider of `bounds` asks for.
    double valueAt(double x, Rect bounds) const;

    // Drawing, called by the slider's drawRect in its top-down coordinates: the bar
    // first, then the knob. The defaults: a grey rounded track with the part up to the
    // knob in blue, and a white round knob with a grey rim.
    virtual void drawBarInside(Rect rect, bool flipped);
    virtual void drawKnob(Rect rect);

private:
    friend class Slider;
    void changed();
    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
    Slider* control_ = nullptr;
};

class Slider : public View {
public:
    using Action = std::function<void(View* sender)>;

    explicit Slider(Rect frame = {});
    ~Slider() override;

    // Replaces the cell; the value and range go with the new cell.
    void setCell(std::unique_ptr<SliderCell> cell);
    SliderCell* cell() const { return cell_.get(); }

    double doubleValue() const { return cell_->doubleValue(); }
    float floatValue() const { return cell_->floatValue(); }
    void setDoubleValue(double value) { cell_->setDoubleValue(value); }
    void setFloatValue(float value) { cell_->setFloatValue(value); }
    double minValue() const { return cell_->minValue(); }
    double maxValue() const { return cell_->maxValue(); }
    void setMinValue(double value) { cell_->setMinValue(value); }
    void setMaxValue(double value) { cell_->setMaxValue(value); }

    void setAction(Action action) { action_ = std::move(action); }
    // Sends the action with this slider as sender; false when there is none.
    bool sendAction();
    void setEnabled(bool on) { enabled_ = on; }
    bool isEnabled() const { return enabled_; }
    // Whether a drag that began on this slider is running.
    bool isTracking() const { return tracking_; }

    bool isFlipped() const override { return true; }
    // A press moves the knob under the pointer and sends the action; each drag does the
    // same; the release ends the drag.
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    void drawRect(Rect dirty) override;

private:
    void trackTo(const Event& e);
    std::unique_ptr<SliderCell> cell_;
    Action action_;
    bool enabled_ = true;
    bool tracking_ = false;
};

} // namespace platform::ui
