// ZelMouseChangeBtn: a borderless text button whose title turns blue (2, 146, 243)
// under the pointer and returns to `normalColor` on exit; `normalColor` is the first
// colour setTextColor was given (the blue itself when the pointer came first, so such
// a button stays blue). Hand cursor inside; a tracking rectangle is added each time
// it joins a window. Clicks are the platform button's.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

#include <optional>

namespace brivano {

class ZelMouseChangeBtn : public platform::ui::Button {
public:
    explicit ZelMouseChangeBtn(platform::ui::Rect frame);

    const std::optional<platform::ui::Color>& normalColor() const { return normalColor_; }
    void setNormalColor(std::optional<platform::ui::Color> color) { normalColor_ = color; }
    // Records the colour as normalColor when none is recorded, then recolours the
    // whole title with it.
    void setTextColor(platform::ui::Color color);

    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;

private:
    std::optional<platform::ui::Color> normalColor_;
};

} // namespace brivano
