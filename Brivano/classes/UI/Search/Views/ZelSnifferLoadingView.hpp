// ZelSnifferLoadingView: the sniffer panel's content while a search runs and when it
// found nothing. Searching: the frames "0" to "18" (those the resources hold, in that
// order) play once a second, twelve times, above "正在搜索资源..."; no result: the
// picture "ic_sniffer_noresult" above "Sorry,没有找到可用资源". A searching state that
// nothing ends turns into no result by itself when its twelve seconds have run out;
// every new searching state starts its twelve seconds again. Before the first state
// the still picture "ic_sniffer_loading" shows.
//
// Geometry, from the view's size when it is made (W x H, bottom-left origin): picture
// ((W - 200) / 2, H - 315, 200, 200), text line (0, picture y - 54, W, 20), both
// keeping their place in the middle when the view is resized.
//
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <vector>

namespace platform::ui {
class Animation;
}

namespace brivano {

class ZelLabel;

class ZelSnifferLoadingView : public platform::ui::View {
public:
    explicit ZelSnifferLoadingView(platform::ui::Rect frame);

    // The frames of the searching animation.
    std::vector<platform::ui::Image> imageArray;

    // Made on first use; a view set here is not added to this view.
    platform::ui::ImageView* imageView();
    void setImageView(platform::ui::ImageView* view) { imageView_ = view; }
    ZelLabel* centerTitle();
    void setCenterTitle(ZelLabel* label) { centerTitle_ = label; }

    // Removes the picture's animations and starts the twelve-second frame animation
    // (key "imageAnimation").
    void animateImages();
    // false: searching (the animation starts again); true: no result. Shows the view.
    void showLoadingIsFail(bool isFail);
    // The frame animation's end: one that ran out shows no result; one removed before
    // its end changes nothing.
    void animationDidStop(platform::ui::Animation& animation, bool finished);

    static constexpr const char* kAnimationKey = "imageAnimation";

private:
    platform::ui::ImageView* imageView_ = nullptr;
    ZelLabel* centerTitle_ = nullptr;
};

} // namespace brivano
