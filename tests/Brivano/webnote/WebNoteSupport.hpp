// Shared by the web notes tests: waiting for the store's queue, the database file as
// the sqlite3 program shows it, entries at chosen ages, and a page opened in the main
// screen's right-hand area as the main screen's web tool bar does it.
#pragma once

#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"

#include "StoreTestSupport.hpp"
#include "support/LocalTime.hpp"
#include "support/SqliteRead.hpp"
#include "support/TempDir.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/StandardFolders.hpp"

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace brivano::testing {

// Runs every step queued on the store so far, then the main queue's ready work (the
// clear-alls' completions).
inline void drain(ZelWebNoteManager& store) {
    store.dispatch_currentQueue().sync([] {});
    platform::mainQueue().runUntilIdle();
}

// Holds the store's queue from its making until release() (or its end): the store's
// steps queued meanwhile wait, so a test sees what a screen does while the store works
// whatever the machine's pace (the queue's thread may otherwise be done, and the
// completion queued on the main queue, before the click that asked for it returns).
class StoreQueueHold {
public:
    explicit StoreQueueHold(ZelWebNoteManager& store) {
        store.dispatch_currentQueue().async([opened = opened_] { opened.wait(); });
    }
    ~StoreQueueHold() { release(); }
    StoreQueueHold(const StoreQueueHold&) = delete;
    StoreQueueHold& operator=(const StoreQueueHold&) = delete;

    void release() {
        if (released_) return;
        released_ = true;
        open_.set_value();
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
    bool released_ = false;
};

inline std::string databaseFile() { return platform::StandardFolders::documents() + "/kestrel.sqlite"; }

// One row of WEB_HISTORY or WEB_COLLECT as sqlite3 prints it.
struct Row {
    std::string url, title, keyword, code, rtype;
    double time = 0;
};

// The table's rows in table order, read by the sqlite3 program (ASCII separators, so
// quotes, percent signs and Chinese text come through as stored), which waits for a
// write of the application's still under way instead of failing at once.
inline std::vector<Row> tableRows(const std::string& table) {
    int rc = 0;
    const std::string out = support::sqliteRead(
        databaseFile(), "SELECT WEB_URL, WEB_TITLE, KEYWORD, CODE, RTYPE, TIME FROM " + table + " ORDER BY rowid;", &rc,
        "-ascii");
    EXPECT_EQ(rc, 0) << out;
    std::vector<Row> rows;
    std::stringstream records(out);
    for (std::string record; std::getline(records, record, '\x1e');) {
        std::vector<std::string> f;
        std::stringstream fields(record);
        for (std::string field; std::getline(fields, field, '\x1f');) f.push_back(field);
        while (f.size() < 6) f.emplace_back();
        rows.push_back({f[0], f[1], f[2], f[3], f[4], std::atof(f[5].c_str())});
    }
    return rows;
}

inline std::vector<std::string> urlsOf(const WebEntityList& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e->webURL.value_or("<none>"));
    return out;
}

inline std::vector<std::string> urlsOf(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.url);
    return out;
}

// Seconds since 1970 of a local wall time in the zone TZ names now.
using support::localSeconds;

inline double wallSeconds() {
    return std::chrono::duration<double>(platform::clock().wallNow().time_since_epoch()).count();
}

// An entry as the store makes it, `daysOld` days before now.
inline WebEntity entryAged(const std::string& url, double daysOld, const std::string& title = "") {
    auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
    e->webURL = url;
    e->webTitle = title.empty() ? "Title of " + url : title;
    e->keyword = "keyword";
    e->code = "c";
    e->rtype = "1";
    e->time = wallSeconds() - daysOld * 86400;
    return e;
}

// Makes `page` the main screen's current page in its right-hand area (what the main
// screen's web tool bar will do).
inline void openInMainScreen(ZelMainWindow& window, platform::ui::ViewController& page) {
    window.mainViewController->addCurrentViewController(&page);
}

} // namespace brivano::testing

namespace brivano::testing {

// Empties both web tables (opening the database first, which creates them).
inline void emptyWebTables() {
    corbelle::KXDataBase::shareInstance();
    corbelle::test::sqliteCli(databaseFile(), "DELETE FROM WEB_HISTORY; DELETE FROM WEB_COLLECT;");
}

// Empties the shared store's two lists and both web tables, whatever a case before
// this one in the process left.
inline void emptyWebNotes() {
    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();
    drain(store);
    for (const WebEntity& e : store.collectArray()) store.removeFromCollectArray(e);
    for (const WebEntity& e : store.historyArray()) store.deleteThisHistoryAddress(e);
    drain(store);
    emptyWebTables();
}

} // namespace brivano::testing
