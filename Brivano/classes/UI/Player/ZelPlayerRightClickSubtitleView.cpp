// The right-click menu's backdrop and its subtitle submenu.
#include "Brivano/classes/UI/Player/ZelPlayerRightClickSubtitleView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

using namespace platform::ui;
using brivano::rgbColor;

// Places a subtitle list and a strip beside the right-click menu. The list's constructor sets up a
// one-column table in a scroll view, and a selected row's index goes to `chooseRow`.
// `createSubtitleView` needs `x`, `y` and `sizeX` set beforehand, since an unset one counts as 0,
// and it copies the subtitle panel's state into the list before reloading it.
ZelPlayerRightClickSubtitleView::ZelPlayerRightClickSubtitleView(Rect frame) : ZelBaseTabelView(frame) {
    setWantsLayer(true);
    TableView* table = tableView();
    table->addTableColumn("name", kWidth);
    table->setColumnTitle("name", "name");
    table->setWantsLayer(true);
    table->setBackgroundColor(rgbColor(34, 34, 34));
    ScrollView* scroll = scrollView();
    scroll->setWantsLayer(true);
    scroll->setBackgroundColor(rgbColor(34, 34, 34));
    scroll->setBorderType(0);
    addSubview(scroll);
    table->reloadData();
}

void ZelPlayerRightClickSubtitleView::tableViewSelectionDidChange() { chooseRow(tableView()->selectedRow()); }

void ZelPlayerRightClickBackgroundView::createSubtitleView() {
    const double menuX = x.value_or(0), menuY = y.value_or(0), width = sizeX.value_or(0);
    // With the menu at 500 in a view 900 wide, 268 points remain on the right and the submenu
    // starts at 632. In a view 800 wide only 168 remain, fewer than 180, so it starts at 320.
    const double h = width - (menuX + kMenuWidth) >= ZelPlayerSubtitleRows::kWidth ? menuX + kMenuWidth
                                                                                    : menuX - ZelPlayerSubtitleRows::kWidth;
    const double total = kStripHeight + ZelPlayerRightClickSubtitleView::kHeight;
    // The offsets add up to 84. A menu at y 300 gives top 384 and, less the total of 232, bottom
    // 152; at y 100 the top would be 184, so the bottom becomes 0 and the submenu reaches up to
    // 232.
    const double top = menuY + 190 - 7 - 3 * 44 + 33;
    const double bottom = total < top ? top - total : 0;

    auto* header = new View({h, bottom + ZelPlayerRightClickSubtitleView::kHeight, ZelPlayerSubtitleRows::kWidth,
                             kStripHeight});
    header->setObjectName("rightClickSubtitleHeaderView");
    header->setWantsLayer(true);
    header->setBackgroundColor(rgbColor(34, 34, 34));
    header->setHidden(true);
    addSubview(header);
    rightClickSubtitleHeaderView = header;

    auto* list = new ZelPlayerRightClickSubtitleView(
        {h, bottom, ZelPlayerSubtitleRows::kWidth, ZelPlayerRightClickSubtitleView::kHeight});
    list->setObjectName("rightClickSubtitleTableView");
    // Locked once and held, so the controller stays alive through the copying and both reloads.
    auto c = controller.lock();
    if (c) {
        list->delegateDelegate = c;
        list->controller = c;
        list->player = c->currentPlayer();
        if (ZelPlayerSubtitleTableView* panel = c->subtitlePanel()) {
            // The copy has to precede `list->reload()`, or the rows would be loaded without the
            // panel's list and selection.
            list->subtitleList = panel->subtitleList;
            list->currentSelectRow = panel->currentSelectRow;
            list->needShowHand = panel->needShowHand;
            list->handRow = panel->handRow;
            list->markFollowsPlayer = panel->markFollowsPlayer;
        }
    }
    list->setHidden(true);
    addSubview(list);
    rightClickSubtitleTableView = list;

    list->reload();
    if (ZelPlayerSubtitleTableView* panel = c ? c->subtitlePanel() : nullptr) panel->reload();
}

void ZelPlayerRightClickBackgroundView::mouseDown(const Event&) {
    if (auto d = delegateDelegate.lock()) d->cancelRightClickView();
}
