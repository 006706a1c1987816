// The play history: the watch position of each media file the user has watched, kept in
// memory as playHistoryArray and mirrored to the PlayHistory table of the store. An
// entry is known by its full path, matched as the play list matches (canonically
// equivalent Unicode texts are equal, see CanonicalPathKey.hpp). Entries are never
// removed; only their position changes. A file without an entry is at position "0".
//
// Threads: the list belongs to the main thread. Every operation is called there; add
// and update change the list at once, and a load replaces it later on the main queue.
// Store writes run on the manager's own serial queue ("play history store"), one at a
// time in call order. The list, the loads, the write queue and the makers
// (shareInstance(), create(store, mainQueue)) are the shared core's (PathKeyedStoreList.hpp).
#pragma once

#include "Corbelle/store/PathKeyedStoreList.hpp"
#include "Corbelle/store/ZelPlayHistoryModel.hpp"

#include <string>
#include <string_view>

namespace corbelle {

class ZelPlayHistoryManager : public PathKeyedStoreList<ZelPlayHistoryManager, ZelPlayHistoryModel> {
public:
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

    // Load, lookup and the entries work as the play list's (ZelPlayListManager.hpp).
    virtual void loadAllPlayHistory();
    virtual bool isExsitPlayHistory(std::string_view fullPath) const;
    const std::vector<ZelPlayHistoryModel>& playHistoryArray() const { return entries(); }
    void setPlayHistoryArray(std::vector<ZelPlayHistoryModel> array) { setEntries(std::move(array)); }
    template <class F>
    void modifyPlayHistoryArray(F&& change) { modifyEntries(std::forward<F>(change)); }
    // waitForStoreWrites(): waits until every store write queued so far has run.

protected:
    friend class PathKeyedStoreList<ZelPlayHistoryManager, ZelPlayHistoryModel>;
    ZelPlayHistoryManager(KXDataBase& store, platform::MainQueue& mainQueue);
};

} // namespace corbelle
