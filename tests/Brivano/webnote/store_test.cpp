// The web notes store over the real database file in the test's HOME: recording,
// moving, deleting and clearing, loading newest first, exact lookups, texts from web
// pages kept as they are, and the day groups of the history.
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "WebNoteSupport.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace brivano::testing {
namespace {

using corbelle::ZelHistroyDayType;
using namespace std::chrono_literals;

class WebNoteStore : public ::testing::Test {
protected:
    void SetUp() override { emptyWebTables(); }
    void TearDown() override { platform::mainQueue().runUntilIdle(); }

    // Holds the store's queue until release(): steps queued meanwhile wait.
    void holdQueue(ZelWebNoteManager& store) {
        gate_.emplace();
        store.dispatch_currentQueue().async([f = gate_->get_future().share()] { f.wait(); });
    }
    void release() { gate_->set_value(); }

    static void visit(ZelWebNoteManager& store, const std::string& url, const std::string& title,
                      const std::string& keyword = "kw", bool history = true) {
        store.collectThisWebAddress(keyword, "code-" + keyword, title, url, "rt-" + keyword, history);
    }

private:
    std::optional<std::promise<void>> gate_;
};

TEST_F(WebNoteStore, RevisitMovesTheEntryToTheFrontWithANewTimeAndItsFirstTexts) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    ZelWebNoteManager store;
    visit(store, "http://a.example/", "First title", "first");
    visit(store, "http://b.example/", "B");
    drain(store);
    const WebEntity a = store.findWebEntityWithURL("http://a.example/", true);
    ASSERT_TRUE(a);
    const double firstTime = a->time;
    EXPECT_EQ(urlsOf(store.historyArray()), (std::vector<std::string>{"http://b.example/", "http://a.example/"}));

    clock.advance(90s);
    visit(store, "http://a.example/", "Second title", "second");
    // The move is made on the caller's thread at once; the row follows on the queue.
    EXPECT_EQ(urlsOf(store.historyArray()), (std::vector<std::string>{"http://a.example/", "http://b.example/"}));
    drain(store);
    EXPECT_EQ(store.historyAt(0), a); // the same entry, moved
    EXPECT_DOUBLE_EQ(a->time, firstTime + 90);
    EXPECT_EQ(a->webTitle, "First title");
    EXPECT_EQ(a->keyword, "first");
    EXPECT_EQ(a->code, "code-first");
    EXPECT_EQ(a->rtype, "rt-first");
    // One row for it, now the last in table order, with the new time.
    const auto rows = tableRows("WEB_HISTORY");
    EXPECT_EQ(urlsOf(rows), (std::vector<std::string>{"http://b.example/", "http://a.example/"}));
    EXPECT_EQ(rows.back().title, "First title");
    EXPECT_NEAR(rows.back().time, firstTime + 90, 1e-3); // as sqlite3 prints it
    // Bookmarks are never moved: a second one of the same address is a second entry.
    visit(store, "http://a.example/", "A", "kw", false);
    visit(store, "http://a.example/", "A", "kw", false);
    drain(store);
    EXPECT_EQ(store.collectCount(), 2u);
    EXPECT_EQ(tableRows("WEB_COLLECT").size(), 1u);
}

TEST_F(WebNoteStore, SingleDeletesKeepTheRowWhileAnotherListedEntryHasTheAddress) {
    // Two bookmarks of one address, and one address visited twice before its first
    // insert ran: two entries over one row each. Deleting either copy used to delete the
    // row, so the copy still shown was lost at the next launch.
    ZelWebNoteManager store;
    visit(store, "http://dup.example/", "Dup", "kw", false);
    visit(store, "http://dup.example/", "Dup", "kw", false);
    holdQueue(store);
    visit(store, "http://twice.example/", "Twice");
    visit(store, "http://twice.example/", "Twice");
    release();
    drain(store);
    ASSERT_EQ(store.collectCount(), 2u);
    ASSERT_EQ(store.historyCount(), 2u);

    struct Case {
        const char* what;
        std::function<void()> deleteOne;
        std::function<std::size_t()> listed;
        const char* table;
    } cases[] = {
        {"bookmark by entity", [&] { store.deleteThisWebAddressWithEntity(store.collectAt(0)); },
         [&] { return store.collectCount(); }, "WEB_COLLECT"},
        {"bookmark by address", [&] { store.deleteThisWebAddressWithURL("http://dup.example/"); },
         [&] { return store.collectCount(); }, "WEB_COLLECT"},
        {"history entry", [&] { store.deleteThisHistoryAddress(store.historyAt(0)); },
         [&] { return store.historyCount(); }, "WEB_HISTORY"},
    };
    for (auto& c : cases) {
        // Reset the list in question to two copies over one row.
        while (std::string(c.table) == "WEB_COLLECT" && store.collectCount() < 2) {
            visit(store, "http://dup.example/", "Dup", "kw", false);
            drain(store);
        }
        ASSERT_EQ(c.listed(), 2u) << c.what;
        c.deleteOne();
        drain(store);
        EXPECT_EQ(c.listed(), 1u) << c.what;
        EXPECT_EQ(tableRows(c.table).size(), 1u) << c.what << ": the copy still listed keeps its row";
        c.deleteOne();
        drain(store);
        EXPECT_EQ(c.listed(), 0u) << c.what;
        EXPECT_TRUE(tableRows(c.table).empty()) << c.what << ": the last copy takes the row with it";
    }
}

