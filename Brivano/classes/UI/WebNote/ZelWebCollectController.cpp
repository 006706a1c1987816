// The bookmarks page's own parts: texts, rows and the deletion notices.
#include "Brivano/classes/UI/WebNote/ZelWebCollectController.hpp"

#include "base/NotificationCenter.hpp"

namespace brivano {

// Supplies the bookmark texts and rows to the shared page, and posts a notice after deletions.
ZelWebCollectController::ZelWebCollectController()
    : ZelWebNotePage({"收藏夹", 170, "webCollect", "ic_web_noCollect", "您还没有收藏历史快去收藏吧!",
                      "确定要清空收藏夹吗?"}) {}

void ZelWebCollectController::reloadData() { tableView()->reloadData(); }

// A negative row is caught before the cast, which would turn it into a huge index.
WebEntity ZelWebCollectController::entryAt(long row) const {
    return row >= 0 ? store().collectAt(std::size_t(row)) : nullptr;
}

void ZelWebCollectController::openEntry(const WebEntity& entity) {
    if (collectCellAction) collectCellAction(entity);
}

// The entry travels twice: as a raw pointer for the notice's object and as a WebEntity in the user
// info.
void ZelWebCollectController::entryDeleted(const WebEntity& entity) {
    platform::UserInfo info;
    info["object"] = entity;
    platform::NotificationCenter::defaultCenter().post(TIKO_DELETECOLLECT, entity.get(), std::move(info));
}

void ZelWebCollectController::allEntriesDeleted() {
    platform::NotificationCenter::defaultCenter().post(TIKO_DELETECOLLECT, nullptr);
}

} // namespace brivano
