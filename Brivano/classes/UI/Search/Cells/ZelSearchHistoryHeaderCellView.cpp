/*
 * Builds the title strip of a search history: a label, a clear button and a thin line. Each
 * accessor makes its view on the first call and returns the same one afterwards. The strip empties
 * nothing itself; a click only runs deleteAllAction.
 */
#include "Brivano/classes/UI/Search/Cells/ZelSearchHistoryHeaderCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Style.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelSearchHistoryHeaderCellView::ZelSearchHistoryHeaderCellView(ui::Rect frame)
    : View(frame), width_(frame.width), height_(frame.height) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    // The accessors place their views from width_ and height_, which the initialiser list has
    // already set.
    addSubview(nameLabel());
    addSubview(clearButton());
    addSubview(lineView());
}

ZelLabel* ZelSearchHistoryHeaderCellView::nameLabel() {
    if (nameLabel_) return nameLabel_;
    nameLabel_ = new ZelLabel({16, (height_ - 20) / 2, 0, 20});
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    nameLabel_->setStringValue("搜索历史");
    nameLabel_->setFont(ui::Font::system(14));
    nameLabel_->setAlignment(ui::TextAlignment::Left);
    nameLabel_->setTextColor(rgbColor153());
    // The label starts with width 0 and gets its real one here, so the text and font have to be
    // set first.
    nameLabel_->sizeToFit();
    return nameLabel_;
}

ZelButton* ZelSearchHistoryHeaderCellView::clearButton() {
    if (clearButton_) return clearButton_;
    // At a width of 420 the button runs from 359 to 399; the flexible left margin keeps it 21
    // points from the right edge.
    clearButton_ = new ZelButton({width_ - 16 - 35 - 10, (height_ - 20) / 2, 40, 20});
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    clearButton_->setAutoresizingMask(ui::ViewMinXMargin);
    clearButton_->setTitle("清空");
    clearButton_->setFont(ui::Font::system(14));
    clearButton_->setAction([this](ui::View*) { clearButtonClicked(); });
    return clearButton_;
}

ui::View* ZelSearchHistoryHeaderCellView::lineView() {
    if (lineView_) return lineView_;
    lineView_ = new ui::View({16, 0, width_ - 32, 0.5});
    lineView_->setObjectName(QStringLiteral("lineView"));
    lineView_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable);
    lineView_->setWantsLayer(true);
    lineView_->setBackgroundColor(rgbColor(235, 235, 235));
    return lineView_;
}

void ZelSearchHistoryHeaderCellView::clearButtonClicked() {
    if (deleteAllAction) {
        // The copy lets the action replace deleteAllAction while it runs.
        const auto action = deleteAllAction;
        action();
    }
}

}  // namespace brivano
