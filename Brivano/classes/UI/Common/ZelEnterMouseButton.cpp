// A tracking rectangle per move to a window; hand cursor inside.
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"

namespace brivano {

namespace ui = platform::ui;

void ZelEnterMouseButton::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false);
}
void ZelEnterMouseButton::mouseEntered(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }
void ZelEnterMouseButton::mouseExited(const ui::Event&) { ui::setCursor(ui::Cursor::Arrow); }
void ZelEnterMouseButton::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

} // namespace brivano
