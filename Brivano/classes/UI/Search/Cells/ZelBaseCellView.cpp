/*
 * Gives a table cell its hover and click behaviour. The pointer handlers colour the row view
 * around the cell, not the cell itself, and do nothing unless plainRowView finds a suitable row.
 * Clicks arrive through the button made on demand and end in cellClicked.
 */
#include "Brivano/classes/UI/Search/Cells/ZelBaseCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Style.hpp"
#include "ui/TableView.hpp"

#include <typeinfo>

namespace brivano {

namespace ui = platform::ui;

ZelBaseCellView::ZelBaseCellView(ui::Rect frame) : View(frame) {
    setWantsLayer(true);
    trackingArea_ =
        std::make_shared<ui::TrackingArea>(bounds(), ui::TrackingMouseEnteredAndExited | ui::TrackingActiveInKeyWindow, this);
    addTrackingArea(trackingArea_);
}

ZelBlueButton* ZelBaseCellView::actionButton() {
    if (actionButton_) return actionButton_;
    actionButton_ = new ZelBlueButton(frame());
    actionButton_->setObjectName(QStringLiteral("actionButton"));
    actionButton_->setBackgroundColor(ui::Color::clear());
    actionButton_->setButtonTitle("  ", ui::Color::clear(), ui::Font::system(13));
    actionButton_->setAction([this](ui::View*) { cellClicked(); });
    return actionButton_;
}

void ZelBaseCellView::cellClicked() {
    if (cellAction) {
        // The copy keeps the running function alive if the callback reassigns cellAction.
        const auto action = cellAction;
        action(index);
    }
}

ui::View* ZelBaseCellView::plainRowView() const {
    ui::View* row = superview();
    // typeid on the dereferenced row compares its actual class, so a subclass of TableRowView
    // gives null, where a dynamic_cast would accept it.
    return row && typeid(*row) == typeid(ui::TableRowView) ? row : nullptr;
}

void ZelBaseCellView::mouseEntered(const ui::Event&) {
    ui::View* row = plainRowView();
    if (!row) return;
    row->setBackgroundColor(rgbColor(240, 240, 240));
    if (mouseEnterCallBack) {
        const auto callBack = mouseEnterCallBack;
        callBack(index);
    }
}

void ZelBaseCellView::mouseExited(const ui::Event&) {
    if (ui::View* row = plainRowView()) row->setBackgroundColor(ui::Color::clear());
}

}  // namespace brivano
