// Row count, heights and row views of the poster table.
#include "Brivano/classes/UI/Ranking/ZelRankingMediaTableView.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingMediaCellView.hpp"

#include <algorithm>
#include <utility>

namespace brivano {

namespace ui = platform::ui;

// Cuts a flat list of entries into table rows of posters. The list is read from contentData at
// each call: the row count is derived from its size, and each row view is given its own slice when
// shown. Row views are reused, so whatever depends on the row or the page is set again at each
// showing.
ZelRankingMediaTableView::ZelRankingMediaTableView(ui::Rect frame, ZelRankingServices services)
    : ZelRankingTableContainer(frame), services_(std::move(services)) {
    setWantsLayer(true);
    tableView()->addTableColumn("name", kColumnWidth);
    scrollView()->setBorderType(0);
    scrollView()->setHasVerticalScroller(true);
    addSubview(scrollView());
    tableView()->reloadData();
}

long ZelRankingMediaTableView::numberOfRowsInTableView(ui::TableView&) {
    const long n = contentData && contentData->list ? long(contentData->list->size()) : 0;
    // Rounds up in integer arithmetic: 13 entries give 18 / 6 = 3 rows, 12 give 17 / 6 = 2, and
    // none give 5 / 6 = 0.
    return (n + kPerRow - 1) / kPerRow;
}

double ZelRankingMediaTableView::heightOfRow(ui::TableView&, std::int64_t) { return kRowHeight; }

ui::View* ZelRankingMediaTableView::viewForTableColumn(ui::TableView& table, const std::string&, std::int64_t row) {
    auto* cell = dynamic_cast<ZelRankingMediaCellView*>(table.makeView("name"));
    if (!cell) {
        cell = new ZelRankingMediaCellView({0, 0, kColumnWidth, kRowHeight}, services_);
        // makeView looks row views up by this identifier, so without it the new cell could not be
        // found for reuse.
        cell->setIdentifier("name");
    }
    cell->controller = controller;
    if (contentData && contentData->list) {
        const auto& list = *contentData->list;
        const std::size_t first = std::size_t(row) * kPerRow;
        const std::size_t end = std::min(first + kPerRow, list.size());
        // With 13 entries, row 2 takes 12 up to 13, a single poster. For a row past the end, such
        // as row 3, first is 18 and end 13; the inner min then makes the range empty instead of
        // reversed.
        cell->modelArray = std::vector<rankingContentListItemPtr>(list.begin() + long(std::min(first, end)),
                                                                  list.begin() + long(end));
        cell->freshenData();
    }
    return cell;
}

} // namespace brivano
