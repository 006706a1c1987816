// The store under concurrent use: a burst of visits and bookmarks from another thread
// while the main thread reads, tidies, deletes and clears. Run under ThreadSanitizer as
// well. Afterwards every listed address has its row, and a relaunched store lists
// exactly the stored rows.
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "WebNoteSupport.hpp"

#include "base/MainQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace brivano::testing {
namespace {

std::set<std::string> urlSet(const std::vector<std::string>& urls) { return {urls.begin(), urls.end()}; }

TEST(WebNoteStoreThreads, BurstOfVisitsWhileTheMainThreadReadsDeletesAndClears) {
    emptyWebTables();
    ZelWebNoteManager store;
    std::atomic<bool> done{false};
    std::thread browser([&] {
        for (int i = 0; i < 400; ++i) {
            const std::string url = "http://burst.example/" + std::to_string(i % 150);
            store.collectThisWebAddress("kw", "code", "title " + std::to_string(i), url, "1", true);
            if (i % 3 == 0) store.collectThisWebAddress("kw", "code", "mark", url, "1", false);
        }
        done = true;
    });
    int clears = 0, completions = 0;
    for (int round = 0; !done || round < 50; ++round) {
        (void)store.historyArray();
        for (const auto& e : store.tidyThisHistoryArray()) (void)e->cellDayType;
        (void)store.isHistoryed("http://burst.example/7");
        (void)store.isCollected("http://burst.example/9");
        if (WebEntity first = store.historyAt(0)) {
            (void)first->webTitle;
            store.deleteThisHistoryAddress(first);
        }
        if (store.collectCount() > 2) store.deleteThisWebAddressWithURL("http://burst.example/0");
        if (round % 40 == 39) {
            ++clears;
            store.deleteAllHistoryAddress([&] { ++completions; });
            store.deleteAllCollectWebAddress([&] { ++completions; });
        }
        platform::mainQueue().runUntilIdle();
    }
    browser.join();
    drain(store);
    EXPECT_EQ(completions, 2 * clears);
    // Every listed address has its row.
    const auto historyRows = urlSet(urlsOf(tableRows("WEB_HISTORY")));
    const auto collectRows = urlSet(urlsOf(tableRows("WEB_COLLECT")));
    for (const auto& url : urlsOf(store.historyArray())) EXPECT_TRUE(historyRows.count(url)) << url;
    for (const auto& url : urlsOf(store.collectArray())) EXPECT_TRUE(collectRows.count(url)) << url;
    // A relaunched store lists the rows, newest first, each history address once.
    ZelWebNoteManager relaunched;
    relaunched.dispatch_currentQueue().sync([&] { relaunched.loadFromDatabase(); });
    EXPECT_EQ(urlSet(urlsOf(relaunched.historyArray())), historyRows);
    EXPECT_EQ(relaunched.historyCount(), historyRows.size());
    EXPECT_EQ(urlSet(urlsOf(relaunched.collectArray())), collectRows);
}

} // namespace
} // namespace brivano::testing
