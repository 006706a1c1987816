// The web-history page's own parts: texts, the tidied rows and their heights.
#include "Brivano/classes/UI/WebNote/ZelWebHistoryController.hpp"

namespace brivano {

// Supplies the history texts, rows and row heights to the shared page.
ZelWebHistoryController::ZelWebHistoryController()
    : ZelWebNotePage({"浏览历史", 187, "webHistory", "ic_web_noHistory", "您还没有浏览记录快去看看吧!",
                      "确定要删除所有浏览记录吗?"}) {}

void ZelWebHistoryController::reloadData() {
    if (deleteButton()) deleteButton()->setHidden(store().historyCount() == 0);
    tableView()->reloadData();
}

WebEntity ZelWebHistoryController::entryAt(long row) const {
    return row >= 0 ? store().historyAt(std::size_t(row)) : nullptr;
}

// Unlike entryAt, this goes through the tidied list, so cellDayType is current when a row is shown
// or measured.
WebEntity ZelWebHistoryController::shownEntryAt(long row) {
    return row >= 0 ? store().tidiedHistoryAt(std::size_t(row)) : nullptr;
}

// A day title needs 50 points above the 46-point strip; a null entry gets the plain height.
double ZelWebHistoryController::heightOfRow(platform::ui::TableView&, long row) {
    const WebEntity entity = shownEntryAt(row);
    return entity && entity->cellDayType != corbelle::ZelHistroyDayType::none ? 96 : 46;
}

void ZelWebHistoryController::openEntry(const WebEntity& entity) {
    if (historyCellAction) historyCellAction(entity);
}

} // namespace brivano
