// The tool-bar button's title, hover looks and frame.
#include "Brivano/classes/UI/Download/ZelDownLoadToolBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "ui/BezierPath.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {
ui::Color restBackground() { return rgbColor(250, 251, 252); }
} // namespace

// Makes a transparent, borderless button to lie over a view's drawing and take its clicks; with no
// highlight, a press changes nothing on screen. The caller adds it to a view.
ui::Button* makeClearClickReceiver(ui::Rect bounds) {
    auto* b = new ui::Button(bounds);
    b->setWantsLayer(true);
    b->View::setBackgroundColor(ui::Color::clear());
    b->setBordered(false);
    b->setHighlightsBy(0);
    return b;
}

// Called while drawing, so the layer's colour is set only when it differs from the wanted one. The
// line width is set as a shared default and is not restored afterwards.
void drawToolBarLook(ui::View& view, ui::Color background, ui::Color border) {
    view.setWantsLayer(true);
    if (view.layerStyle().backgroundColor != background) view.setBackgroundColor(background);
    ui::BezierPath::setDefaultLineWidth(2.0);
    ui::Graphics::setStrokeColor(border);
    ui::BezierPath::strokeRect(view.bounds());
}

ZelDownLoadToolBtn::ZelDownLoadToolBtn(ui::Rect frame)
    : View(frame), stokeColor_(rgbColor(219, 219, 219)), background_(restBackground()) {
    setBackgroundColor(background_);
}

// The first call creates the label and then the button, which therefore lies on top; later calls
// change only the text and position. In a 80 x 30 button the 20 high label goes to (0, 5), and its
// centred alignment places the text.
void ZelDownLoadToolBtn::loadViewWithBtnTitle(const std::string& title) {
    if (!label_) {
        label_ = new ZelLabel({0, 0, frame().width, 20});
        label_->setFont(ui::Font::system(labelFont_));
        label_->setTextColor(rgbColor(51, 51, 51));
        label_->setAlignment(ui::TextAlignment::Center);
        addSubview(label_);
    }
    label_->setStringValue(title);
    const ui::Rect f = label_->frame();
    label_->setFrameOrigin({(bounds().width - f.width) * 0.5, (bounds().height - f.height) * 0.5});
    if (!btn_) {
        btn_ = makeClearClickReceiver(bounds());
        addSubview(btn_);
    }
}

void ZelDownLoadToolBtn::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false);
}

void ZelDownLoadToolBtn::mouseEntered(const ui::Event&) {
    // A disabled button keeps its colours but still changes the cursor. The colour goes into
    // background_ as well as the layer, because drawRect applies background_ again and would
    // otherwise undo the hover look.
    if (enabled_) {
        if (label_) label_->setTextColor(ui::Color::white());
        background_ = rgbColor(2, 146, 243);
        setBackgroundColor(background_);
    }
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelDownLoadToolBtn::mouseExited(const ui::Event&) {
    if (enabled_) {
        background_ = restBackground();
        setBackgroundColor(background_);
        if (label_) label_->setTextColor(rgbColor(51, 51, 51));
    }
    ui::setCursor(ui::Cursor::Arrow);
}

void ZelDownLoadToolBtn::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

void ZelDownLoadToolBtn::drawRect(ui::Rect dirty) {
    View::drawRect(dirty);
    drawToolBarLook(*this, background_, stokeColor_);
}

} // namespace brivano
