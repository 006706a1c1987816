// The play list manager: the play list's operations over the shared path-keyed core.
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"

namespace corbelle {

ZelPlayListManager::ZelPlayListManager(KXDataBase& store, platform::MainQueue& mainQueue)
    : PathKeyedStoreList(store, mainQueue, "play list") {}

// The base class runs this query and later replaces the entries with its rows, so additions made
// before that replacement are not merged in.
void ZelPlayListManager::loadAllPlayList() { load(&KXDataBase::queryPLayList); }

bool ZelPlayListManager::isExsitPlayList(std::string_view fullPath) const { return find(fullPath).has_value(); }

void ZelPlayListManager::addPlayList(std::string_view fullPath, std::string_view path, std::string_view name,
                                     std::string_view fileId, std::string_view playUrl, std::string_view size,
                                     std::string_view infohash, std::string_view insertDate,
                                     std::string_view insertTime) {
    // Gives append() what it requires, that no entry matches the path yet.
    if (isExsitPlayList(fullPath)) return;
    ZelPlayListModel entry = newEntry(fullPath, path, name, fileId);
    entry.playUrl = std::string(playUrl);
    entry.size = std::string(size);
    entry.infoHash = std::string(infohash);
    entry.insert_date = std::string(insertDate);
    entry.insert_time = std::string(insertTime);
    // The write dereferences all nine fields without a check. newEntry() sets four and the lines
    // above the other five; a field added to the insert must be set here too.
    append(std::move(entry), [](KXDataBase& store, const ZelPlayListModel& e) {
        store.addPlayList(*e.full_path, *e.save_path, *e.file_name, *e.file_Id, *e.playUrl, *e.size, *e.infoHash,
                          *e.insert_date, *e.insert_time);
    });
}

void ZelPlayListManager::deletePlayList(std::string_view fullPath) {
    const auto index = find(fullPath);
    if (!index) return;
    // The table holds the entry's path as it was added; a canonically equivalent text
    // spelled differently would match no row there.
    std::string stored = std::move(*removeAt(*index).full_path);
    // The write runs later on another thread, so it owns its copy of the path instead of keeping
    // the caller's view.
    queueWrite([path = std::move(stored)](KXDataBase& store) { store.deletePlayList(path); });
}

void ZelPlayListManager::clearPlayList() {
    // Adds queued earlier reach the table before the clearing and go with it; an add made after
    // this call is written behind it and stays.
    clearEntries();
    queueWrite([](KXDataBase& store) { store.clearPlayList(); });
}

} // namespace corbelle
