// Image buttons: the two images and the cursor under the pointer.
#include "Brivano/classes/UI/Common/ZelButton.hpp"

namespace brivano {

namespace ui = platform::ui;

// Adds the cursor to the shared hover handling: the base handler updates flag and image first,
// then the cursor changes. Setting the rest image shows it even while hovered, until the next
// state change.
void ZelButton::setDefaultImage(ui::Image image) {
    defaultImage_ = std::move(image);
    setImage(defaultImage_);
}

void ZelButton::mouseEntered(const ui::Event& e) {
    HoverImageButton::mouseEntered(e);
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelButton::mouseExited(const ui::Event& e) {
    HoverImageButton::mouseExited(e);
    ui::setCursor(ui::Cursor::Arrow);
}

// Forwards unchanged; only cursorUpdate adds behaviour to ZelButton.
void ZelPointButton::mouseEntered(const ui::Event& e) { ZelButton::mouseEntered(e); }
void ZelPointButton::mouseExited(const ui::Event& e) { ZelButton::mouseExited(e); }
void ZelPointButton::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

} // namespace brivano