TEST_F(WebNoteStore, DeletesOfWhatIsNotListed) {
    ZelWebNoteManager store;
    visit(store, "http://kept.example/", "Kept", "kw", false);
    visit(store, "http://kept.example/h", "Kept");
    drain(store);
    // An address no bookmark has: nothing changes.
    store.deleteThisWebAddressWithURL("http://kept.example/x");
    store.deleteThisWebAddressWithURL("http://KEPT.example/");
    drain(store);
    EXPECT_EQ(store.collectCount(), 1u);
    EXPECT_EQ(tableRows("WEB_COLLECT").size(), 1u);
    // An entry no longer listed (here: listed by another store, as before a relaunch)
    // still has its row deleted.
    ZelWebNoteManager other;
    other.deleteThisHistoryAddress(store.historyAt(0));
    other.deleteThisWebAddressWithEntity(store.collectAt(0));
    drain(other);
    EXPECT_TRUE(tableRows("WEB_HISTORY").empty());
    EXPECT_TRUE(tableRows("WEB_COLLECT").empty());
    // Null and address-less entries are ignored.
    store.deleteThisHistoryAddress(nullptr);
    store.deleteThisHistoryAddress(std::make_shared<corbelle::ZelWebHistoryEntity>());
    drain(store);
    EXPECT_EQ(store.historyCount(), 1u);
}

TEST_F(WebNoteStore, ClearAllCompletesOnTheMainQueueAndRemovesExactlyTheEntriesItDeleted) {
    ZelWebNoteManager store;
    // An empty list: the completion still comes, on the main queue, after the store's work.
    int completions = 0;
    std::thread::id ranOn;
    store.deleteAllHistoryAddress([&] {
        ++completions;
        ranOn = std::this_thread::get_id();
    });
    store.dispatch_currentQueue().sync([] {});
    EXPECT_EQ(completions, 0);
    platform::mainQueue().runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(store.historyCount(), 0u);

    for (const bool history : {true, false}) {
        const char* table = history ? "WEB_HISTORY" : "WEB_COLLECT";
        visit(store, "http://one.example/", "1", "kw", history);
        visit(store, "http://two.example/", "2", "kw", history);
        drain(store);
        std::size_t listedAtCompletion = 99;
        auto done = [&] { listedAtCompletion = history ? store.historyCount() : store.collectCount(); };
        if (history)
            store.deleteAllHistoryAddress(done);
        else
            store.deleteAllCollectWebAddress(done);
        // The list keeps its entries until the database work is done.
        EXPECT_EQ(history ? store.historyCount() : store.collectCount(), 2u) << table;
        // A page recorded after the clear was queued: its insert runs after the deletes.
        visit(store, "http://three.example/", "3", "kw", history);
        store.dispatch_currentQueue().sync([] {});
        EXPECT_EQ(urlsOf(tableRows(table)), std::vector<std::string>{"http://three.example/"}) << table;
        platform::mainQueue().runUntilIdle();
        // The completion's step removed the two it deleted; the new one stays listed, as
        // its row stays in the table (it used to vanish from the list only).
        EXPECT_EQ(listedAtCompletion, 1u) << table;
        EXPECT_EQ(urlsOf(history ? store.historyArray() : store.collectArray()),
                  std::vector<std::string>{"http://three.example/"})
            << table;
    }
}

