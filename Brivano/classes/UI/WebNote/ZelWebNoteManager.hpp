// ZelWebNoteManager: the web notes store. It keeps the pages visited in the
// application's browser (the history) and the user's bookmarks as two lists of shared
// entries, newest first, and mirrors every change in the WEB_HISTORY and WEB_COLLECT
// tables of the database. The history holds each address once (a revisit moves its
// entry to the front); bookmarks are not checked for duplicates here (callers ask
// isCollected first). No size limit, no notifications.
//
// Threads:
//   - the caller's (the screens call on the main thread): lookups, tidyThisHistoryArray,
//     the duplicate check of collectThisWebAddress, the list changes of the single
//     deletes and of updateThisHistoryAddress, the two query operations;
//   - dispatch_currentQueue (a serial queue of the store's own): loadFromDatabase, the
//     list insert of insertWebEntity, every database call of the store, the database
//     part of the clear-alls; steps run one at a time in the order queued;
//   - the main queue: the list change and the completion of the clear-alls.
// One lock of the store guards both lists and the entries' fields that change after
// creation (time, cellDayType): every list change and read takes it, in the order of
// steps above; database calls run outside it on copies taken under it, so a step sees
// the changes made before it runs. A new entry is listed only once its queued insert
// has run.
//
// A single delete removes the table row only when no entry left in that list has the
// address (two bookmarks of one address share one row); a clear-all removes from its
// list exactly the entries whose rows it deleted, so an entry inserted meanwhile stays.
#pragma once

#include "Corbelle/remote/ZelWebHistoryEntity.hpp"

#include "base/SerialQueue.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

using WebEntity = std::shared_ptr<corbelle::ZelWebHistoryEntity>;
using WebEntityList = std::vector<WebEntity>;

class ZelWebNoteManager {
public:
    using Text = std::optional<std::string>;

    // The one store of the process, made by the first call (also when several threads
    // call at once) and kept until the process ends.
    static ZelWebNoteManager& shareInstance();
    // A store of its own, both lists empty (the shared one is made so).
    ZelWebNoteManager();
    // Runs the steps still queued, then ends the queue.
    ~ZelWebNoteManager();
    ZelWebNoteManager(const ZelWebNoteManager&) = delete;
    ZelWebNoteManager& operator=(const ZelWebNoteManager&) = delete;

    // The lists now (position 0 the most recent), the same entry objects.
    WebEntityList historyArray() const;
    WebEntityList collectArray() const;
    std::size_t historyCount() const;
    std::size_t collectCount() const;
    // The entry at a position, or null outside the list.
    WebEntity historyAt(std::size_t index) const;
    WebEntity collectAt(std::size_t index) const;
    platform::SerialQueue& dispatch_currentQueue() { return queue_; }

    // Queues loadFromDatabase (the application's launch step).
    void configCommon();
    // Records a visited page (isHistory) or adds a bookmark. An absent text counts as
    // empty. A listed history address moves to the front instead (keeping its first
    // keyword, code, title and type); otherwise a new entry is queued for insertion.
    void collectThisWebAddress(const Text& keyword, const Text& code, const Text& title, const Text& webURL,
                               const Text& rtype, bool isHistory);
    // Moves the first history entry of `url` to the front with the current time; its row
    // is deleted and inserted again, so it is the table's last row too.
    void updateThisHistoryAddress(const std::string& url);
    // The first entry of that list whose address is exactly `url` (text equality).
    WebEntity findWebEntityWithURL(const std::string& url, bool isHistory) const;
    bool isCollected(const std::string& url) const;
    bool isHistoryed(const std::string& url) const;
    // Removes the first bookmark of `url` and queues its row's deletion; nothing when
    // no bookmark has it.
    void deleteThisWebAddressWithURL(const std::string& url);
    // Removes the entry from its list if it is there, and queues its row's deletion in
    // any case.
    void deleteThisWebAddressWithEntity(const WebEntity& entity);
    void deleteThisHistoryAddress(const WebEntity& entity);
    // Deletes every row of the list on the store queue, then on the main queue removes
    // those entries from the list and calls `completion`.
    void deleteAllCollectWebAddress(std::function<void()> completion);
    void deleteAllHistoryAddress(std::function<void()> completion);
    // Marks the first entry of each run of one day group with that group (the others
    // with none) and returns the history list.
    WebEntityList tidyThisHistoryArray();
    // The entry at a position of the tidied history (null outside it). The marks are
    // made again only when the history or the local date (time zone included) changed
    // since the last tidying, so a page that asks for every row of a long history tidies
    // once per change, with the same marks as tidying at each request.
    WebEntity tidiedHistoryAt(std::size_t index);
    // Read the table (on the caller's thread, waiting for the database) and put each row
    // at the front of the list, without emptying it first.
    void queryCollectDatabase();
    void queryHistoryDatabase();

    // Store-queue steps: run them on dispatch_currentQueue (the operations above queue
    // them; callers that change a list themselves queue them too).
    void loadFromDatabase();
    void insertWebEntity(const WebEntity& entity, bool isHistory);
    // Delete the entry's row unless an entry still listed has its address.
    void deleteCollectFromDatabase(const WebEntity& entity);
    // The same as deleteCollectFromDatabase (the bookmark-limit alert's name for it).
    void removeCollectRecord(const WebEntity& entity) { deleteCollectFromDatabase(entity); }
    // Takes this entry (the object, not its address) out of the bookmark list; its row
    // stays. False when it is not listed. Any thread (under the store's lock).
    bool removeFromCollectArray(const WebEntity& entity);
    void deleteHistoryFromDatabase(const WebEntity& entity);

private:
    enum class List { history, collect };
    WebEntityList& list(List which) { return which == List::history ? history_ : collect_; }
    const WebEntityList& list(List which) const { return which == List::history ? history_ : collect_; }
    WebEntity findLocked(List which, const std::string& url) const;
    bool removeLocked(List which, const WebEntity& entity);
    void queryDatabase(List which);
    void deleteRowUnlessListed(List which, const WebEntity& entity);
    void deleteAll(List which, std::function<void()> completion);
    void tidyLocked();
    // The history changed: the marks are due again.
    void historyChangedLocked(List which) {
        if (which == List::history) ++historyVersion_;
    }
    // Whether the marks were made on the local day that holds now, in the same zone.
    bool tidiedTodayLocked() const;
    static double now();

    mutable std::mutex lock_;
    WebEntityList history_; // guarded by lock_
    WebEntityList collect_; // guarded by lock_
    std::uint64_t historyVersion_ = 0;           // guarded by lock_: counts history changes
    std::optional<std::uint64_t> tidiedVersion_; // guarded by lock_: the version last tidied
    // guarded by lock_: the local day the marks were made on, [start, end) in seconds
    // since 1970, and the TZ value of then
    double tidiedDayStart_ = 0, tidiedDayEnd_ = 0;
    std::optional<std::string> tidiedZone_;
    platform::SerialQueue queue_;
};

} // namespace brivano
