// A plain label.
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

namespace brivano {

ZelLabel::ZelLabel(platform::ui::Rect frame) : TextField(frame) {
    // These run once at construction, so a caller's later setter call overrides them.
    setDrawsBackground(false);
    setBezeled(false);
    setBordered(false);
    setEnabled(false);
    setSelectable(false);
}

} // namespace brivano
