// The loading overlay: its picture, label and frame animation.
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"

#include "Brivano/classes/UI/Common/FrameAnimation.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

using namespace platform::ui;

// Hiding comes last but is essential: showLoading returns at once when the view is not hidden, so
// a visible start would never get its animation.
ZelPlayerLoadingView::ZelPlayerLoadingView(Rect frame) : View(frame) {
    setWantsLayer(true);
    loadImageView();
    loadLabel();
    setHidden(true);
}

void ZelPlayerLoadingView::loadImageView() {
    imageView = new ImageView({0, 42, 230, 163});
    imageView->setObjectName("imageView");
    imageView->setImage(Image::named("loading1.png"));
    addSubview(imageView);
    // The frames are loaded once and used again for each showLoading; until an animation runs, the
    // still picture set above is what the view holds.
    imageArray = brivano::existingFrames("loading", 1, 20);
}

void ZelPlayerLoadingView::loadLabel() {
    label = new brivano::ZelLabel({46, 0, 156, 20});
    label->setObjectName("label");
    label->setAlignment(TextAlignment::Left);
    label->setFont(Font::system(16));
    label->setTextColor(Color::rgba(1, 1, 1, 1));
    label->setStringValue("视频加载中，请稍后...");
    label->sizeToFit();
    addSubview(label);
}

void ZelPlayerLoadingView::showLoading() {
    if (!isHidden()) return; // a shown overlay keeps its running animation
    setHidden(false);
    imageView->addAnimation(brivano::frameAnimation(imageArray, 1.0, 1e13f), "imageAnimation");
}

// Hiding also rearms showLoading, which starts a new animation only from the hidden state; the old
// one is removed first, so none piles up.
void ZelPlayerLoadingView::hideLoading() {
    imageView->removeAllAnimations();
    setHidden(true);
}
