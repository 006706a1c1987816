// The player's play-list table.
#include "Brivano/classes/UI/Player/ZelPlayListTableView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Player/ZelPlatListTableCell.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerNames.hpp"

#include "Corbelle/store/ZelPlayListManager.hpp"

#include "base/MainQueue.hpp"

using namespace platform::ui;

// The table starts without rows: datasource stays empty until reload is called. From then on
// reloadData asks the callbacks set here for the row count and the cells.
ZelPlayListTableView::ZelPlayListTableView(Rect frame, std::function<void(const BaseItemRef&)> openPlayerWindow)
    : TableView(frame), openPlayerWindow_(std::move(openPlayerWindow)) {
    setAutoresizesSubviews(true);
    setGridStyleMask(0);
    setSelectionHighlightStyle(Highlight::None);
    setWantsLayer(true);
    setBackgroundColor(brivano::rgbColor(34, 34, 34));
    addTableColumn("name", 250);
    setColumnTitle("name", "name");
    setDataSource({weakly(this, [](ZelPlayListTableView& t, TableView&) { return t.numberOfRowsInTableView(); }),
                   weakly(this, [](ZelPlayListTableView& t, TableView&, const std::string& column, long row) {
                       return t.viewForTableColumn(column, row);
                   })});
    // The fixed 30 must match the cell height used in viewForTableColumn and the value of
    // heightOfRow. It needs no table, so it is not wrapped in weakly.
    setDelegate({[](TableView&, long) -> double { return 30; },
                 weakly(this, [](ZelPlayListTableView& t, TableView&) { t.tableViewSelectionDidChange(); }), {}});
    setHeaderView(nullptr);
    // Wrapped once here, so a posting thread merely copies the callable; it runs, and touches the
    // table, on the main queue.
    auto refresh = weakly(this, [](ZelPlayListTableView& t) { t.refreshTableView(); });
    refreshObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        REFRESHHISTORYPLAYLISTNOTIFICATION, [refresh](const platform::Notification&) {
            // Any thread: the reload itself runs on the main queue.
            platform::mainQueue().async(refresh);
        });
}

// The observer goes first so that no new refresh is queued, then endLifetime disarms one already
// waiting. Clearing both callback sets leaves the base destructor nothing that leads back to
// members already destroyed.
ZelPlayListTableView::~ZelPlayListTableView() {
    platform::NotificationCenter::defaultCenter().removeObserver(refreshObserver_);
    endLifetime();
    setDataSource({});
    setDelegate({});
}

void ZelPlayListTableView::refreshTableView() { reload(); }

void ZelPlayListTableView::reload() {
    const auto& list = corbelle::ZelPlayListManager::shareInstance()->playListArray();
    datasource.clear();
    datasource.reserve(list.size());
    for (const auto& model : list) {
        BaseItemRef item = brivano::playItemOf(model);
        // The size before the push is the index this item will get: with two items stored, the
        // third gets row 2. Items are rebuilt on each reload, so the current one is recognised by
        // its path.
        if (currentPlay && currentPlay->full_path == item->full_path) currentRow = int(datasource.size());
        datasource.push_back(std::move(item));
    }
    reloadData();
}

View* ZelPlayListTableView::viewForTableColumn(const std::string& column, long row) {
    if (row < 0 || row >= long(datasource.size())) return nullptr;
    // Reuse works through the identifier: a new cell is given the column's name, the same key
    // makeView is asked for here.
    auto* cell = dynamic_cast<ZelPlatListTableCell*>(makeView(column));
    if (!cell) {
        cell = new ZelPlatListTableCell({0, 0, 250, 30});
        cell->setIdentifier(column);
        // The table owns its rows, reused ones too: the row never outlives it.
        cell->reloadTable = [this] { reload(); };
    }
    const BaseItemRef& item = datasource[std::size_t(row)];
    const bool current = currentPlay && item && currentPlay->full_path == item->full_path;
    cell->configure(item, current);
    if (current) currentRow = int(row);
    return cell;
}

// Turns a selection into a choice: statuses 1 and 3 play, 2 flashes the mark and reports the
// error.
void ZelPlayListTableView::tableViewSelectionDidChange() {
    const long row = selectedRow();
    // Should deselectAll below report a change itself, the nested call finds no row and ends here.
    if (row < 0 || row >= long(datasource.size())) return;
    // Copies the shared pointer on purpose: opening the player can lead to reload, which clears
    // datasource and would leave a reference dangling.
    const BaseItemRef item = datasource[std::size_t(row)];
    // The choice is taken now: without a selection left behind, the same row can be
    // chosen again once the player has moved on.
    deselectAll();
    if (!item) return;
    if (item->status == 1 || item->status == 3) {
        // Set before the player opens, so that a reload during its start already finds the new
        // current row.
        currentPlay = item;
        currentRow = int(row);
        if (openPlayerWindow_) openPlayerWindow_(item);
        reloadData();
    } else if (item->status == 2) {
        // The map value must be a BaseItemRef, the exact type clickedCell casts it to; the cells
        // read the item from there.
        platform::NotificationCenter::defaultCenter().post(ZelPlayListTableViewShixiaoClicked, item.get(),
                                                           {{"object", item}});
        if (auto player = controller.lock()) player->showClickErrorView();
    }
}

// The first press has already cleared the selection, so passing on the second would select the row
// again and start the file twice.
void ZelPlayListTableView::mouseDown(const Event& e) {
    // The second press of a double click is the same choice, not another one.
    if (e.clickCount > 1) return;
    TableView::mouseDown(e);
}

// The base table does not get the key here, so an arrow cannot move the selection, which would
// count as choosing a row.
void ZelPlayListTableView::keyDown(const Event& e) {
    if (auto player = controller.lock()) player->keyDown(e);
}
