// ZelSnifferButton: the search result page's button that opens and closes the sniffer
// panel: a label image ("ic_search_sniffer") and, on a light tab (ZelCornerView), an
// icon that plays the frames "sniffer1" to "sniffer16" (those the resources hold)
// while the panel searches.
//
// At creation icon and label lie over each other at x 2; over 0.8 s the tab slides to
// (-6, (h - 28) / 2, 40, 28) and the label to (27, (h - 20) / 2, 40, 20), and 0.9 s
// after creation the icon starts its frame animation. One run lasts 12 s (0.7 s a
// cycle, 12 / 0.7 cycles); a start while a run goes on is ignored and does not renew
// its 12 s. The tab does not clip the icon, but a view here clips its children at its
// edge, so the icon (14 to 42 in a 40-point tab) loses its right 2 points: the
// "sniffer" frames keep those clear.
//
// A run that is removed reports its stop later, on the main queue: by then a new run
// may have started, whose isLoading that stale report must not clear. So a stop
// report clears isLoading only for the run under "imageAnimation" (or when none is).
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelHoverButton.hpp"

#include "ui/Controls.hpp"

#include <vector>

namespace platform::ui {
class Animation;
}

namespace brivano {

class ZelCornerView;

class ZelSnifferButton : public ZelHoverButton {
public:
    explicit ZelSnifferButton(platform::ui::Rect frame);

    // The icon's animation frames.
    std::vector<platform::ui::Image> imageArray;
    // Whether the icon's frame animation runs.
    bool isLoading = false;

    // The tab, made on first use together with the icon (leftImgView).
    ZelCornerView* leftView();
    void setLeftView(ZelCornerView* view) { leftView_ = view; }
    platform::ui::ImageView* leftImgView() const { return leftImgView_; }
    void setLeftImgView(platform::ui::ImageView* view) { leftImgView_ = view; }
    // The label image, made on first use.
    platform::ui::ImageView* rightImgView();
    void setRightImgView(platform::ui::ImageView* view) { rightImgView_ = view; }

    // The entry slide, then loadingAnimation 0.9 s later.
    void createAnimation();
    // Starts the icon's 12-second frame animation unless one runs.
    void loadingAnimation();
    // Removes the icon's animations; isLoading becomes false.
    void stopLoadingAnimation();
    // The frame animation's stop report (see the file comment).
    void animationDidStop(platform::ui::Animation& animation, bool finished);
    // Sets the click action (the page's fold and unfold).
    void addTargetAndAction(Action action) { setAction(std::move(action)); }

    static constexpr const char* kAnimationKey = "imageAnimation";

private:
    ZelCornerView* leftView_ = nullptr;
    platform::ui::ImageView* leftImgView_ = nullptr;
    platform::ui::ImageView* rightImgView_ = nullptr;
};

} // namespace brivano
