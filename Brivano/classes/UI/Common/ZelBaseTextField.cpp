// Vertically centred text without a background.
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"

namespace brivano {

ZelBaseTextField::ZelBaseTextField(platform::ui::Rect frame) : TextField(frame) { setVerticallyCentred(true); }

} // namespace brivano
