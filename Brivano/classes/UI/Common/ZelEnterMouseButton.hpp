// ZelEnterMouseButton: the platform button with the pointing-hand cursor through a
// tracking rectangle over its bounds, added each time it joins a window (rectangles
// are never removed, so each move to a window adds one more).
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

namespace brivano {

class ZelEnterMouseButton : public platform::ui::Button {
public:
    explicit ZelEnterMouseButton(platform::ui::Rect frame) : Button(frame) {}
    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;
};

} // namespace brivano
