// The play history: the watch position of each media file the user has watched, kept in
// memory as playHistoryArray and mirrored to the PlayHistory table of the store. An
// entry is known by its full path, matched as the play list matches (canonically
// equivalent Unicode texts are equal, see CanonicalPathKey.hpp). Entries are never
// removed; only their position changes. A file without an entry is at position "0".
//
// Threads: the list belongs to the main thread. Every operation is called there; add
// and update change the list at once, and a load replaces it later in a block on the
// manager's main queue (the block holds the manager weakly). Store writes run off the
// caller's thread on the manager's own serial queue ("play history store"), one at a
// time in call order; the store must outlive the manager, whose destruction waits for
// the writes still queued.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corbelle/store/ZelPlayHistoryModel.hpp"
#include "base/SerialQueue.hpp"

namespace platform {
class MainQueue;
}

namespace corbelle {

class KXDataBase;

class ZelPlayHistoryManager : public std::enable_shared_from_this<ZelPlayHistoryManager> {
public:
    // The shared manager on the shared store and the process's main queue; made by the
    // first call (from any thread), never released.
    static std::shared_ptr<ZelPlayHistoryManager> shareInstance();
    // A manager on the given store and main queue, both of which must outlive it.
    static std::shared_ptr<ZelPlayHistoryManager> create(KXDataBase& store, platform::MainQueue& mainQueue);
    virtual ~ZelPlayHistoryManager() = default;
    ZelPlayHistoryManager(const ZelPlayHistoryManager&) = delete;
    ZelPlayHistoryManager& operator=(const ZelPlayHistoryManager&) = delete;

    // The entries, in order: table order after a load, then additions at the end.
    const std::vector<ZelPlayHistoryModel>& playHistoryArray() const { return playHistoryArray_; }
    void setPlayHistoryArray(std::vector<ZelPlayHistoryModel> array);
    // Changes the list in place: change(list) is called, then the path keys are renewed.
    template <class F>
    void modifyPlayHistoryArray(F&& change) {
        change(playHistoryArray_);
        renewKeys();
    }

    // Reads the whole table (the caller waits for the read, which comes after every
    // store write handed over before) and schedules the replacement of the list on the
    // main queue; returns before the list changes.
    virtual void loadAllPlayHistory();
    // True when some entry's path matches; entries without a path never match.
    virtual bool isExsitPlayHistory(std::string_view fullPath) const;
    // Appends a new entry and queues its store insert; a path already present changes
    // nothing (its position stays: a new position goes through updatePositonTime).
    virtual void addPlayHistory(std::string_view fullPath, std::string_view path, std::string_view name,
                                std::string_view fileId, std::string_view POSITION_TIME);
    // The first matching entry's position, from memory only; "0" without a match (and
    // for a matching entry that holds no position).
    virtual std::string queryPositonTime(std::string_view fullPath) const;
    // An empty list: nothing. Otherwise the first matching entry takes the new position
    // at once, and the store is asked to update that path whether or not one matched.
    virtual void updatePositonTime(std::string_view fullPath, std::string_view postionTime);

    // Waits until every store write queued so far has run.
    void waitForStoreWrites();

protected:
    ZelPlayHistoryManager(KXDataBase& store, platform::MainQueue& mainQueue);

private:
    std::optional<std::size_t> find(std::string_view fullPath) const;
    void renewKeys();

    KXDataBase& store_;
    platform::MainQueue& mainQueue_;
    std::vector<ZelPlayHistoryModel> playHistoryArray_;
    // keys_[i]: canonicalPathKey of playHistoryArray_[i].full_path, none when absent.
    std::vector<std::optional<std::string>> keys_;
    platform::SerialQueue writes_{"play history store"};
};

} // namespace corbelle
