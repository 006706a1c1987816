// Text button with an optional layer background.
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "Brivano/classes/UI/Common/ButtonTracking.hpp"

namespace brivano {

namespace ui = platform::ui;

// A flat text button that keeps its own copy of the background colour for the getter, passes it on
// to the view, and switches the cursor as the pointer enters and leaves.
ZelBlueButton::ZelBlueButton(ui::Rect frame) : Button(frame) {
    makeFlatTrackedButton(*this);
}

void ZelBlueButton::setBackgroundColor(std::optional<ui::Color> color) {
    backgroundColor_ = color;
    // Without the View qualifier this would call the same method again without end.
    View::setBackgroundColor(color);
}

void ZelBlueButton::setButtonTitle(const std::string& title, ui::Color titleColor, const QFont& font) {
    setTitle(title);
    setTitleColor(titleColor);
    setFont(font);
}

void ZelBlueButton::mouseEntered(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }
void ZelBlueButton::mouseExited(const ui::Event&) { ui::setCursor(ui::Cursor::Arrow); }

} // namespace brivano
