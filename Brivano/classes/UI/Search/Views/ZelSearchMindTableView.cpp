/*
 * Fills the suggestion drop-down's table from dataSourceArray_ and keeps selectEntity in step with
 * the row in use. A reload starts from the first entry; after that, a pointer entering a row
 * selects it, and the table's selection change marks that row and copies its entry. A click stores
 * the entry again before it runs selectedCellAction, so the action can read selectEntity.
 */
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"

#include "ui/Weakly.hpp"

#include <algorithm>

namespace brivano {

namespace ui = platform::ui;

ZelSearchMindTableView::ZelSearchMindTableView(ui::Rect frame) : ZelSearchDropDown(frame, kColumn) {
    tableView()->reloadData();
    scrollView()->setHasVerticalScroller(true);
    scrollView()->setAutohidesScrollers(true);
}

void ZelSearchMindTableView::reloadTable() {
    const std::size_t n = entryCount();
    if (n > 0) {
        selectEntity = dataSourceArray_->front();
        // Three entries give 34 * 3 + 2 = 104; ten give exactly 342, and from eleven on the cap
        // holds and the rest scrolls.
        setHeightKeepingTop(std::min(34.0 * double(n) + 2, kMaxHeight));
    }
    if (tableView()->numberOfRows() > 0) tableView()->scrollRowToVisible(0);
    tableView()->reloadData();
}

long ZelSearchMindTableView::numberOfRowsInTableView(ui::TableView&) { return long(entryCount()); }

double ZelSearchMindTableView::heightOfRow(ui::TableView&, std::int64_t) { return kEntryRowHeight; }

ui::View* ZelSearchMindTableView::viewForTableColumn(ui::TableView& table, const std::string& column, std::int64_t row) {
    ZelSearchMindCellView* cell = entryCell(table, column);
    cell->index = long(row);
    cell->isHistroy = false;
    cell->deleteAction = nullptr;
    cell->mouseEnterCallBack =
        ui::weakly(this, [](ZelSearchMindTableView& self, long index) { self.tableView()->selectRow(index); });
    cell->cellAction = ui::weakly(this, [](ZelSearchMindTableView& self, long index) {
        // The index is checked at click time, because the list may have been replaced since the
        // cell was filled.
        if (index >= 0 && std::size_t(index) < self.entryCount())
            self.selectEntity = (*self.dataSourceArray_)[std::size_t(index)];
        if (self.selectedCellAction) {
            // Runs a copy, so the callable survives even if the action replaces
            // selectedCellAction.
            const auto action = self.selectedCellAction;
            action();
        }
    });
    if (std::size_t(row) < entryCount()) cell->updateCellViewData((*dataSourceArray_)[std::size_t(row)]);
    return cell;
}

void ZelSearchMindTableView::tableViewSelectionDidChange() {
    const long row = tableView()->selectedRow();
    // Comes before the early return, so the old mark also goes when nothing is selected.
    clearLastRow();
    if (row < 0) {
        // No row: the grey goes, selectEntity stays for return.
        lastRow = -1;
        return;
    }
    markRow(row);
    if (std::size_t(row) < entryCount()) selectEntity = (*dataSourceArray_)[std::size_t(row)];
}

}  // namespace brivano