TEST_F(WebNoteStore, LookupsCompareExactText) {
    ZelWebNoteManager store;
    visit(store, "http://Site.example/path", "P");
    visit(store, "http://Site.example/path", "P", "kw", false);
    drain(store);
    struct Case {
        const char* asked;
        bool found;
    } cases[] = {{"http://Site.example/path", true}, {"http://Site.example/path/", false},
                 {"http://site.example/path", false}, {"HTTP://SITE.EXAMPLE/PATH", false},
                 {"http://Site.example/pat", false},  {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(store.isHistoryed(c.asked), c.found) << c.asked;
        EXPECT_EQ(store.isCollected(c.asked), c.found) << c.asked;
        EXPECT_EQ(store.findWebEntityWithURL(c.asked, true) != nullptr, c.found) << c.asked;
        EXPECT_EQ(store.findWebEntityWithURL(c.asked, false) != nullptr, c.found) << c.asked;
    }
    // An entry without an address never matches, not even the empty text.
    auto bare = std::make_shared<corbelle::ZelWebHistoryEntity>();
    store.dispatch_currentQueue().sync([&] { store.insertWebEntity(bare, true); });
    EXPECT_FALSE(store.findWebEntityWithURL("", true));
    // Out-of-range positions give no entry.
    EXPECT_FALSE(store.historyAt(99));
    EXPECT_FALSE(store.collectAt(99));
}

TEST_F(WebNoteStore, LoadingPutsTheLastRowFirstAndKeepsTextsFromWebPagesAsTheyAre) {
    const std::string tricky = "http://例子.example/q?a='1'&b=\"2\"&c=100%25&d=%E4%B8%AD";
    const std::string trickyTitle = "It's \"quoted\" 100% 中文标题 <b>not bold</b>";
    {
        ZelWebNoteManager store;
        visit(store, "http://first.example/", "First");
        visit(store, tricky, trickyTitle, "关键词'%\"");
        visit(store, "http://last.example/", "Last");
        visit(store, tricky, trickyTitle, "关键词'%\"", false);
        drain(store);
    }
    ZelWebNoteManager relaunched;
    relaunched.dispatch_currentQueue().sync([&] { relaunched.loadFromDatabase(); });
    EXPECT_EQ(urlsOf(relaunched.historyArray()),
              (std::vector<std::string>{"http://last.example/", tricky, "http://first.example/"}));
    const WebEntity e = relaunched.findWebEntityWithURL(tricky, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->webTitle, trickyTitle);
    EXPECT_EQ(e->keyword, "关键词'%\"");
    EXPECT_EQ(e->cellDayType, ZelHistroyDayType::none);
    ASSERT_EQ(relaunched.collectCount(), 1u);
    EXPECT_EQ(relaunched.collectAt(0)->webURL, tricky);
    // The two queries add to what is listed, without emptying it first.
    relaunched.queryHistoryDatabase();
    EXPECT_EQ(relaunched.historyCount(), 6u);
    // NULL columns (written by someone else) load as absent texts and time 0.
    corbelle::test::sqliteCli(databaseFile(), "INSERT INTO WEB_COLLECT (WEB_URL) VALUES ('http://bare.example/');");
    ZelWebNoteManager third;
    third.queryCollectDatabase();
    ASSERT_EQ(third.collectCount(), 2u);
    const WebEntity bare = third.collectAt(0);
    EXPECT_EQ(bare->webURL, "http://bare.example/");
    EXPECT_FALSE(bare->webTitle);
    EXPECT_FALSE(bare->keyword);
    EXPECT_EQ(bare->time, 0);
}

// Day groups of the history with TZ set and the virtual clock's wall time.
class WebNoteDays : public WebNoteStore {
protected:
    void at(const char* zone, int year, int month, int day, int hour, int minute) {
        clock_.reset();
        tz_.emplace("TZ", std::string(zone));
        tzset();
        virtual_.emplace(std::chrono::steady_clock::now(),
                         std::chrono::system_clock::from_time_t(std::time_t(localSeconds(year, month, day, hour, minute))));
        clock_.emplace(*virtual_);
    }
    void TearDown() override {
        clock_.reset();
        tz_.reset();
        tzset();
        WebNoteStore::TearDown();
    }
    // A store whose history is `entries` in this order (position 0 first).
    static void fill(ZelWebNoteManager& store, const WebEntityList& entries) {
        store.dispatch_currentQueue().sync([&] {
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) store.insertWebEntity(*it, true);
        });
    }
    platform::VirtualClock& virtualClock() { return *virtual_; }
    static std::vector<ZelHistroyDayType> marks(ZelWebNoteManager& store) {
        std::vector<ZelHistroyDayType> out;
        for (const auto& e : store.tidyThisHistoryArray()) out.push_back(e->cellDayType);
        return out;
    }

private:
    std::optional<support::ScopedEnv> tz_;
    std::optional<platform::VirtualClock> virtual_;
    std::optional<platform::ScopedClock> clock_;
};

