// The play history manager: watch positions over the shared path-keyed core.
#include "Corbelle/store/ZelPlayHistoryManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"

namespace corbelle {

ZelPlayHistoryManager::ZelPlayHistoryManager(KXDataBase& store, platform::MainQueue& mainQueue)
    : PathKeyedStoreList(store, mainQueue, "play history") {}

void ZelPlayHistoryManager::loadAllPlayHistory() { load(&KXDataBase::queryPLayHistory); }

bool ZelPlayHistoryManager::isExsitPlayHistory(std::string_view fullPath) const {
    return find(fullPath).has_value();
}

void ZelPlayHistoryManager::addPlayHistory(std::string_view fullPath, std::string_view path, std::string_view name,
                                           std::string_view fileId, std::string_view POSITION_TIME) {
    if (isExsitPlayHistory(fullPath)) return;
    ZelPlayHistoryModel entry = newEntry(fullPath, path, name, fileId);
    entry.position_time = std::string(POSITION_TIME);
    append(std::move(entry), [](KXDataBase& store, const ZelPlayHistoryModel& e) {
        store.addPlayHistory(*e.full_path, *e.save_path, *e.file_name, *e.file_Id, *e.position_time);
    });
}

std::string ZelPlayHistoryManager::queryPositonTime(std::string_view fullPath) const {
    const auto index = find(fullPath);
    if (!index) return "0";
    const auto& position = entries()[*index].position_time;
    return position ? *position : std::string("0");
}

void ZelPlayHistoryManager::updatePositonTime(std::string_view fullPath, std::string_view postionTime) {
    if (entries().empty()) return;
    // A matching entry is updated in the table under the path it was stored with, which
    // may be spelled differently from a canonically equivalent argument.
    std::string storePath(fullPath);
    if (const auto index = find(fullPath)) {
        auto& entry = entryAt(*index);
        entry.position_time = std::string(postionTime);
        storePath = *entry.full_path;
    }
    queueWrite([path = std::move(storePath), position = std::string(postionTime)](KXDataBase& store) {
        store.updatePositonTime(path, position);
    });
}

} // namespace corbelle
