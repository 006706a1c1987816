// The sniffer loading view: its picture, text line and frame animation.
#include "Brivano/classes/UI/Search/Views/ZelSnifferLoadingView.hpp"

#include "Brivano/classes/UI/Common/FrameAnimation.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {
// All four margins flex but width and height do not, so a resize moves the picture and text
// without stretching them.
constexpr unsigned kLoadingViewMargins = ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin;
constexpr const char* kLoadingSearchingText = "正在搜索资源...";
constexpr const char* kLoadingNoResultText = "Sorry,没有找到可用资源";
} // namespace

ZelSnifferLoadingView::ZelSnifferLoadingView(ui::Rect frame) : View(frame) {
    addSubview(imageView());
    imageArray = existingFrames("", 0, 18);
    addSubview(centerTitle());
}

ui::ImageView* ZelSnifferLoadingView::imageView() {
    if (!imageView_) {
        const ui::Rect f = frame();
        // In a view of 600 x 500 this is x 200, y 185: the picture's top is at 385, 115 below the
        // view's top.
        imageView_ = new ui::ImageView({(f.width - 200) / 2, f.height - 200 - 115, 200, 200});
        imageView_->setObjectName("imageView");
        imageView_->setImage(ui::Image::named("ic_sniffer_loading"));
        // The picture file is still: there is nothing of its own to animate.
        imageView_->setAutoresizingMask(kLoadingViewMargins);
        imageView_->setWantsLayer(true);
    }
    return imageView_;
}

ZelLabel* ZelSnifferLoadingView::centerTitle() {
    if (!centerTitle_) {
        // Placed from the picture, which is made here if it does not exist yet. With the picture
        // at y 185 the line is at y 131, its top at 151, 34 below the picture.
        centerTitle_ = new ZelLabel({0, imageView()->frame().y - 34 - 20, frame().width, 20});
        centerTitle_->setObjectName("centerTitle");
        centerTitle_->setStringValue(kLoadingSearchingText);
        centerTitle_->setFont(ui::Font::system(14));
        centerTitle_->setAlignment(ui::TextAlignment::Center);
        centerTitle_->setTextColor(ui::Color::named("lightGrayColor"));
        centerTitle_->setBackgroundColor(ui::Color::clear());
        centerTitle_->setAutoresizingMask(kLoadingViewMargins);
    }
    return centerTitle_;
}

void ZelSnifferLoadingView::animateImages() {
    // Ends the earlier run first; its report comes with finished false, which animationDidStop
    // ignores, so an old run cannot turn the new search into no result.
    imageView()->removeAllAnimations();
    // Twelve cycles of one second are the search's time limit, since the end of this run brings up
    // the no-result state.
    auto animation = frameAnimation(imageArray, 1.0, 12);
    animation->setDidStop(ui::weakly(this, [](ZelSnifferLoadingView& self, ui::Animation& a, bool finished) {
        self.animationDidStop(a, finished);
    }));
    imageView()->addAnimation(animation, kAnimationKey);
}

void ZelSnifferLoadingView::showLoadingIsFail(bool isFail) {
    const char* text = kLoadingSearchingText;
    if (isFail) {
        // The frames must go before the still picture is set, or they would keep playing over it.
        imageView()->removeAllAnimations();
        imageView()->setImage(ui::Image::named("ic_sniffer_noresult"));
        text = kLoadingNoResultText;
    } else {
        animateImages();
    }
    centerTitle()->setStringValue(text);
    setHidden(false);
}

void ZelSnifferLoadingView::animationDidStop(ui::Animation&, bool finished) {
    // Only a run that played to its end counts as a search without result. A new search or an
    // explicit no-result state removes the run early and so does not come through here.
    if (finished) showLoadingIsFail(true);
}

} // namespace brivano
