// Cursor by enabled state.
#include "Brivano/classes/UI/Common/ZelHoverButton.hpp"

#include "Brivano/classes/UI/Common/ButtonTracking.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelHoverButton::ZelHoverButton(ui::Rect frame) : Button(frame) {
    // Added once, at creation; mouseEntered and mouseExited depend on it.
    addFrozenTrackingArea(*this);
}

void ZelHoverButton::mouseEntered(const ui::Event&) {
    // The enabled state is read at entry, so a change under a resting pointer shows at the next
    // entry.
    ui::setCursor(isEnabled() ? ui::Cursor::PointingHand : ui::Cursor::Arrow);
}

void ZelHoverButton::mouseExited(const ui::Event&) { ui::setCursor(ui::Cursor::Arrow); }

} // namespace brivano
