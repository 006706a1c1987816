// Title colour under the pointer.
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelMouseChangeBtn::ZelMouseChangeBtn(ui::Rect frame) : Button(frame) { setBordered(false); }

void ZelMouseChangeBtn::setTextColor(ui::Color color) {
    // Given grey and later red, the title shows red but normalColor_ stays grey, so the next exit
    // turns it grey; setNormalColor changes the recorded colour.
    if (!normalColor_) normalColor_ = color;
    setTitleColor(color);
}

void ZelMouseChangeBtn::viewDidMoveToWindow() {
    // The window is null when the button has just left one, and then no rectangle is added.
    if (window()) addTrackingRect(bounds(), nullptr, false);
}

void ZelMouseChangeBtn::mouseEntered(const ui::Event&) {
    setTextColor(rgbColor(2, 146, 243));
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelMouseChangeBtn::mouseExited(const ui::Event&) {
    // Bypasses setTextColor, since the recorded colour needs no recording again.
    if (normalColor_) setTitleColor(*normalColor_);
    ui::setCursor(ui::Cursor::Arrow);
}

void ZelMouseChangeBtn::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

} // namespace brivano
