// The shared flags and mouse handling of the image buttons.
#include "Brivano/classes/UI/Common/HoverImageButton.hpp"

#include "Brivano/classes/UI/Common/ButtonTracking.hpp"

namespace brivano {

namespace ui = platform::ui;

HoverImageButton::HoverImageButton(ui::Rect frame) : Button(frame) {
    makeFlatTrackedButton(*this);
}

void HoverImageButton::updateImage() { setImage(imageFor(mouseDown_ || mouseIn_)); }

void HoverImageButton::mouseEntered(const ui::Event&) {
    mouseIn_ = true;
    setImage(imageFor(true));
}

void HoverImageButton::mouseExited(const ui::Event&) {
    mouseIn_ = false;
    setImage(imageFor(mouseDown_));
}

// The platform button's own tracking does not run: no highlight, no inside test.
void HoverImageButton::mouseDown(const ui::Event&) {
    mouseDown_ = true;
    setImage(imageFor(true));
}

void HoverImageButton::mouseUp(const ui::Event&) {
    sendAction();
    mouseDown_ = false;
    mouseIn_ = false;
    setImage(imageFor(false));
}

} // namespace brivano
