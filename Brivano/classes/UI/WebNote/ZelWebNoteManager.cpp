// The web notes store: lists, store-queue steps and the database mirror.
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace brivano {

using corbelle::KXDataBase;
using corbelle::ZelHistroyDayType;
using corbelle::ZelWebHistoryEntity;

// Keeps the browsing history and the bookmarks as two lists in memory, newest first, and mirrors
// both in the database. The lists and their entries are read and changed under lock_, while
// database work runs as steps on queue_ so that callers don't wait for it. A new entry is listed
// by its queue step; a single delete leaves the list at once and the database later; a clear-all
// removes the rows first and the list entries afterwards on the main queue. The steps must run in
// the order queued, since a revisit queues a delete and then an add.
ZelWebNoteManager& ZelWebNoteManager::shareInstance() {
    // Made once (a function-local static is thread-safe) and never destroyed: queued
    // steps may still run while the process ends.
    static ZelWebNoteManager* const store = new ZelWebNoteManager;
    return *store;
}

ZelWebNoteManager::ZelWebNoteManager() : queue_("web-notes") {}

ZelWebNoteManager::~ZelWebNoteManager() = default;

// Wall-clock seconds since 1970 with their fraction, the scale shared by entry times and the day
// bounds of the tidying.
double ZelWebNoteManager::now() {
    return std::chrono::duration<double>(platform::clock().wallNow().time_since_epoch()).count();
}

// Returns a copy of the list, but the entries in it are still the shared objects, which later
// changes reach.
WebEntityList ZelWebNoteManager::historyArray() const {
    std::lock_guard guard(lock_);
    return history_;
}

WebEntityList ZelWebNoteManager::collectArray() const {
    std::lock_guard guard(lock_);
    return collect_;
}

std::size_t ZelWebNoteManager::historyCount() const {
    std::lock_guard guard(lock_);
    return history_.size();
}

std::size_t ZelWebNoteManager::collectCount() const {
    std::lock_guard guard(lock_);
    return collect_.size();
}

// The count and the entry are fetched under separate locks, so the list may shrink in between; an
// index past the end therefore gives null.
WebEntity ZelWebNoteManager::historyAt(std::size_t index) const {
    std::lock_guard guard(lock_);
    return index < history_.size() ? history_[index] : nullptr;
}

WebEntity ZelWebNoteManager::collectAt(std::size_t index) const {
    std::lock_guard guard(lock_);
    return index < collect_.size() ? collect_[index] : nullptr;
}

// The caller holds lock_. The comparison is exact and the first match wins, which is the newest;
// an entry without an address never matches.
WebEntity ZelWebNoteManager::findLocked(List which, const std::string& url) const {
    for (const WebEntity& e : list(which))
        if (e->webURL && *e->webURL == url) return e;
    return nullptr;
}

// The caller holds lock_. Entries are compared by pointer, so another entry with the same address
// stays listed.
bool ZelWebNoteManager::removeLocked(List which, const WebEntity& entity) {
    auto& entries = list(which);
    auto it = std::find(entries.begin(), entries.end(), entity);
    if (it == entries.end()) return false;
    entries.erase(it);
    historyChangedLocked(which);
    return true;
}

// Meant to run once: loading adds rows to the lists without looking for duplicates, so a second
// call would list them again.
void ZelWebNoteManager::configCommon() {
    queue_.async([this] { loadFromDatabase(); });
}

void ZelWebNoteManager::collectThisWebAddress(const Text& keyword, const Text& code, const Text& title,
                                              const Text& webURL, const Text& rtype, bool isHistory) {
    const std::string url = webURL.value_or("");
    // A known history address only moves to the front with a new time; the keyword, code, title
    // and type passed in are dropped. Bookmarks skip this check.
    if (isHistory && findWebEntityWithURL(url, true)) {
        updateThisHistoryAddress(url);
        return;
    }
    auto entity = std::make_shared<ZelWebHistoryEntity>();
    entity->keyword = keyword.value_or("");
    // A missing address is stored as an empty text rather than left unset, so the deletes, which
    // skip entries without an address, still handle this one.
    entity->webURL = url;
    entity->rtype = rtype.value_or("");
    entity->code = code.value_or("");
    entity->time = now();
    entity->webTitle = title.value_or("");
    queue_.async([this, entity, isHistory] { insertWebEntity(entity, isHistory); });
}

// Removing and reinserting happen under one lock, so no reader sees the list without the entry.
// The local entity keeps the object alive in between.
void ZelWebNoteManager::updateThisHistoryAddress(const std::string& url) {
    std::lock_guard guard(lock_);
    const WebEntity entity = findLocked(List::history, url);
    if (!entity) return;
    removeLocked(List::history, entity);
    // The row goes as it is: the entry is listed again right below, so this is not the
    // guarded delete of the single deletes.
    queue_.async([before = *entity] { KXDataBase::shareInstance().deleteWebHistory(before); });
    history_.insert(history_.begin(), entity);
    entity->time = now();
    historyChangedLocked(List::history);
    queue_.async([this, entity] {
        ZelWebHistoryEntity row;
        {
            std::lock_guard inner(lock_);
            row = *entity;
        }
        KXDataBase::shareInstance().addWebHistory(row);
    });
}

WebEntity ZelWebNoteManager::findWebEntityWithURL(const std::string& url, bool isHistory) const {
    std::lock_guard guard(lock_);
    return findLocked(isHistory ? List::history : List::collect, url);
}

bool ZelWebNoteManager::isCollected(const std::string& url) const { return findWebEntityWithURL(url, false) != nullptr; }

bool ZelWebNoteManager::isHistoryed(const std::string& url) const { return findWebEntityWithURL(url, true) != nullptr; }

// Removes only the first bookmark with this address. The list entry must go before the queued step
// runs, or the step would find it there and keep the row. With two bookmarks for one address, the
// first call leaves the row for the second bookmark.
void ZelWebNoteManager::deleteThisWebAddressWithURL(const std::string& url) {
    WebEntity entity;
    {
        std::lock_guard guard(lock_);
        entity = findLocked(List::collect, url);
        if (!entity) return;
        removeLocked(List::collect, entity);
    }
    queue_.async([this, entity] { deleteCollectFromDatabase(entity); });
}

// The row's delete is queued even if the entry was no longer listed, so it also completes an
// earlier removal from the list alone.
void ZelWebNoteManager::deleteThisWebAddressWithEntity(const WebEntity& entity) {
    if (!entity) return;
    {
        std::lock_guard guard(lock_);
        removeLocked(List::collect, entity);
    }
    queue_.async([this, entity] { deleteCollectFromDatabase(entity); });
}

// Changes only the list; the database row stays.
bool ZelWebNoteManager::removeFromCollectArray(const WebEntity& entity) {
    if (!entity) return false;
    std::lock_guard guard(lock_);
    return removeLocked(List::collect, entity);
}

void ZelWebNoteManager::deleteThisHistoryAddress(const WebEntity& entity) {
    if (!entity) return;
    {
        std::lock_guard guard(lock_);
        removeLocked(List::history, entity);
    }
    queue_.async([this, entity] { deleteHistoryFromDatabase(entity); });
}

// Running as a queue step lets inserts queued earlier finish first, so they are cleared too. The
// rows are deleted from copies without holding lock_, so readers are not held up by the database.
void ZelWebNoteManager::deleteAll(List which, std::function<void()> completion) {
    queue_.async([this, which, completion = std::move(completion)]() mutable {
        WebEntityList taken;
        std::vector<ZelWebHistoryEntity> rows;
        {
            std::lock_guard guard(lock_);
            taken = list(which);
            rows.reserve(taken.size());
            for (const WebEntity& e : taken) rows.push_back(*e);
        }
        auto& db = KXDataBase::shareInstance();
        for (const auto& row : rows) {
            if (!row.webURL) continue; // no key, no row
            if (which == List::history)
                db.deleteWebHistory(row);
            else
                db.deleteWebCollect(row);
        }
        platform::mainQueue().async([this, which, taken = std::move(taken), completion = std::move(completion)] {
            {
                // Exactly the entries whose rows went: one inserted meanwhile keeps its row
                // and stays listed.
                std::lock_guard guard(lock_);
                auto& entries = list(which);
                // Compares pointers, not addresses, so a new entry for a cleared address is not
                // taken for the old one.
                std::erase_if(entries, [&](const WebEntity& e) {
                    return std::find(taken.begin(), taken.end(), e) != taken.end();
                });
                historyChangedLocked(which);
            }
            // Runs on the main queue after lock_ is released, so the completion may call the store
            // again.
            if (completion) completion();
        });
    });
}

void ZelWebNoteManager::deleteAllCollectWebAddress(std::function<void()> completion) {
    deleteAll(List::collect, std::move(completion));
}

void ZelWebNoteManager::deleteAllHistoryAddress(std::function<void()> completion) {
    deleteAll(List::history, std::move(completion));
}

namespace {

// An unset TZ gives no value, which differs from a TZ set to an empty text.
std::optional<std::string> zoneSetting() {
    const char* zone = std::getenv("TZ");
    return zone ? std::optional<std::string>(zone) : std::nullopt;
}

// Seconds since 1970 of local midnight starting the day that holds `t`, `days` days on.
double localMidnight(std::time_t t, int days) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // mktime carries an overflowing day into the next month: 31 January plus one day becomes 1
    // February.
    tm.tm_mday += days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out daylight saving for that midnight. Days of 23 or 25 hours come out
    // right, which adding 86400 seconds would miss.
    tm.tm_isdst = -1;
    return double(std::mktime(&tm));
}

} // namespace

