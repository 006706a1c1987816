// The sniff button: tab, icon, label, the entry slide and the icon's frame animation.
#include "Brivano/classes/UI/Search/Views/ZelSnifferButton.hpp"

#include "Brivano/classes/UI/Common/FrameAnimation.hpp"
#include "Brivano/classes/UI/Common/ZelCornerView.hpp"

#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"

#include <chrono>

namespace brivano {

namespace ui = platform::ui;

ZelSnifferButton::ZelSnifferButton(ui::Rect frame) : ZelHoverButton(frame) {
    setWantsLayer(true);
    setHighlightsBy(0);
    setBordered(false);
    setBackgroundColor(ui::Color::clear());
    leftView();
    setTitle("    ");
    addSubview(rightImgView());
    // The tab and label must exist before createAnimation, which slides both from their starting
    // frames.
    addSubview(leftView());
    imageArray = existingFrames("sniffer", 1, 16);
    createAnimation();
}

ZelCornerView* ZelSnifferButton::leftView() {
    if (!leftView_) {
        leftView_ = new ZelCornerView({2, (frame().height - 28) / 2, 42, 28});
        leftView_->setObjectName("leftView");
        leftView_->setWantsLayer(true);
        leftView_->setBackgroundColor(ui::Color::clear());
        leftView_->setMasksToBounds(false);
        // The icon sits at the tab's right edge, 42 - 28 = 14, which is also its x at the end of
        // the slide.
        leftImgView_ = new ui::ImageView({leftView_->frame().width - 28, 0, 28, 28});
        leftImgView_->setObjectName("leftImgView");
        leftImgView_->setImage(ui::Image::named("sniffer1"));
        leftView_->addSubview(leftImgView_);
    }
    return leftView_;
}

ui::ImageView* ZelSnifferButton::rightImgView() {
    if (!rightImgView_) {
        rightImgView_ = new ui::ImageView({2, (frame().height - 20) / 2, 40, 20});
        rightImgView_->setObjectName("rightImgView");
        rightImgView_->setImage(ui::Image::named("ic_search_sniffer"));
    }
    return rightImgView_;
}

// Slides tab and label apart sideways only: each target y uses the same formula as the starting
// frame. In a button 40 high the tab stays at y 6 and the label at y 10, while their x goes from 2
// to -6 and from 2 to 27.
void ZelSnifferButton::createAnimation() {
    const double h = frame().height;
    constexpr double kSlideSeconds = 0.8;
    ui::animateFrame(leftView(), {-6, (h - 28) / 2, 40, 28}, kSlideSeconds);
    ui::animateFrame(rightImgView(), {27, (h - 20) / 2, 40, 20}, kSlideSeconds);
    if (leftImgView_) ui::animateFrame(leftImgView_, {14, 0, 28, 28}, kSlideSeconds);
    // 900 ms leaves 100 ms after the 0.8 s slide, so the icon starts playing once it is in place.
    // The weak hold drops the call if the button is gone by then.
    platform::mainQueue().after(std::chrono::milliseconds(900),
                                ui::weakly(this, [](ZelSnifferButton& self) { self.loadingAnimation(); }));
}

void ZelSnifferButton::loadingAnimation() {
    if (isLoading) return;
    // 12 s in all: the cycle count held as a 32-bit float, as the layer keeps it.
    auto animation = frameAnimation(imageArray, 0.7, static_cast<float>(12 / 0.7));
    animation->setDidStop(ui::weakly(
        this, [](ZelSnifferButton& self, ui::Animation& a, bool finished) { self.animationDidStop(a, finished); }));
    if (leftImgView_) leftImgView_->addAnimation(animation, kAnimationKey);
    isLoading = true;
}

// Clears the flag at once instead of waiting for the stop report, so a loadingAnimation called
// right afterwards is not ignored.
void ZelSnifferButton::stopLoadingAnimation() {
    if (leftImgView_) leftImgView_->removeAllAnimations();
    isLoading = false;
}

void ZelSnifferButton::animationDidStop(ui::Animation& animation, bool) {
    // A removed run reports late: only the run that holds the key now (or none) may
    // clear the flag.
    const auto current = leftImgView_ ? leftImgView_->animationForKey(kAnimationKey) : nullptr;
    // Example: run A is removed and run B starts before A's report arrives. The key now holds B,
    // which is not A, so isLoading stays true until B itself reports.
    if (!current || current.get() == &animation) isLoading = false;
}

} // namespace brivano
