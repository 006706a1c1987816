// The shared core of the play list and the play history managers: entries kept in
// memory in order and mirrored to a table of the store, each known by its full path.
// Paths match when they are canonically equivalent Unicode texts (see
// CanonicalPathKey.hpp); the key of each entry is kept beside it, so a lookup compares
// keys without normalising the whole list again.
//
// Threads: the entries belong to the main thread; every member is called there except
// waitForStoreWrites(), which any thread but the write queue's may call. A load reads
// the table on the caller's thread (after every write queued before it) and replaces the
// entries later in a block on the manager's main queue; the block holds the manager
// weakly, so a manager gone by then is left alone. Store writes run on the manager's own
// serial queue, one at a time in call order; the store must outlive the manager, whose
// destruction waits for the writes still queued.
#pragma once

#include "base/SerialQueue.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class MainQueue;
}

namespace corbelle {

class KXDataBase;

// Manager: the class deriving from this one (ZelPlayListManager, ZelPlayHistoryManager),
// made only through create(). Model: its record, with optional<std::string> fields
// full_path, save_path, file_name and file_Id (ZelPlayListModel, ZelPlayHistoryModel).
template <class Manager, class Model>
class PathKeyedStoreList : public std::enable_shared_from_this<Manager> {
public:
    // The shared manager on the shared store and the process's main queue; made by the
    // first call (from any thread), never released.
    static std::shared_ptr<Manager> shareInstance();
    // A manager on the given store and main queue, both of which must outlive it.
    static std::shared_ptr<Manager> create(KXDataBase& store, platform::MainQueue& mainQueue);

    virtual ~PathKeyedStoreList() = default;
    PathKeyedStoreList(const PathKeyedStoreList&) = delete;
    PathKeyedStoreList& operator=(const PathKeyedStoreList&) = delete;

    // Waits until every store write queued so far has run.
    void waitForStoreWrites();
    // The same for the shared manager, when it has been made (nothing to wait for
    // otherwise). Its writes run on a queue of their own that the process never ends:
    // whoever ends the process or removes its files waits for them first.
    static void waitForSharedStoreWrites();

protected:
    // A store read that hands every row of the table to a block, on the caller's thread.
    using Query = void (KXDataBase::*)(const std::function<void(std::vector<Model>)>&);

    // writeQueueLabel names the serial queue of the store writes.
    PathKeyedStoreList(KXDataBase& store, platform::MainQueue& mainQueue, std::string writeQueueLabel);

    // The entries, in order: table order after a load, then additions at the end.
    const std::vector<Model>& entries() const { return entries_; }
    // An entry to change in place; its full_path must stay as it is.
    Model& entryAt(std::size_t index) { return entries_[index]; }
    void setEntries(std::vector<Model> entries);
    // Changes the entries in place: change(entries) is called, then the keys are renewed.
    template <class F>
    void modifyEntries(F&& change) {
        change(entries_);
        renewKeys();
    }

    // Index of the first entry whose path matches, or none; entries without a path
    // never match.
    std::optional<std::size_t> find(std::string_view fullPath) const;
    // A new entry with the four fields every model has; the rest absent.
    static Model newEntry(std::string_view fullPath, std::string_view path, std::string_view name,
                          std::string_view fileId);
    // Appends the entry (its full_path set; the caller has made sure no entry matches
    // it) and queues write(store, entry).
    void append(Model entry, std::function<void(KXDataBase&, const Model&)> write);
    // Removes the entry at index and gives it back.
    Model removeAt(std::size_t index);
    // Removes every entry.
    void clearEntries();

    // Reads the whole table with `query` (after every store write queued before) and
    // schedules the replacement of the entries on the main queue; returns before they
    // change.
    void load(Query query);
    // Queues a store write behind the ones queued before.
    void queueWrite(std::function<void(KXDataBase&)> write);

private:
    void renewKeys();

    KXDataBase& store_;
    platform::MainQueue& mainQueue_;
    std::vector<Model> entries_;
    // keys_[i]: canonicalPathKey of entries_[i].full_path, none when absent.
    std::vector<std::optional<std::string>> keys_;
    // Last, so it is destroyed first: the writes still queued run while the rest lives.
    platform::SerialQueue writes_;
};

// Waits for the queued store writes of the shared play list and history, those made so
// far (see waitForSharedStoreWrites): the application's quit, and a test before it
// removes its home.
void waitForSharedListWrites();

} // namespace corbelle
