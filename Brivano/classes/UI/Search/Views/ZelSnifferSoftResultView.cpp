// The software list: rows, heights, row configuration and unfolding.
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftResultView.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

// Shows software entries in a one-column table and lets single rows unfold to double height. The
// shared entities carry the state: a cell's click comes back as a row number, selectCellView flips
// that entity's flag, and the reload makes the table ask again for heights and cells. Each of
// these steps finds its entity through entityAt, which answers null for a row outside the list, so
// a late or stale row number is harmless to the lookup.
ZelSnifferSoftResultView::ZelSnifferSoftResultView(ui::Rect frame) : ZelBaseTabelView(frame) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    tableView()->addTableColumn(kColumn, frame.width);
    addSubview(scrollView());
    tableView()->reloadData();
}

void ZelSnifferSoftResultView::setDataSoureArray(std::optional<std::vector<ZelSoftEntityRef>> array) {
    dataSoureArray_ = std::move(array);
    tableView()->reloadData();
}

ZelSoftEntityRef ZelSnifferSoftResultView::entityAt(long row) const {
    if (!dataSoureArray_ || row < 0 || std::size_t(row) >= dataSoureArray_->size()) return nullptr;
    return (*dataSoureArray_)[std::size_t(row)];
}

void ZelSnifferSoftResultView::selectCellView(long row) {
    const ZelSoftEntityRef entity = entityAt(row);
    if (!entity) return;
    // The flag has to change before the reload, because heightOfRow reads it while the table lays
    // its rows out anew.
    entity->open = !entity->open;
    tableView()->reloadData();
}

long ZelSnifferSoftResultView::numberOfRowsInTableView(ui::TableView&) {
    return dataSoureArray_ ? long(dataSoureArray_->size()) : 0;
}

double ZelSnifferSoftResultView::heightOfRow(ui::TableView&, std::int64_t row) {
    const ZelSoftEntityRef entity = entityAt(long(row));
    return entity && entity->open ? 2 * ZelSnifferSoftCellView::kRowHeight : ZelSnifferSoftCellView::kRowHeight;
}

ui::View* ZelSnifferSoftResultView::viewForTableColumn(ui::TableView& table, const std::string& column,
                                                      std::int64_t row) {
    auto* cell = dynamic_cast<ZelSnifferSoftCellView*>(table.makeView(column));
    // The cast gives null both when there is no view to reuse and when the view is of another
    // type; either way a new cell is made.
    if (!cell) {
        cell = new ZelSnifferSoftCellView({0, 0, frame().width, ZelSnifferSoftCellView::kRowHeight});
        cell->setIdentifier(column);
    }
    // Set on every call, not just for new cells, since a reused cell still holds the values of the
    // row it showed before.
    cell->index = long(row);
    cell->cellAction = ui::weakly(this, [](ZelSnifferSoftResultView& self, long index) { self.selectCellView(index); });
    cell->downloadAction = downloadAction;
    cell->updateCellView(entityAt(long(row)));
    return cell;
}

} // namespace brivano
