// The panel button's label, click receiver, looks and frame.
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "ui/BezierPath.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelPanelBtn::ZelPanelBtn(ui::Rect frame)
    : View(frame), bgColor_(rgbColor(250, 251, 252)), titleColor_(rgbColor(51, 51, 51)) {
    setWantsLayer(true);
}

void ZelPanelBtn::setHight(bool highlighted) {
    if (highlighted) {
        titleColor_ = ui::Color::white();
        bgColor_ = rgbColor(2, 146, 243);
    } else {
        bgColor_ = rgbColor(250, 251, 252);
        titleColor_ = rgbColor(51, 51, 51);
    }
    View::setBackgroundColor(bgColor_);
    if (label_) label_->setTextColor(titleColor_);
}

void ZelPanelBtn::setBackgroundColor(ui::Color color) {
    bgColor_ = color;
    View::setBackgroundColor(color);
}

void ZelPanelBtn::setTextColor(ui::Color color) {
    titleColor_ = color;
    if (label_) label_->setTextColor(color);
}

void ZelPanelBtn::loadViewWithBtnTitle(const std::string& title) {
    if (!label_) {
        label_ = new ZelLabel({0, 0, 36, 16});
        label_->setFont(ui::Font::system(13));
        label_->setTextColor(titleColor_);
        addSubview(label_);
    }
    label_->setStringValue(title);
    const ui::Rect f = label_->frame();
    label_->setFrameOrigin({(frame().width - f.width) / 2, (frame().height - f.height) / 2});
    if (!btn_) {
        // The receiver draws nothing of its own: no border, no pressed shade, a clear
        // layer; the look is the view's.
        btn_ = new ui::Button(bounds());
        btn_->setWantsLayer(true);
        btn_->View::setBackgroundColor(ui::Color::clear());
        btn_->setBordered(false);
        btn_->setHighlightsBy(0);
        addSubview(btn_);
    }
}

// The frame is stroked around the bounds, not around the part being redrawn: Qt
// repaints only the part under a changed label, and a frame of that part's size would
// leave a grey line across the button.
void ZelPanelBtn::drawRect(ui::Rect dirty) {
    View::drawRect(dirty);
    if (layerStyle().backgroundColor != bgColor_) View::setBackgroundColor(bgColor_);
    ui::BezierPath::setDefaultLineWidth(2.0);
    ui::Graphics::setStrokeColor(rgbColor(219, 219, 219));
    ui::BezierPath::strokeRect(bounds());
}

} // namespace brivano
