// ZelImgButton: one row of the web tool bar pop-up: a white flat text button (no
// title of its own to see) with a 13 x 13 icon and a grey label placed from the row's
// top-left corner, y downwards (the row is flipped, as the platform's buttons are):
// the icon at (13, (h - 13) / 2), the label at (34, (h - 16) / 2), 14 high and as wide
// as its text once set. Sizing the label keeps its top-left corner.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "ui/Controls.hpp"

#include <functional>
#include <string>

namespace brivano {

class ZelImgButton : public ZelBlueButton {
public:
    explicit ZelImgButton(platform::ui::Rect frame);

    bool isFlipped() const override { return true; }

    ZelLabel* historyLabel() const { return historyLabel_; }
    platform::ui::ImageView* imgView() const { return imgView_; }

    // The label shows `text` and is sized to fit it; the icon shows the named image.
    void setImageAndText(const std::string& imageName, const std::string& text);
    // The button's action (the target is whatever `action` captures).
    void addTargetWithAction(std::function<void()> action);

private:
    ZelLabel* historyLabel_ = nullptr;
    platform::ui::ImageView* imgView_ = nullptr;
};

} // namespace brivano
