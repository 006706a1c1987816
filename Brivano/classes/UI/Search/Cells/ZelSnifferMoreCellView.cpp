// The "显示更多" row: its line, icon and text button.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferMoreCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferRowParts.hpp"

#include "ui/Style.hpp"

namespace brivano {

namespace ui = platform::ui;

// The row's parts are laid out once from the frame given here.
ZelSnifferMoreCellView::ZelSnifferMoreCellView(ui::Rect frame) : View(frame) {
    addSubview(lineView());
    addSubview(moreImg());
    addSubview(moreButton());
}

ui::View* ZelSnifferMoreCellView::lineView() {
    if (!lineView_) lineView_ = makeSnifferLineView(frame().width);
    return lineView_;
}

ZelButton* ZelSnifferMoreCellView::moreImg() {
    // The icon is centred in the row's height: in a 40-point row its y is (40 - 11) / 2 = 14.5.
    if (moreImg_) return moreImg_;
    moreImg_ = new ZelButton({125, (frame().height - 11) / 2, 13, 11});
    moreImg_->setObjectName(QStringLiteral("moreImg"));
    moreImg_->setDefaultImage(ui::Image::named("ic_sniffer_more"));
    moreImg_->setSelectedImage(ui::Image::named("ic_sniffer_more_hover"));
    moreImg_->setAction([this](ui::View*) { moreImgButtonClicked(); });
    moreImg_->setEnabled(false);
    return moreImg_;
}

ZelBlueButton* ZelSnifferMoreCellView::moreButton() {
    if (moreButton_) return moreButton_;
    // The text is placed from the icon, which moreImg() builds if needed. It starts at 125 + 13 +
    // 4 = 142, and being 15 high against the icon's 11 it begins 2 points lower in y, so both
    // share one centre line.
    const ui::Rect icon = moreImg()->frame();
    moreButton_ = new ZelBlueButton({icon.x + icon.width + 4, icon.y - 2, 60, 15});
    moreButton_->setObjectName(QStringLiteral("moreButton"));
    moreButton_->setBackgroundColor(ui::Color::clear());
    moreButton_->setButtonTitle("显示更多", rgbColor51(), ui::Font::system(12));
    moreButton_->setAction([this](ui::View*) { moreImgButtonClicked(); });
    return moreButton_;
}

// Both buttons end up here. The action runs from a copy, so a call that replaces moreAction does
// not destroy the function still running.
void ZelSnifferMoreCellView::moreImgButtonClicked() {
    if (!moreAction) return;
    const auto action = moreAction;
    action();
}

}  // namespace brivano