// The day includes its starting midnight and excludes the next one. A clock set back before the
// start also counts as a change, as does a different TZ.
bool ZelWebNoteManager::tidiedTodayLocked() const {
    const double t = now();
    return t >= tidiedDayStart_ && t < tidiedDayEnd_ && zoneSetting() == tidiedZone_;
}

// Tidies on every call, while tidiedHistoryAt does so only when the list, the day or the zone has
// changed.
WebEntityList ZelWebNoteManager::tidyThisHistoryArray() {
    std::lock_guard guard(lock_);
    tidyLocked();
    return history_;
}

WebEntity ZelWebNoteManager::tidiedHistoryAt(std::size_t index) {
    std::lock_guard guard(lock_);
    if (tidiedVersion_ != historyVersion_ || !tidiedTodayLocked()) tidyLocked();
    return index < history_.size() ? history_[index] : nullptr;
}

// The caller holds lock_. Each entry's group is compared with that of the entry before it, so the
// list has to be in time order for a title to appear once per group. With groups today, today,
// within a week, the first and third entries get a title and the second none.
void ZelWebNoteManager::tidyLocked() {
    tidiedVersion_ = historyVersion_;
    tzset(); // the zone as it is now, as the day groups take it
    tidiedZone_ = zoneSetting();
    const std::time_t today = std::chrono::system_clock::to_time_t(platform::clock().wallNow());
    tidiedDayStart_ = localMidnight(today, 0);
    tidiedDayEnd_ = localMidnight(today, 1);
    ZelHistroyDayType previous = ZelHistroyDayType::none;
    for (std::size_t i = 0; i < history_.size(); ++i) {
        ZelWebHistoryEntity& entry = *history_[i];
        // Cleared first, because an entry that led its group last time may now stand behind a
        // newer one.
        entry.cellDayType = ZelHistroyDayType::none;
        const ZelHistroyDayType own = entry.thisHistoryDateType();
        // The index test gives the first entry its group without relying on the starting value of
        // previous.
        if (i == 0 || previous != own) entry.cellDayType = own;
        previous = own;
    }
}

