// ZelHoverButton: the platform button (its bezel, border, highlight and click
// handling) with the pointing-hand cursor on entry while enabled, the arrow while
// disabled and on exit. Its tracking area is frozen at creation as ZelButton's.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

namespace brivano {

class ZelHoverButton : public platform::ui::Button {
public:
    explicit ZelHoverButton(platform::ui::Rect frame);
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
};

} // namespace brivano
