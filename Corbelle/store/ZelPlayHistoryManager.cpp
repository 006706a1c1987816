// The play history manager: in-memory positions, path matching and queued store writes.
#include "Corbelle/store/ZelPlayHistoryManager.hpp"

#include "Corbelle/store/CanonicalPathKey.hpp"
#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"

namespace corbelle {

std::shared_ptr<ZelPlayHistoryManager> ZelPlayHistoryManager::shareInstance() {
    static const auto* instance =
        new std::shared_ptr<ZelPlayHistoryManager>(create(KXDataBase::shareInstance(), platform::mainQueue()));
    return *instance;
}

std::shared_ptr<ZelPlayHistoryManager> ZelPlayHistoryManager::create(KXDataBase& store,
                                                                     platform::MainQueue& mainQueue) {
    return std::shared_ptr<ZelPlayHistoryManager>(new ZelPlayHistoryManager(store, mainQueue));
}

ZelPlayHistoryManager::ZelPlayHistoryManager(KXDataBase& store, platform::MainQueue& mainQueue)
    : store_(store), mainQueue_(mainQueue) {}

void ZelPlayHistoryManager::setPlayHistoryArray(std::vector<ZelPlayHistoryModel> array) {
    playHistoryArray_ = std::move(array);
    renewKeys();
}

void ZelPlayHistoryManager::renewKeys() {
    keys_.clear();
    keys_.reserve(playHistoryArray_.size());
    for (const auto& entry : playHistoryArray_)
        keys_.push_back(entry.full_path ? std::optional<std::string>(canonicalPathKey(*entry.full_path))
                                        : std::nullopt);
}

std::optional<std::size_t> ZelPlayHistoryManager::find(std::string_view fullPath) const {
    if (playHistoryArray_.empty()) return std::nullopt;
    const std::string key = canonicalPathKey(fullPath);
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] && *keys_[i] == key) return i;
    return std::nullopt;
}

void ZelPlayHistoryManager::loadAllPlayHistory() {
    std::weak_ptr<ZelPlayHistoryManager> weak = weak_from_this();
    platform::MainQueue* main = &mainQueue_;
    KXDataBase* store = &store_;
    writes_.sync([&] {
        store->queryPLayHistory([weak, main](std::vector<ZelPlayHistoryModel> rows) {
            main->async([weak, rows = std::move(rows)]() mutable {
                if (auto self = weak.lock()) self->setPlayHistoryArray(std::move(rows));
            });
        });
    });
}

bool ZelPlayHistoryManager::isExsitPlayHistory(std::string_view fullPath) const {
    return find(fullPath).has_value();
}

void ZelPlayHistoryManager::addPlayHistory(std::string_view fullPath, std::string_view path, std::string_view name,
                                           std::string_view fileId, std::string_view POSITION_TIME) {
    if (isExsitPlayHistory(fullPath)) return;
    ZelPlayHistoryModel entry;
    entry.full_path = std::string(fullPath);
    entry.save_path = std::string(path);
    entry.file_name = std::string(name);
    entry.file_Id = std::string(fileId);
    entry.position_time = std::string(POSITION_TIME);
    keys_.push_back(canonicalPathKey(fullPath));
    playHistoryArray_.push_back(entry);

    KXDataBase* store = &store_;
    writes_.async([store, e = std::move(entry)] {
        store->addPlayHistory(*e.full_path, *e.save_path, *e.file_name, *e.file_Id, *e.position_time);
    });
}

std::string ZelPlayHistoryManager::queryPositonTime(std::string_view fullPath) const {
    const auto index = find(fullPath);
    if (!index) return "0";
    const auto& position = playHistoryArray_[*index].position_time;
    return position ? *position : std::string("0");
}

void ZelPlayHistoryManager::updatePositonTime(std::string_view fullPath, std::string_view postionTime) {
    if (playHistoryArray_.empty()) return;
    // A matching entry is updated in the table under the path it was stored with, which
    // may be spelled differently from a canonically equivalent argument.
    std::string storePath(fullPath);
    if (const auto index = find(fullPath)) {
        auto& entry = playHistoryArray_[*index];
        entry.position_time = std::string(postionTime);
        storePath = *entry.full_path;
    }
    KXDataBase* store = &store_;
    writes_.async([store, path = std::move(storePath), position = std::string(postionTime)] {
        store->updatePositonTime(path, position);
    });
}

void ZelPlayHistoryManager::waitForStoreWrites() {
    writes_.sync([] {});
}

} // namespace corbelle
