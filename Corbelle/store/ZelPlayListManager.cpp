// The play list manager: in-memory list, path matching and queued store writes.
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "Corbelle/store/CanonicalPathKey.hpp"
#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"

namespace corbelle {

std::shared_ptr<ZelPlayListManager> ZelPlayListManager::shareInstance() {
    static const auto* instance =
        new std::shared_ptr<ZelPlayListManager>(create(KXDataBase::shareInstance(), platform::mainQueue()));
    return *instance;
}

std::shared_ptr<ZelPlayListManager> ZelPlayListManager::create(KXDataBase& store, platform::MainQueue& mainQueue) {
    return std::shared_ptr<ZelPlayListManager>(new ZelPlayListManager(store, mainQueue));
}

ZelPlayListManager::ZelPlayListManager(KXDataBase& store, platform::MainQueue& mainQueue)
    : store_(store), mainQueue_(mainQueue) {}

void ZelPlayListManager::setPlayListArray(std::vector<ZelPlayListModel> array) {
    playListArray_ = std::move(array);
    renewKeys();
}

void ZelPlayListManager::renewKeys() {
    keys_.clear();
    keys_.reserve(playListArray_.size());
    for (const auto& entry : playListArray_)
        keys_.push_back(entry.full_path ? std::optional<std::string>(canonicalPathKey(*entry.full_path))
                                        : std::nullopt);
}

std::optional<std::size_t> ZelPlayListManager::find(std::string_view fullPath) const {
    if (playListArray_.empty()) return std::nullopt;
    const std::string key = canonicalPathKey(fullPath);
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] && *keys_[i] == key) return i;
    return std::nullopt;
}

void ZelPlayListManager::loadAllPlayList() {
    std::weak_ptr<ZelPlayListManager> weak = weak_from_this();
    platform::MainQueue* main = &mainQueue_;
    KXDataBase* store = &store_;
    writes_.sync([&] {
        store->queryPLayList([weak, main](std::vector<ZelPlayListModel> rows) {
            main->async([weak, rows = std::move(rows)]() mutable {
                if (auto self = weak.lock()) self->setPlayListArray(std::move(rows));
            });
        });
    });
}

bool ZelPlayListManager::isExsitPlayList(std::string_view fullPath) const { return find(fullPath).has_value(); }

void ZelPlayListManager::addPlayList(std::string_view fullPath, std::string_view path, std::string_view name,
                                     std::string_view fileId, std::string_view playUrl, std::string_view size,
                                     std::string_view infohash, std::string_view insertDate,
                                     std::string_view insertTime) {
    if (isExsitPlayList(fullPath)) return;
    ZelPlayListModel entry;
    entry.full_path = std::string(fullPath);
    entry.save_path = std::string(path);
    entry.file_name = std::string(name);
    entry.file_Id = std::string(fileId);
    entry.playUrl = std::string(playUrl);
    entry.size = std::string(size);
    entry.infoHash = std::string(infohash);
    entry.insert_date = std::string(insertDate);
    entry.insert_time = std::string(insertTime);
    keys_.push_back(canonicalPathKey(fullPath));
    playListArray_.push_back(entry);

    KXDataBase* store = &store_;
    writes_.async([store, e = std::move(entry)] {
        store->addPlayList(*e.full_path, *e.save_path, *e.file_name, *e.file_Id, *e.playUrl, *e.size, *e.infoHash,
                           *e.insert_date, *e.insert_time);
    });
}

void ZelPlayListManager::deletePlayList(std::string_view fullPath) {
    const auto index = find(fullPath);
    if (!index) return;
    // The table holds the entry's path as it was added; a canonically equivalent text
    // spelled differently would match no row there.
    std::string stored = std::move(*playListArray_[*index].full_path);
    playListArray_.erase(playListArray_.begin() + static_cast<std::ptrdiff_t>(*index));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(*index));
    KXDataBase* store = &store_;
    writes_.async([store, path = std::move(stored)] { store->deletePlayList(path); });
}

void ZelPlayListManager::clearPlayList() {
    playListArray_.clear();
    keys_.clear();
    KXDataBase* store = &store_;
    writes_.async([store] { store->clearPlayList(); });
}

void ZelPlayListManager::waitForStoreWrites() {
    writes_.sync([] {});
}

} // namespace corbelle