TEST_F(WebNoteDays, GroupsAndTheirFirstEntries) {
    using T = ZelHistroyDayType;
    at("Asia/Shanghai", 2024, 6, 15, 12, 0);
    {
        // Entries 0, 6, 7, 29, 30, 89, 90 days old: each starts its group or continues it.
        ZelWebNoteManager store;
        WebEntityList list;
        for (double d : {0, 6, 7, 29, 30, 89, 90}) list.push_back(entryAged("http://d" + std::to_string(int(d)), d));
        fill(store, list);
        std::vector<T> own;
        for (const auto& e : store.historyArray()) own.push_back(e->thisHistoryDateType());
        EXPECT_EQ(own, (std::vector<T>{T::day, T::week, T::oneMonth, T::oneMonth, T::threeMonth, T::threeMonth, T::outDay}));
        EXPECT_EQ(marks(store), (std::vector<T>{T::day, T::week, T::oneMonth, T::none, T::threeMonth, T::none, T::outDay}));
    }
    struct Case {
        const char* what;
        std::vector<double> ages;
        std::vector<T> expected;
    } cases[] = {
        {"empty", {}, {}},
        {"all today", {0, 0.1, 0.2}, {T::day, T::none, T::none}},
        {"today, three days, two years", {0, 3, 730}, {T::day, T::week, T::outDay}},
        {"one older entry", {200}, {T::outDay}},
    };
    for (const auto& c : cases) {
        ZelWebNoteManager store;
        WebEntityList list;
        for (double d : c.ages) list.push_back(entryAged("http://x", d));
        fill(store, list);
        EXPECT_EQ(marks(store), c.expected) << c.what;
        // Tidying again gives the same marks (a mark is reset before it is set).
        EXPECT_EQ(marks(store), c.expected) << c.what;
    }
}

TEST_F(WebNoteDays, RowByRowMarksFollowTheListAndTheDate) {
    using T = ZelHistroyDayType;
    at("Asia/Shanghai", 2024, 6, 15, 23, 0);
    ZelWebNoteManager store;
    auto today = entryAged("http://today", 0);
    auto alsoToday = entryAged("http://also-today", 0.01);
    fill(store, {today, alsoToday});
    auto rowMarks = [&] {
        std::vector<T> out;
        for (std::size_t i = 0; WebEntity e = store.tidiedHistoryAt(i); ++i) out.push_back(e->cellDayType);
        return out;
    };
    EXPECT_EQ(rowMarks(), (std::vector<T>{T::day, T::none}));
    // An entry removed: the next row asked is marked as a full tidying marks it.
    store.deleteThisHistoryAddress(today);
    EXPECT_EQ(rowMarks(), (std::vector<T>{T::day}));
    // Past midnight the same entry starts the "within a week" group.
    fill(store, {today});
    EXPECT_EQ(rowMarks(), (std::vector<T>{T::day, T::none}));
    virtualClock().advance(std::chrono::hours(2));
    EXPECT_EQ(rowMarks(), (std::vector<T>{T::week, T::none}));
    EXPECT_FALSE(store.tidiedHistoryAt(2));
    drain(store);
}

TEST_F(WebNoteDays, JustBeforeMidnightOfADaylightSavingChangeDay) {
    using T = ZelHistroyDayType;
    // Berlin's clocks went forward on 31 March 2024: that day had 23 hours. At 00:30 on
    // 1 April, a visit at 23:59 on 31 March is one calendar day old though only 31
    // minutes passed; one at 00:10 the same night is today.
    at("Europe/Berlin", 2024, 4, 1, 0, 30);
    ZelWebNoteManager store;
    auto today = entryAged("http://today", 0);
    today->time = localSeconds(2024, 4, 1, 0, 10);
    auto lateSunday = entryAged("http://late-sunday", 0);
    lateSunday->time = localSeconds(2024, 3, 31, 23, 59);
    auto earlySunday = entryAged("http://early-sunday", 0);
    earlySunday->time = localSeconds(2024, 3, 31, 0, 1);
    fill(store, {today, lateSunday, earlySunday});
    EXPECT_EQ(marks(store), (std::vector<T>{T::day, T::week, T::none}));
}

} // namespace
} // namespace brivano::testing
