// The open-folder button's images and title colours.
#include "Brivano/classes/UI/Download/ZelOpenfileBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <vector>

namespace brivano {

namespace ui = platform::ui;

ZelOpenfileBtn::ZelOpenfileBtn(ui::Rect frame) : Button(frame) { setBordered(false); }

void ZelOpenfileBtn::setImageAndHoverImage(ui::Image image, ui::Image hoverImage) {
    // Copied, not moved, because the same image is handed to setImage below; mouseExited needs
    // this copy to put the rest icon back.
    defImage_ = image;
    hovImage_ = std::move(hoverImage);
    setImagePosition(ui::ImagePosition::ImageLeft);
    setImage(std::move(image));
}

void ZelOpenfileBtn::setTextColor(ui::Color color) {
    // The first colour stays the one mouseExited restores. After grey and then red, the title
    // shows red until the pointer leaves, then turns grey.
    if (!normalColor_) normalColor_ = color;
    recolourTitle(color);
}

// The whole title in one colour over its current runs: font and text stay.
void ZelOpenfileBtn::recolourTitle(ui::Color color) {
    ui::AttributedString title = attributedTitle();
    std::vector<ui::AttributedString::Run> kept;
    // Old colours are cleared so that none competes with the one added below over the full length;
    // a run left without a font is dropped.
    for (auto run : title.runs) {
        run.color.reset();
        if (run.font) kept.push_back(run);
    }
    title.runs = std::move(kept);
    title.addColor(color, 0, title.length());
    setAttributedTitle(std::move(title));
}

void ZelOpenfileBtn::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false);
}

void ZelOpenfileBtn::mouseEntered(const ui::Event&) {
    const ui::Color blue = rgbColor(2, 146, 243);
    if (!normalColor_) normalColor_ = blue;
    recolourTitle(blue);
    if (hovImage_) setImage(*hovImage_);
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelOpenfileBtn::mouseExited(const ui::Event&) {
    if (defImage_) setImage(*defImage_);
    if (normalColor_) recolourTitle(*normalColor_);
    ui::setCursor(ui::Cursor::Arrow);
}

} // namespace brivano
