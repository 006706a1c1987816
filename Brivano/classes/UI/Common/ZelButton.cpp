// Image buttons: flags, images by state, the frozen tracking area, the action on
// mouse-up.
#include "Brivano/classes/UI/Common/ZelButton.hpp"

#include "Brivano/classes/UI/Common/ButtonTracking.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelButton::ZelButton(ui::Rect frame) : Button(frame) {
    makeFlatTrackedButton(*this);
}

void ZelButton::setDefaultImage(ui::Image image) {
    defaultImage_ = std::move(image);
    setImage(defaultImage_);
}

void ZelButton::updateImage() { setImage(mouseDown_ || mouseIn_ ? selectedImage_ : defaultImage_); }

void ZelButton::mouseEntered(const ui::Event&) {
    mouseIn_ = true;
    setImage(selectedImage_);
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelButton::mouseExited(const ui::Event&) {
    mouseIn_ = false;
    setImage(mouseDown_ ? selectedImage_ : defaultImage_);
    ui::setCursor(ui::Cursor::Arrow);
}

// The platform button's own tracking does not run: no highlight, no inside test.
void ZelButton::mouseDown(const ui::Event&) {
    mouseDown_ = true;
    setImage(selectedImage_);
}

void ZelButton::mouseUp(const ui::Event&) {
    sendAction();
    mouseDown_ = false;
    mouseIn_ = false;
    setImage(defaultImage_);
}

void ZelPointButton::mouseEntered(const ui::Event& e) { ZelButton::mouseEntered(e); }
void ZelPointButton::mouseExited(const ui::Event& e) { ZelButton::mouseExited(e); }
void ZelPointButton::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

} // namespace brivano
