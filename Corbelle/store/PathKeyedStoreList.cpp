// The path-keyed list core, made for the play list and the play history managers.
#include "Corbelle/store/PathKeyedStoreList.hpp"

#include "Corbelle/store/CanonicalPathKey.hpp"
#include "Corbelle/store/KXDataBase.hpp"
#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"
#include "base/MainQueue.hpp"

#include <atomic>
#include <mutex>

namespace corbelle {

namespace {
// The shared manager of each kind: null until the first shareInstance() makes it, then
// kept for the process.
template <class Manager>
std::atomic<const std::shared_ptr<Manager>*>& sharedManager() {
    // Each Manager type gets its own static, so the two kinds never share a pointer.
    static std::atomic<const std::shared_ptr<Manager>*> made{nullptr};
    return made;
}
} // namespace

// The shared_ptr itself lives on the heap and is not deleted, so the manager outlasts static
// destruction. The release store pairs with the acquire loads, so a thread that sees the pointer
// also sees a finished manager.
template <class Manager, class Model>
std::shared_ptr<Manager> PathKeyedStoreList<Manager, Model>::shareInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        sharedManager<Manager>().store(
            new std::shared_ptr<Manager>(create(KXDataBase::shareInstance(), platform::mainQueue())),
            std::memory_order_release);
    });
    return *sharedManager<Manager>().load(std::memory_order_acquire);
}

// A null pointer means no shared manager was made, so there is nothing to wait for; going through
// shareInstance() here would create one and open the store just to wait.
template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::waitForSharedStoreWrites() {
    if (const auto* made = sharedManager<Manager>().load(std::memory_order_acquire)) (*made)->waitForStoreWrites();
}

void waitForSharedListWrites() {
    ZelPlayHistoryManager::waitForSharedStoreWrites();
    ZelPlayListManager::waitForSharedStoreWrites();
}

// Ownership by shared_ptr is required: load takes weak_from_this(), which would be empty for a
// manager held any other way, and the loaded rows would be dropped.
template <class Manager, class Model>
std::shared_ptr<Manager> PathKeyedStoreList<Manager, Model>::create(KXDataBase& store,
                                                                    platform::MainQueue& mainQueue) {
    return std::shared_ptr<Manager>(new Manager(store, mainQueue));
}

template <class Manager, class Model>
PathKeyedStoreList<Manager, Model>::PathKeyedStoreList(KXDataBase& store, platform::MainQueue& mainQueue,
                                              std::string writeQueueLabel)
    : store_(store), mainQueue_(mainQueue), writes_(std::move(writeQueueLabel)) {}

template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::setEntries(std::vector<Model> entries) {
    entries_ = std::move(entries);
    renewKeys();
}

// keys_ runs parallel to entries_: keys_[i] is the canonical path of entries_[i]. Any change to
// one must be made to the other.
template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::renewKeys() {
    keys_.clear();
    keys_.reserve(entries_.size());
    // An entry without a path still takes a slot. With three entries and no path on the second,
    // keys_ holds key, nullopt, key, so a match on the third still gives index 2.
    for (const auto& entry : entries_)
        keys_.push_back(entry.full_path ? std::optional<std::string>(canonicalPathKey(*entry.full_path))
                                        : std::nullopt);
}

// Gives the first match when several entries share a canonical path; entries without a path never
// match.
template <class Manager, class Model>
std::optional<std::size_t> PathKeyedStoreList<Manager, Model>::find(std::string_view fullPath) const {
    if (entries_.empty()) return std::nullopt;
    const std::string key = canonicalPathKey(fullPath);
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] && *keys_[i] == key) return i;
    return std::nullopt;
}

template <class Manager, class Model>
Model PathKeyedStoreList<Manager, Model>::newEntry(std::string_view fullPath, std::string_view path,
                                                   std::string_view name, std::string_view fileId) {
    Model entry;
    entry.full_path = std::string(fullPath);
    entry.save_path = std::string(path);
    entry.file_name = std::string(name);
    entry.file_Id = std::string(fileId);
    return entry;
}

// entry.full_path must be present, as newEntry makes it, because it is dereferenced unchecked. The
// queued write owns its own copy, so later changes to the list do not reach it.
template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::append(Model entry, std::function<void(KXDataBase&, const Model&)> write) {
    keys_.push_back(canonicalPathKey(*entry.full_path));
    entries_.push_back(entry);
    queueWrite([write = std::move(write), e = std::move(entry)](KXDataBase& store) { write(store, e); });
}

// index must be below the size, as one from find is. Later entries move down by one, so indexes
// found earlier go stale. The store's row is not touched here.
template <class Manager, class Model>
Model PathKeyedStoreList<Manager, Model>::removeAt(std::size_t index) {
    Model removed = std::move(entries_[index]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
    return removed;
}

template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::clearEntries() {
    entries_.clear();
    keys_.clear();
}

// Running the query through writes_ puts it behind the writes already queued, so it reads their
// results. The rows then go to the main queue, so entries_ may still be the old list when this
// returns.
template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::load(Query query) {
    std::weak_ptr<Manager> weak = this->weak_from_this();
    platform::MainQueue* main = &mainQueue_;
    KXDataBase* store = &store_;
    writes_.sync([&] {
        (store->*query)([weak, main](std::vector<Model> rows) {
            // The weak pointer lets a manager released in the meantime go, and its rows are
            // discarded. mutable lets the captured rows be moved rather than copied.
            main->async([weak, rows = std::move(rows)]() mutable {
                if (auto self = weak.lock()) self->setEntries(std::move(rows));
            });
        });
    });
}

// The job captures the store pointer and not the manager, so it can run without touching the
// manager's members.
template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::queueWrite(std::function<void(KXDataBase&)> write) {
    KXDataBase* store = &store_;
    writes_.async([store, write = std::move(write)] { write(*store); });
}

template <class Manager, class Model>
void PathKeyedStoreList<Manager, Model>::waitForStoreWrites() {
    writes_.sync([] {});
}

// The template bodies are in this source file, so other sources can link only against the pairs
// instantiated here; a new manager needs its own line.
template class PathKeyedStoreList<ZelPlayListManager, ZelPlayListModel>;
template class PathKeyedStoreList<ZelPlayHistoryManager, ZelPlayHistoryModel>;

} // namespace corbelle
