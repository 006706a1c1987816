// ZelPosterButton: the poster button the hot words and the rankings show: a borderless
// image button (ZelButton: its action on release) on a white layer, without title,
// holding the poster picture over its top (w, h - 50), stretched on both axes and the
// placeholder "ic_poster_bg" until a picture is set, and the name 8 points under it
// (w x 36, centred, grey 102, system font 14, its tip the name too). Its coordinates
// run down from the top edge; picture and name stretch with its width, the name keeps
// its distance to the bottom edge.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Controls.hpp"

#include <string>

namespace brivano {

class ZelPosterButton : public ZelButton {
public:
    static constexpr const char* kPlaceholder = "ic_poster_bg";

    explicit ZelPosterButton(platform::ui::Rect frame);

    // Made on first use.
    platform::ui::ImageView* posterImgView();
    ZelLabel* nameLabel();

    // The name under the picture and the label's tip.
    void showName(const std::string& name);
    void showPlaceholder();

private:
    platform::ui::ImageView* posterImgView_ = nullptr;
    ZelLabel* nameLabel_ = nullptr;
};

} // namespace brivano
