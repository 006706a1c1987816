// The play list: the media files the user has played, kept in memory as
// playListArray and mirrored to the PlayList table of the store. An entry is known by
// its full path; paths match when they are canonically equivalent Unicode texts (see
// CanonicalPathKey.hpp), and the list never gains a second entry for a path.
//
// Threads: the list belongs to the main thread. Every operation is called there; add,
// delete and clear change the list at once, and a load replaces it later on the main
// queue. Store writes run on the manager's own serial queue ("play list store"), one at
// a time in call order, so a delete never overtakes the add before it. The list, the
// loads, the write queue and the makers (shareInstance(), create(store, mainQueue)) are
// the shared core's (PathKeyedStoreList.hpp).
#pragma once

#include "Corbelle/store/PathKeyedStoreList.hpp"
#include "Corbelle/store/ZelPlayListModel.hpp"

#include <string_view>

namespace corbelle {

class ZelPlayListManager : public PathKeyedStoreList<ZelPlayListManager, ZelPlayListModel> {
public:
    // The list, in order: table order after a load, then additions at the end.
    const std::vector<ZelPlayListModel>& playListArray() const { return entries(); }
    void setPlayListArray(std::vector<ZelPlayListModel> array) { setEntries(std::move(array)); }
    // Changes the list in place: change(list) is called, then the path keys are renewed.
    template <class F>
    void modifyPlayListArray(F&& change) { modifyEntries(std::forward<F>(change)); }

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
    // waitForStoreWrites(): waits until every store write queued so far has run.

protected:
    friend class PathKeyedStoreList<ZelPlayListManager, ZelPlayListModel>;
    ZelPlayListManager(KXDataBase& store, platform::MainQueue& mainQueue);
};

} // namespace corbelle
