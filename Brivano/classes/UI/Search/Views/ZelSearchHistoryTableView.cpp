/*
 * Lists past searches below a header row, which shifts everything by one: table row r shows entry
 * r - 1. Hovering over a cell selects its row, so pointer and arrow keys share the path through
 * tableViewSelectionDidChange, which marks the row and remembers its entry. Clicks and deletes
 * skip the selection and report straight to the owner's actions.
 */
#include "Brivano/classes/UI/Search/Views/ZelSearchHistoryTableView.hpp"

#include "ui/Weakly.hpp"

#include <algorithm>

namespace brivano {

namespace ui = platform::ui;

ZelSearchHistoryTableView::ZelSearchHistoryTableView(ui::Rect frame) : ZelSearchDropDown(frame, kColumn) {
    // Done here and not in the base constructor, where calls to the row methods would not yet
    // reach this class's overrides.
    tableView()->reloadData();
}

void ZelSearchHistoryTableView::reloadTable() {
    const std::size_t n = entryCount();
    // One entry gives 76 and ten give exactly 382; eleven would need 416, so from there on the cap
    // holds and the list scrolls.
    if (n > 0)
        setHeightKeepingTop(std::min(34.0 * double(n) + 42, kMaxHeight));
    else
        setHidden(true);
    tableView()->reloadData();
}

ZelSearchHistoryHeaderCellView* ZelSearchHistoryTableView::clearHeaderView() {
    auto* header = new ZelSearchHistoryHeaderCellView({0, 0, frame().width, kHeaderHeight});
    header->deleteAllAction = ui::weakly(this, [](ZelSearchHistoryTableView& self) {
        if (self.deleteAllAction) {
            const auto action = self.deleteAllAction;
            action();
        }
    });
    return header;
}

long ZelSearchHistoryTableView::numberOfRowsInTableView(ui::TableView&) { return long(entryCount()) + 1; }

double ZelSearchHistoryTableView::heightOfRow(ui::TableView&, std::int64_t row) {
    return row == 0 ? kHeaderHeight : kEntryRowHeight;
}

ui::View* ZelSearchHistoryTableView::viewForTableColumn(ui::TableView& table, const std::string& column, std::int64_t row) {
    if (row == 0) return clearHeaderView();
    ZelSearchMindCellView* cell = entryCell(table, column);
    cell->isHistroy = true;
    cell->index = long(row) - 1;
    cell->deleteAction = ui::weakly(this, [](ZelSearchHistoryTableView& self, long index) {
        if (self.deleteAction) {
            const auto action = self.deleteAction;
            action(index);
        }
    });
    cell->mouseEnterCallBack =
        ui::weakly(this, [](ZelSearchHistoryTableView& self, long index) { self.tableView()->selectRow(index + 1); });
    cell->cellAction = ui::weakly(this, [](ZelSearchHistoryTableView& self, long index) {
        // The index dates from when the cell was filled, so it is checked against the present
        // list.
        if (!self.selectedCellAction || index < 0 || std::size_t(index) >= self.entryCount()) return;
        const auto action = self.selectedCellAction;
        action((*self.dataSourceArray_)[std::size_t(index)]);
    });
    if (std::size_t(row) - 1 < entryCount()) cell->updateCellViewData((*dataSourceArray_)[std::size_t(row) - 1]);
    return cell;
}

void ZelSearchHistoryTableView::tableViewSelectionDidChange() {
    const long row = tableView()->selectedRow();
    // The list may have shrunk since the row was marked: with 3 entries the rows are 0 to 3, and a
    // lastRow of 5 is skipped.
    if (lastRow != -1 && std::size_t(lastRow) < entryCount() + 1) clearLastRow();
    if (row < 0) {
        // No row: the grey goes, currentEntity stays.
        lastRow = -1;
        return;
    }
    if (row == 0) return;
    markRow(row);
    // currentEntity is a copy, so it outlives a reload of the list.
    if (std::size_t(row) - 1 < entryCount()) currentEntity = (*dataSourceArray_)[std::size_t(row) - 1];
}

}  // namespace brivano
