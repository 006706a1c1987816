// ZelPanelBtn: a flat dialog button made of a plain layer-backed view (light
// background, 1-point grey 219 frame), a 36 x 16 ZelLabel of size 13 centred in it,
// and a clear push button over the whole view (`btn`) that receives the clicks;
// callers set btn's action. setHight switches to the highlighted look (white title
// on blue 2, 146, 243) and back (grey 51 on 250, 251, 252).
// Drawing strokes the frame around the bounds with the default line width set to 2
// (process-wide, as the platform's default line width; half the line lies outside
// the view). Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "ui/Controls.hpp"

#include <string>

namespace brivano {

class ZelPanelBtn : public platform::ui::View {
public:
    explicit ZelPanelBtn(platform::ui::Rect frame);

    ZelLabel* label() const { return label_; }
    void setLabel(ZelLabel* label) { label_ = label; }
    platform::ui::Button* btn() const { return btn_; }
    void setBtn(platform::ui::Button* btn) { btn_ = btn; }
    // Stored only: the layer takes bgColor at the next drawing, the label takes
    // titleColor when it is made or by setTextColor / setHight.
    platform::ui::Color bgColor() const { return bgColor_; }
    void setBgColor(platform::ui::Color color) { bgColor_ = color; }
    platform::ui::Color titleColor() const { return titleColor_; }
    void setTitleColor(platform::ui::Color color) { titleColor_ = color; }

    void setHight(bool highlighted);
    // Stores the colour as bgColor and gives it to the layer at once.
    void setBackgroundColor(platform::ui::Color color);
    // Stores the colour as titleColor and gives it to the label, if there is one.
    void setTextColor(platform::ui::Color color);
    // Makes the label and the click receiver on first use, sets the title and centres
    // the label (keeping its size).
    void loadViewWithBtnTitle(const std::string& title);

    void drawRect(platform::ui::Rect dirty) override;

private:
    ZelLabel* label_ = nullptr;
    platform::ui::Button* btn_ = nullptr;
    platform::ui::Color bgColor_;
    platform::ui::Color titleColor_;
};

} // namespace brivano
