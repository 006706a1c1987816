// The sniffed-resource list: its column, rows and the download hand-over.
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultDetailView.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelSnifferResultDetailView::ZelSnifferResultDetailView(ui::Rect frame) : ZelBaseTabelView(frame) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    // The column comes before the reload; its identifier is handed back to viewForTableColumn and
    // serves as the reuse key there.
    tableView()->addTableColumn(kColumn, frame.width);
    addSubview(scrollView());
    tableView()->reloadData();
}

void ZelSnifferResultDetailView::setDataSoureArray(std::optional<std::vector<ZelWebSnifferEntityRef>> resources) {
    // The new list is stored before the reload, because the table's row count and cells are read
    // from it.
    dataSoureArray_ = std::move(resources);
    tableView()->reloadData();
}

long ZelSnifferResultDetailView::numberOfRowsInTableView(ui::TableView&) {
    // A list that was never set and an empty one both give no rows.
    return dataSoureArray_ ? long(dataSoureArray_->size()) : 0;
}

double ZelSnifferResultDetailView::heightOfRow(ui::TableView&, std::int64_t) { return kRowHeight; }

ui::View* ZelSnifferResultDetailView::viewForTableColumn(ui::TableView& table, const std::string& column,
                                                         std::int64_t row) {
    // A null result, or a view of another class, leads to a new cell; the identifier set on it
    // lets makeView find it for later rows.
    auto* cell = dynamic_cast<ZelSnifferResultDetailCellView*>(table.makeView(column));
    if (!cell) {
        cell = new ZelSnifferResultDetailCellView({0, 0, frame().width, kRowHeight});
        cell->setIdentifier(column);
    }
    if (dataSoureArray_ && row >= 0 && std::size_t(row) < dataSoureArray_->size()) {
        if (const auto& entity = (*dataSoureArray_)[std::size_t(row)]) cell->updateCellViewWithSnifferWeb(*entity);
    }
    // Set on each call, as a reused cell still carries the index of the row it showed before.
    cell->index = long(row);
    cell->downloadAction = ui::weakly(this, [](ZelSnifferResultDetailView& self, long at) {
        // The row is looked up when the click comes, so an index beyond a list that has since
        // become shorter is dropped.
        if (!self.dataSoureArray_ || at < 0 || std::size_t(at) >= self.dataSoureArray_->size()) return;
        // Copying the shared pointer keeps the entity alive even if the delegate replaces the list
        // during the call.
        const ZelWebSnifferEntityRef entity = (*self.dataSoureArray_)[std::size_t(at)];
        // The lock holds the delegate for the length of the call; if it is already gone, the click
        // does nothing.
        if (const auto receiver = self.delegate.lock()) receiver->webSnifferDownloadButtonDidSelected(entity);
    });
    return cell;
}

}  // namespace brivano
