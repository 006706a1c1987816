// The store from many threads at once: direct Config calls racing queue writes and
// queries lose nothing, and a query callback that calls the store again returns.
#include "Corbelle/store/KXDataBase.hpp"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

using test::StoreTest;

TEST_F(StoreTest, EightThreadsMixingCallsLoseNoRow) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::latch start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (!store->setConfig(key, key)) ++failures;
                if (store->findConfig(key) != key) ++failures;
                store->addDownloadTask(key, "", "bt", key, "", "", "/p", 1, 0, 1, {});
                store->updateIntDownloadTask(key, "DLD_PROGRESS", i);
                if (!store->addPlayList(key, "", "", "", "", "", "", "", "")) ++failures;
                ZelWebHistoryEntity e;
                e.webURL = key;
                e.time = i;
                store->addWebHistory(e);
                if (i % 4 == 0) {
                    int calls = 0;
                    store->queryDownloadTaskTable([&](ResultSet& rs) {
                        ++calls;
                        while (rs.next()) {
                        }
                        if (rs.failed()) ++failures;
                    });
                    store->queryPLayList([&](std::vector<ZelPlayListModel>) { ++calls; });
                    store->queryWebHistory([&](ResultSet& rs) {
                        ++calls;
                        // Config reads on the direct connection while this read holds it.
                        if (store->findConfig("DBVERSION") != "1") ++failures;
                        while (rs.next()) {
                        }
                    });
                    if (calls != 3) ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    const std::string n = std::to_string(kThreads * kRounds) + "\n";
    EXPECT_EQ(cli("SELECT count(*) FROM Config WHERE KEY != 'DBVERSION' AND KEY = VALUE"), n);
    EXPECT_EQ(cli("SELECT count(*) FROM Download WHERE DLD_PROGRESS = CAST(substr(HASH_ID, instr(HASH_ID, '-') + 1)"
                  " AS INTEGER)"),
              n);
    EXPECT_EQ(cli("SELECT count(*) FROM PlayList"), n);
    EXPECT_EQ(cli("SELECT count(*) FROM WEB_HISTORY"), n);
}

TEST_F(StoreTest, QueryCallbacksThatCallTheStoreReturn) {
    store->addDownloadTask("H", "", "", "", "", "", "", 0, 0, 0, {});
    store->addPlayList("/a", "", "", "", "", "", "", "", "");
    ZelWebHistoryEntity e;
    e.webURL = "http://a/";
    store->addWebHistory(e);

    bool inner = false;
    store->queryDownloadTaskTable([&](ResultSet& rs) {
        ASSERT_TRUE(rs.next());
        // Queue operations run in place on the queue's thread, on the connection that
        // is reading. (A Config write here would wait for this read on the other
        // connection: SQLite's busy time, then a quiet failure.)
        store->updateIntDownloadTask("H", "DLD_STATUS", 4);
        EXPECT_TRUE(store->addPlayList("/b", "", "", "", "", "", "", "", ""));
        EXPECT_EQ(store->findConfig("DBVERSION"), "1");
        store->queryPLayList([&](std::vector<ZelPlayListModel> models) {
            EXPECT_EQ(models.size(), 2u);
            // The play list's read is over before its callback runs: writes go through.
            EXPECT_TRUE(store->addPlayList("/c", "", "", "", "", "", "", "", ""));
            store->deletePlayList("/a");
            inner = true;
        });
    });
    EXPECT_TRUE(inner);
    store->queryWebHistory([&](ResultSet& rs) {
        ASSERT_TRUE(rs.next());
        // This read holds the direct connection; Config calls use the same one.
        EXPECT_TRUE(store->setConfig("inside", "yes"));
        EXPECT_EQ(store->findConfig("inside"), "yes");
        store->queryWebCollect([](ResultSet& nested) { EXPECT_FALSE(nested.next()); });
    });
    EXPECT_EQ(cli("SELECT DLD_STATUS FROM Download"), "4\n");
    EXPECT_EQ(cli("SELECT FULL_PATH FROM PlayList"), "/b\n/c\n");
}

} // namespace
} // namespace corbelle
