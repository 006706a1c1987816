// The loading overlay: its picture, label and frame animation.
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Animation.hpp"

#include <string>

using namespace platform::ui;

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
    // Frames the resources do not hold are left out.
    for (int i = 1; i <= 20; ++i) {
        Image image = Image::named("loading" + std::to_string(i));
        if (!image.isNull()) imageArray.push_back(std::move(image));
    }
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
    std::vector<AnimationValue> values(imageArray.begin(), imageArray.end());
    auto animation = Animation::keyframes("contents", std::move(values), 1.0);
    animation->setRepeatCount(1e13f);
    animation->setFillsForwards(true);
    imageView->addAnimation(animation, "imageAnimation");
}

void ZelPlayerLoadingView::hideLoading() {
    imageView->removeAllAnimations();
    setHidden(true);
}