void ZelWebNoteManager::queryDatabase(List which) {
    WebEntityList rows;
    // Fills the local rows by reference, so the query must have finished with the reader when it
    // returns. No lock is held while the database is read.
    auto reader = [&rows](corbelle::ResultSet& set) {
        while (set.next()) {
            auto e = std::make_shared<ZelWebHistoryEntity>();
            e->webURL = set.text("WEB_URL");
            e->webTitle = set.text("WEB_TITLE");
            e->keyword = set.text("KEYWORD");
            e->rtype = set.text("RTYPE");
            e->time = set.doubleValue("TIME").value_or(0);
            e->code = set.text("CODE");
            rows.push_back(std::move(e));
        }
        set.close();
    };
    auto& db = KXDataBase::shareInstance();
    if (which == List::history)
        db.queryWebHistory(reader);
    else
        db.queryWebCollect(reader);
    // Each row goes to the front in table order: the row added last comes first.
    std::lock_guard guard(lock_);
    auto& entries = list(which);
    // The reverse iterators turn table rows A, B, C into C, B, A at the front of the list.
    entries.insert(entries.begin(), rows.rbegin(), rows.rend());
    historyChangedLocked(which);
}

void ZelWebNoteManager::queryCollectDatabase() { queryDatabase(List::collect); }

void ZelWebNoteManager::queryHistoryDatabase() { queryDatabase(List::history); }

void ZelWebNoteManager::loadFromDatabase() {
    queryCollectDatabase();
    queryHistoryDatabase();
}

// Runs as a queue step. The row is copied under the lock and written after it is released, since
// another thread may change the shared entry meanwhile.
void ZelWebNoteManager::insertWebEntity(const WebEntity& entity, bool isHistory) {
    if (!entity) return;
    ZelWebHistoryEntity row;
    {
        std::lock_guard guard(lock_);
        const List which = isHistory ? List::history : List::collect;
        list(which).insert(list(which).begin(), entity);
        historyChangedLocked(which);
        row = *entity;
    }
    if (isHistory)
        KXDataBase::shareInstance().addWebHistory(row);
    else
        KXDataBase::shareInstance().addWebCollect(row);
}

// Expects the entry to have left the list already. The list is checked when the step runs, not
// when the delete was asked for, so an entry for the same address listed in between also keeps the
// row.
void ZelWebNoteManager::deleteRowUnlessListed(List which, const WebEntity& entity) {
    if (!entity) return;
    ZelWebHistoryEntity row;
    {
        std::lock_guard guard(lock_);
        if (!entity->webURL) return; // no key, no row
        // Another entry of the list still shows this address: its row stays, or that
        // entry would be lost at the next launch.
        if (findLocked(which, *entity->webURL)) return;
        row = *entity;
    }
    if (which == List::history)
        KXDataBase::shareInstance().deleteWebHistory(row);
    else
        KXDataBase::shareInstance().deleteWebCollect(row);
}

void ZelWebNoteManager::deleteCollectFromDatabase(const WebEntity& entity) {
    deleteRowUnlessListed(List::collect, entity);
}

void ZelWebNoteManager::deleteHistoryFromDatabase(const WebEntity& entity) {
    deleteRowUnlessListed(List::history, entity);
}

} // namespace brivano
