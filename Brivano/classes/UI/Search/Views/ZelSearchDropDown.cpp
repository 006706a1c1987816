/*
 * Holds the entries, the row marking and the cell reuse that the suggestion and history lists have
 * in common. New entries go through setDataSourceArray to the subclass's reloadTable, which
 * decides height and visibility; the end of a window resize bypasses that and only redraws the
 * table.
 */
#include "Brivano/classes/UI/Search/Views/ZelSearchDropDown.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelSearchDropDown::ZelSearchDropDown(ui::Rect frame, const std::string& columnIdentifier) : ZelBaseTabelView(frame) {
    setAlphaValue(0.96);
    setWantsLayer(true);
    // A white table, as the platform's tables draw by default: the rows (transparent
    // cells) cover what lies under the drop-down (the hot words, their posters).
    setBackgroundColor(ui::Color::white());
    setBorder(1, borderColor());
    tableView()->setIntercellSpacing(kRowSpacing);
    tableView()->addTableColumn(columnIdentifier, frame.width);
    addSubview(scrollView());
    resizeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kSearchWindowDidEndResizeNoti,
        ui::weakly(this, [](ZelSearchDropDown& self, const platform::Notification&) { self.windowDidEndResize(); }));
}

// The token must be given back here, or the notification centre would keep an observer for a view
// that is gone.
ZelSearchDropDown::~ZelSearchDropDown() { platform::NotificationCenter::defaultCenter().removeObserver(resizeObserver_); }

void ZelSearchDropDown::setDataSourceArray(std::optional<std::vector<corbelle::ZelSearchMindEntity>> entries) {
    dataSourceArray_ = std::move(entries);
    reloadTable();
}

void ZelSearchDropDown::windowDidEndResize() { tableView()->reloadData(); }

void ZelSearchDropDown::setHeightKeepingTop(double h) {
    const ui::Rect f = frame();
    // The top edge is maxY, so the origin moves instead: y 100 and height 200 put the top at 300,
    // and a new height of 76 gives y 224.
    setFrame({f.x, f.maxY() - h, f.width, h});
}

void ZelSearchDropDown::clearLastRow() {
    if (lastRow == -1) return;
    // lastRow itself is left unchanged; the caller resets it or marks another row.
    if (ui::View* row = tableView()->rowViewAtRow(lastRow)) row->setBackgroundColor(ui::Color::clear());
}

void ZelSearchDropDown::markRow(long row) {
    if (ui::View* rowView = tableView()->rowViewAtRow(row)) rowView->setBackgroundColor(rgbColor(240, 240, 240));
    lastRow = row;
}

ZelSearchMindCellView* ZelSearchDropDown::entryCell(ui::TableView& table, const std::string& column) {
    // A reused cell still carries the index and callbacks of its former row, so the caller must
    // set them all again.
    if (auto* reused = dynamic_cast<ZelSearchMindCellView*>(table.makeView(column))) return reused;
    auto* cell = new ZelSearchMindCellView({0, 0, frame().width, kEntryRowHeight});
    cell->setIdentifier(column);
    return cell;
}

}  // namespace brivano
