// ZelLabel: text without border or background that cannot be selected and does not
// act as an enabled control (clicks pass to the views below it). Callers set text,
// font, colour and alignment through the text field interface.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

namespace brivano {

class ZelLabel : public platform::ui::TextField {
public:
    explicit ZelLabel(platform::ui::Rect frame);
};

} // namespace brivano
