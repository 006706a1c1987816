// The play list: the media files the user has played, kept in memory as
// playListArray and mirrored to the PlayList table of the store. An entry is known by
// its full path; paths match when they are canonically equivalent Unicode texts (see
// CanonicalPathKey.hpp), and the list never gains a second entry for a path.
//
// Threads: the list belongs to the main thread. Every operation is called there; add,
// delete and clear change the list at once, and a load replaces it later in a block on
// the manager's main queue (the block holds the manager weakly, so a manager gone by
// then is left alone). Store writes run off the caller's thread on the manager's own
// serial queue ("play list store"), one at a time in call order, so a delete never
// overtakes the add before it; the store must outlive the manager, whose destruction
// waits for the writes still queued.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corbelle/store/ZelPlayListModel.hpp"
#include "base/SerialQueue.hpp"

namespace platform {
class MainQueue;
}

namespace corbelle {

class KXDataBase;

class ZelPlayListManager : public std::enable_shared_from_this<ZelPlayListManager> {
public:
    // The shared manager on the shared store and the process's main queue; made by the
    // first call (from any thread), never released.
    static std::shared_ptr<ZelPlayListManager> shareInstance();
    // A manager on the given store and main queue, both of which must outlive it.
    static std::shared_ptr<ZelPlayListManager> create(KXDataBase& store, platform::MainQueue& mainQueue);
    virtual ~ZelPlayListManager() = default;
    ZelPlayListManager(const ZelPlayListManager&) = delete;
    ZelPlayListManager& operator=(const ZelPlayListManager&) = delete;

    // The list, in order: table order after a load, then additions at the end.
    const std::vector<ZelPlayListModel>& playListArray() const { return playListArray_; }
    void setPlayListArray(std::vector<ZelPlayListModel> array);
    // Changes the list in place: change(list) is called, then the path keys are renewed.
    template <class F>
    void modifyPlayListArray(F&& change) {
        change(playListArray_);
        renewKeys();
    }

    // Reads the whole table (the caller waits for the read, which comes after every
    // store write handed over before) and schedules the replacement of the list on the
    // main queue; returns before the list changes.
    virtual void loadAllPlayList();
    // True when some entry's path matches; entries without a path never match.
    virtual bool isExsitPlayList(std::string_view fullPath) const;
    // Appends a new entry and queues its store insert; a path already in the list
    // changes nothing, in memory or in the table.
    virtual void addPlayList(std::string_view fullPath, std::string_view path, std::string_view name,
                             std::string_view fileId, std::string_view playUrl, std::string_view size,
                             std::string_view infohash, std::string_view insertDate, std::string_view insertTime);
    // Removes the first matching entry and queues the delete of every row of that path;
    // no match (or an empty list) calls no store.
    virtual void deletePlayList(std::string_view fullPath);
    // Empties the list at once and queues the clearing of the table (also for an empty
    // list).
    virtual void clearPlayList();

    // Waits until every store write queued so far has run.
    void waitForStoreWrites();

protected:
    ZelPlayListManager(KXDataBase& store, platform::MainQueue& mainQueue);

private:
    // Index of the first entry matching the path, or none.
    std::optional<std::size_t> find(std::string_view fullPath) const;
    void renewKeys();

    KXDataBase& store_;
    platform::MainQueue& mainQueue_;
    std::vector<ZelPlayListModel> playListArray_;
    // keys_[i]: canonicalPathKey of playListArray_[i].full_path, none when absent.
    std::vector<std::optional<std::string>> keys_;
    platform::SerialQueue writes_{"play list store"};
};

} // namespace corbelle
