/*
 * Builds a picture tile with a caption in the 50 points below the picture. The constructor
 * prepares the flipped white surface, then attaches the two views it gets from the accessors. Each
 * accessor creates its view on the first call and returns the same pointer afterwards, so later
 * updates reach the views already on screen. Both work out positions from the frame at creation;
 * after that the autoresizing masks do the fitting.
 */
#include "Brivano/classes/UI/Common/ZelPosterButton.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelPosterButton::ZelPosterButton(ui::Rect frame) : ZelButton(frame) {
    // Poster coordinates: y runs down from the top edge.
    setFlipped(true);
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    setTitle("");
    // The accessors only create the views; attaching them happens here, once. The picture goes in
    // first and the name second.
    addSubview(posterImgView());
    addSubview(nameLabel());
}

ui::ImageView* ZelPosterButton::posterImgView() {
    if (posterImgView_) return posterImgView_;
    const ui::Rect f = frame();
    posterImgView_ = new ui::ImageView({0, 0, f.width, f.height - 50});
    posterImgView_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin |
                                        ui::ViewHeightSizable);
    posterImgView_->setImage(ui::Image::named(kPlaceholder));
    posterImgView_->setImageScaling(ui::ImageScaling::AxesIndependently);
    return posterImgView_;
}

ZelLabel* ZelPosterButton::nameLabel() {
    if (nameLabel_) return nameLabel_;
    const ui::Rect f = frame();
    // For a 150 x 250 button the picture covers y 0 to 200 and the label 208 to 244, which leaves
    // 6 points below it.
    nameLabel_ = new ZelLabel({0, f.height - 50 + 8, f.width, 36});
    // In the poster's downward coordinates the low-y margin is the top one: the label
    // keeps its distance to the poster's bottom edge.
    nameLabel_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMinYMargin);
    nameLabel_->setBackgroundColor(ui::Color::clear());
    nameLabel_->setFont(ui::Font::system(14));
    nameLabel_->setAlignment(ui::TextAlignment::Center);
    nameLabel_->setTextColor(rgbColor(102, 102, 102));
    return nameLabel_;
}

void ZelPosterButton::showName(const std::string& name) {
    nameLabel()->setStringValue(name);
    nameLabel()->setToolTip(name);
}

void ZelPosterButton::showPlaceholder() { posterImgView()->setImage(ui::Image::named(kPlaceholder)); }

} // namespace brivano
