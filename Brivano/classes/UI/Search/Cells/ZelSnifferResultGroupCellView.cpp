// The opened site: the inner table, its rows and the two actions up to the list.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultGroupCellView.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferMoreCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

// scrollView() builds the table as its document view, so both exist before the column is added.
ZelSnifferResultGroupCellView::ZelSnifferResultGroupCellView(ui::Rect frame) : View(frame) {
    scrollView()->setBorderType(0);
    tableView()->addTableColumn(kColumn, frame.width);
    addSubview(scrollView());
}

ui::TableView* ZelSnifferResultGroupCellView::tableView() {
    if (tableView_) return tableView_;
    auto* table = new ui::TableView(bounds());
    table->setObjectName(QStringLiteral("tableView"));
    table->setAutoresizesSubviews(true);
    table->setGridStyleMask(0);
    table->setHeaderView(nullptr);
    table->setSelectionHighlightStyle(ui::TableView::Highlight::None);
    // The table asks this cell for its rows, heights and views, so they follow dataSoureArray_ and
    // isNeedOpen as they are when it asks.
    table->setDataSource({[this](ui::TableView& t) { return numberOfRowsInTableView(t); },
                          [this](ui::TableView& t, const std::string& column, long row) {
                              return viewForTableColumn(t, column, row);
                          }});
    table->setDelegate({[this](ui::TableView& t, long row) { return heightOfRow(t, row); },
                        [this](ui::TableView&) { tableViewSelectionDidChange(); },
                        {}});
    tableView_ = table;
    return table;
}

ZelScrollView* ZelSnifferResultGroupCellView::scrollView() {
    if (scrollView_) return scrollView_;
    auto* scroll = new ZelScrollView(bounds());
    scroll->setObjectName(QStringLiteral("scrollView"));
    scroll->setHasVerticalScroller(false);
    scroll->setHasHorizontalScroller(false);
    scroll->setAutohidesScrollers(true);
    scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
    scroll->setDocumentView(tableView());
    pinToEdges(scroll, this);
    scrollView_ = scroll;
    return scroll;
}

// Set isNeedOpen before the sources: the reload reads it to count the rows, and writing the flag
// alone reloads nothing.
void ZelSnifferResultGroupCellView::setDataSoureArray(std::optional<std::vector<ZelSearchMediaEntityRef>> sources) {
    dataSoureArray_ = std::move(sources);
    tableView()->reloadData();
}

// Three sources with isNeedOpen give 4 rows: 0 to 2 are sources and 3 is the "显示更多" row. Without
// sources there are no rows at all, even when isNeedOpen is set.
long ZelSnifferResultGroupCellView::numberOfRowsInTableView(ui::TableView&) {
    const std::size_t n = sourceCount();
    if (n == 0) return 0;
    return long(n) + (isNeedOpen ? 1 : 0);
}

double ZelSnifferResultGroupCellView::heightOfRow(ui::TableView&, long row) {
    return isMoreRow(row) ? kMoreRowHeight : kSourceRowHeight;
}

ui::View* ZelSnifferResultGroupCellView::viewForTableColumn(ui::TableView& table, const std::string& column, long row) {
    const double width = frame().width;
    if (isMoreRow(row)) {
        auto* more = new ZelSnifferMoreCellView({0, 0, width, kMoreRowHeight});
        more->moreAction = ui::weakly(this, [](ZelSnifferResultGroupCellView& self) {
            if (!self.moreAction) return;
            // Cleared before the call, so a reload made by the action already counts the rows
            // without "显示更多". When no action is set, the return above leaves the flag as it was.
            self.isNeedOpen = false;
            const auto action = self.moreAction;
            action(self.index);
        });
        return more;
    }
    // makeView may give back a cell used for another row, so the index, the action and the text
    // are set again below for new and reused cells alike.
    auto* cell = dynamic_cast<ZelSnifferResultDetailCellView*>(table.makeView(column));
    if (!cell) {
        cell = new ZelSnifferResultDetailCellView({0, 0, width, kSourceRowHeight});
        cell->setIdentifier(column);
    }
    // With three sources the last one is row 2, since 2 + 1 = 3.
    if (!isNeedOpen && row >= 0 && std::size_t(row) + 1 == sourceCount()) cell->setIsNeedLine(true);
    cell->index = row;
    // The button hands over only a row number, which is looked up at click time. The sources may
    // have been replaced since the cell was configured, hence the range check.
    cell->downloadAction = ui::weakly(this, [](ZelSnifferResultGroupCellView& self, long at) {
        if (!self.downloadAction || !self.dataSoureArray_) return;
        if (at < 0 || std::size_t(at) >= self.dataSoureArray_->size()) return;
        // A copy of the shared pointer, so the entity outlives the call even if the action
        // replaces the sources.
        const ZelSearchMediaEntityRef source = (*self.dataSoureArray_)[std::size_t(at)];
        const auto action = self.downloadAction;
        action(source);
    });
    if (row >= 0 && std::size_t(row) < sourceCount()) {
        // A null entry is skipped and leaves the cell's title untouched.
        if (const auto& source = (*dataSoureArray_)[std::size_t(row)]) cell->updateCellView(*source);
    }
    return cell;
}

}  // namespace brivano
