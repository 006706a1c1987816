// ZelOpenfileBtn: the borderless "打开文件夹" button of a download row's action strip
// and of the watch-history rows: an icon left of a title that turns blue (2, 146, 243)
// under the pointer, with a hover icon and the pointing-hand cursor. `normalColor` is
// the first colour the title was given (the hover blue when the pointer came first).
// The click is the owner's (its own action). A tracking rectangle is added each time
// the button joins a window.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

#include <optional>

namespace brivano {

class ZelOpenfileBtn : public platform::ui::Button {
public:
    explicit ZelOpenfileBtn(platform::ui::Rect frame);

    const std::optional<platform::ui::Image>& defImage() const { return defImage_; }
    const std::optional<platform::ui::Image>& hovImage() const { return hovImage_; }
    const std::optional<platform::ui::Color>& normalColor() const { return normalColor_; }

    // Keeps both images, puts the image left of the title and shows the rest image.
    void setImageAndHoverImage(platform::ui::Image image, platform::ui::Image hoverImage);
    // Records the colour as normalColor when none is recorded, then recolours the
    // whole title with it (font and text kept).
    void setTextColor(platform::ui::Color color);

    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    void recolourTitle(platform::ui::Color color);

    std::optional<platform::ui::Image> defImage_;
    std::optional<platform::ui::Image> hovImage_;
    std::optional<platform::ui::Color> normalColor_;
};

} // namespace brivano
