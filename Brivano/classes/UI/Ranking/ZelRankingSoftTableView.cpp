// Row count, heights and row views of the keyword table.
#include "Brivano/classes/UI/Ranking/ZelRankingSoftTableView.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingSoftCellView.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelRankingSoftTableView::ZelRankingSoftTableView(ui::Rect frame) : ZelRankingTableContainer(frame) {
    setWantsLayer(true);
    tableView()->addTableColumn("name", kColumnWidth);
    tableView()->setColumnTitle("name", "name");
    scrollView()->setBorderType(0);
    scrollView()->setHasVerticalScroller(true);
    addSubview(scrollView());
    // contentData is still null here, so this first load counts 0 rows; entries need contentData
    // set and then a reload().
    tableView()->reloadData();
}

// Rounds up so that an odd last entry still gets a row: 5 entries give (5 + 2 - 1) / 2 = 3 rows,
// and an empty or absent list gives 1 / 2 = 0.
long ZelRankingSoftTableView::numberOfRowsInTableView(ui::TableView&) {
    const long n = contentData && contentData->list ? long(contentData->list->size()) : 0;
    constexpr long perRow = ZelRankingSoftCellView::kPerRow;
    return (n + perRow - 1) / perRow;
}

double ZelRankingSoftTableView::heightOfRow(ui::TableView&, std::int64_t) { return kRowHeight; }

ui::View* ZelRankingSoftTableView::viewForTableColumn(ui::TableView& table, const std::string&, std::int64_t row) {
    auto* cell = dynamic_cast<ZelRankingSoftCellView*>(table.makeView("name"));
    // A null or differently typed view fails the cast above and leads to a new cell, whose
    // identifier lets makeView find it for reuse.
    if (!cell) {
        cell = new ZelRankingSoftCellView({0, 0, kColumnWidth, kRowHeight});
        cell->setIdentifier("name");
    }
    // A reused cell still carries its previous showing, so the page, the list and the row number
    // are set before freshenData draws from them.
    cell->controller = controller;
    if (contentData && contentData->list) {
        // The whole list, shared with the table's data (aliasing its owner).
        cell->modelArray = std::shared_ptr<const std::vector<rankingContentListItemPtr>>(contentData, &*contentData->list);
        cell->index = long(row);
        cell->freshenData();
    }
    return cell;
}

} // namespace brivano
