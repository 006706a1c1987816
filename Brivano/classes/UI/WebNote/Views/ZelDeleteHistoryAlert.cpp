// The clear-all confirmation: building and the two answers.
#include "Brivano/classes/UI/WebNote/Views/ZelDeleteHistoryAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/FontFamily.hpp"

namespace brivano {

namespace ui = platform::ui;

// Lays out a question with two buttons over a stretched picture and passes the answer to
// deleAction. The constructor adds the picture first and then the label and buttons, each made by
// its getter on first use from the stored size. Both buttons end in the same callback and differ
// only in the flag they pass.
ZelDeleteHistoryAlert::ZelDeleteHistoryAlert(ui::Rect frame)
    : View(frame), width_(frame.width), height_(frame.height) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::clear());
    addSubview(imgView());
    addSubview(titleLabel());
    addSubview(cancelButton());
    addSubview(sureButton());
    cancelButton()->setBorder(0.5, rgbColor(219, 219, 219));
}

// title_ is kept besides the label's text because the label's getter fills a newly made label from
// it.
void ZelDeleteHistoryAlert::setTitle(const std::string& title) {
    title_ = title;
    titleLabel()->setStringValue(title);
}

void ZelDeleteHistoryAlert::cancelButtonClicked() {
    if (deleAction) deleAction(true);
}

// The flag means "cancelled", so the confirming button passes false.
void ZelDeleteHistoryAlert::sureButtonClicked() {
    if (deleAction) deleAction(false);
}

ui::ImageView* ZelDeleteHistoryAlert::imgView() {
    if (imgView_) return imgView_;
    imgView_ = new ui::ImageView({0, 0, width_, height_});
    imgView_->setObjectName(QStringLiteral("imgView"));
    // Width and height scale separately, so the picture fills the whole frame even if its
    // proportions differ.
    imgView_->setImageScaling(ui::ImageScaling::AxesIndependently);
    imgView_->setImage(ui::Image::named("ic_web_delete_bg"));
    return imgView_;
}

ZelLabel* ZelDeleteHistoryAlert::titleLabel() {
    if (titleLabel_) return titleLabel_;
    titleLabel_ = new ZelLabel({0, 70, width_, 18});
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setBackgroundColor(ui::Color::clear());
    titleLabel_->setFont(ui::fontWithFamily("STHeiti", ui::FontUnboldTrait, 5, 14));
    titleLabel_->setAlignment(ui::TextAlignment::Center);
    titleLabel_->setTextColor(rgbColor(51, 51, 51));
    titleLabel_->setStringValue(title_);
    return titleLabel_;
}

ZelBlueButton* ZelDeleteHistoryAlert::cancelButton() {
    if (cancelButton_) return cancelButton_;
    cancelButton_ = new ZelBlueButton({41, 18, 66, 29});
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setBackgroundColor(ui::Color::white());
    cancelButton_->setButtonTitle("取消", rgbColor51(), ui::Font::system(15));
    cancelButton_->setAction([this](ui::View*) { cancelButtonClicked(); });
    return cancelButton_;
}

ZelBlueButton* ZelDeleteHistoryAlert::sureButton() {
    if (sureButton_) return sureButton_;
    // The buttons span 41 to 107 and 116 to 182, 9 points apart; in a frame 223 wide both side
    // margins are 41.
    sureButton_ = new ZelBlueButton({116, 18, 66, 29});
    sureButton_->setObjectName(QStringLiteral("sureButton"));
    sureButton_->setBackgroundColor(rgbColor(0, 153, 255));
    sureButton_->setButtonTitle("确定", ui::Color::white(), ui::Font::system(15));
    sureButton_->setAction([this](ui::View*) { sureButtonClicked(); });
    return sureButton_;
}

} // namespace brivano
