/*
 * Lays out one keyword row whose look depends on isHistroy, so that flag has to be set before
 * updateCellViewData. The labels start with no width and get their real size and place from each
 * update, the time label being placed from the fitted end of the name. The delete button is hidden
 * by each update, and the pointer handlers show it for history rows only.
 */
#include "Brivano/classes/UI/Search/Cells/ZelSearchMindCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Style.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {

void styleLabel(ZelLabel& label, ui::Color color) {
    label.setFont(ui::Font::system(14));
    label.setTextColor(color);
    label.setAlignment(ui::TextAlignment::Left);
    label.setWantsLayer(true);
    label.setBackgroundColor(ui::Color::clear());
}

}  // namespace

ZelSearchMindCellView::ZelSearchMindCellView(ui::Rect frame)
    : ZelBaseCellView(frame), width_(frame.width), height_(frame.height) {
    setBackgroundColor(ui::Color::clear());
    addSubview(nameLabel());
    addSubview(timeLabel());
    addSubview(actionButton());
    addSubview(deleteButton());
}

// Built on first use and kept; the layout uses the width and height the row was constructed with,
// not its current frame.
ZelLabel* ZelSearchMindCellView::nameLabel() {
    if (nameLabel_) return nameLabel_;
    nameLabel_ = new ZelLabel({16, (height_ - 20) / 2, 0, 20});
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    styleLabel(*nameLabel_, rgbColor(51, 51, 51));
    nameLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    return nameLabel_;
}

ZelLabel* ZelSearchMindCellView::timeLabel() {
    if (timeLabel_) return timeLabel_;
    // The name is still 0 wide when the constructor gets here, so this x is 16 + 0 + 10 = 26 until
    // an update moves the label.
    timeLabel_ = new ZelLabel({nameLabel()->frame().maxX() + 10, (height_ - 20) / 2, 0, 20});
    timeLabel_->setObjectName(QStringLiteral("timeLabel"));
    styleLabel(*timeLabel_, rgbColor(153, 153, 153));
    return timeLabel_;
}

ZelButton* ZelSearchMindCellView::deleteButton() {
    if (deleteButton_) return deleteButton_;
    deleteButton_ = new ZelButton({width_ - 38, (height_ - 12) / 2, 12, 12});
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    deleteButton_->setFont(ui::Font::system(14));
    deleteButton_->setDefaultImage(ui::Image::named("ic_search_delete"));
    deleteButton_->setSelectedImage(ui::Image::named("ic_search_delete"));
    deleteButton_->setHidden(true);
    deleteButton_->setAutoresizingMask(ui::ViewMinXMargin);
    deleteButton_->setAction([this](ui::View*) { deleteButtonClicked(); });
    return deleteButton_;
}

void ZelSearchMindCellView::updateCellViewData(const corbelle::ZelSearchMindEntity& entity) {
    // A reused cell may have been left with the button showing, so it starts hidden again.
    deleteButton()->setHidden(true);
    ZelLabel* name = nameLabel();
    name->setStringValue(entity.name.value_or(""));
    name->sizeToFit();
    const ui::Rect fitted = name->frame();
    // In a row 300 wide, a keyword of 240 keeps its width, while one of 260 passes the limit of
    // 250 and is cut to 230. It then ends at 246, 16 points before the delete button at 262.
    if (isHistroy && fitted.width > width_ - 50) name->setFrame({16, (height_ - 20) / 2, width_ - 70, fitted.height});

    ZelLabel* time = timeLabel();
    if (isHistroy) {
        time->setHidden(true);
        return;
    }
    std::string text;
    // The area is shown only behind a date; without a date the text stays empty.
    if (entity.release_date) {
        text = *entity.release_date;
        if (entity.area) text += "  " + *entity.area;
    }
    time->setStringValue(text);
    time->sizeToFit();
    time->setFrame({name->frame().maxX() + 10, (height_ - 20) / 2, time->frame().width, 20});
    time->setHidden(false);
}

void ZelSearchMindCellView::deleteButtonClicked() {
    if (deleteAction) {
        const auto action = deleteAction;
        action(index);
    }
}

void ZelSearchMindCellView::mouseEntered(const ui::Event& e) {
    ZelBaseCellView::mouseEntered(e);
    if (isHistroy) deleteButton()->setHidden(false);
}

void ZelSearchMindCellView::mouseExited(const ui::Event& e) {
    ZelBaseCellView::mouseExited(e);
    if (isHistroy) deleteButton()->setHidden(true);
}

}  // namespace brivano
