// Play history manager over a real store on a temporary file: positions from memory,
// updates mirrored to the table, canonical path matching and loads on the main queue.
#include "Corbelle/store/ZelPlayHistoryManager.hpp"

#include "CountingStore.hpp"
#include "StoreTestSupport.hpp"
#include "base/MainQueue.hpp"

#include <gtest/gtest.h>

using corbelle::ZelPlayHistoryManager;
using corbelle::ZelPlayHistoryModel;
using corbelle::test::CountingStore;

namespace {

// Drives a manager whose answers come from its entries in memory while its writes reach the table
// through a queue. Tests therefore check memory at once, but call waitForStoreWrites before they
// read rows written through the manager. Calls spelled store.KXDataBase::... run the base class's
// own method, which puts rows in the table behind the manager's back. Members are destroyed in
// reverse order, so the manager is released before the main queue, the store and the folder it
// works with.
class ZelPlayHistoryManagerTest : public ::testing::Test {
protected:
    void add(const std::string& path, const std::string& position) {
        manager->addPlayHistory(path, "/folder", "name", "", position);
    }
    // FULL_PATH=POSITION_TIME of every row, in table order.
    std::vector<std::string> tableRows() {
        std::vector<std::string> out;
        for (const auto& r : store.historyRows())
            out.push_back(r.full_path.value_or("<null>") + "=" + r.position_time.value_or("<null>"));
        return out;
    }

    corbelle::test::FastTempDir dir;
    CountingStore store{dir.file("kestrel.sqlite")};
    platform::MainQueue mainQueue;
    std::shared_ptr<ZelPlayHistoryManager> manager = ZelPlayHistoryManager::create(store, mainQueue);
};

using Rows = std::vector<std::string>;

} // namespace

TEST_F(ZelPlayHistoryManagerTest, PositionsComeFromMemoryAndDefaultToZero) {
    EXPECT_EQ(manager->queryPositonTime("/m/a.mkv"), "0");
    add("/m/a.mkv", "61000");
    EXPECT_EQ(manager->queryPositonTime("/m/a.mkv"), "61000");
    EXPECT_EQ(manager->queryPositonTime("/m/b.mkv"), "0");
    // Asked before the composed spelling is stored, so the later "5" can come only from matching.
    // The text here is e plus U+0301 (65 CC 81), while the stored path has the single character
    // U+00E9 (C3 A9).
    EXPECT_EQ(manager->queryPositonTime("/m/cafe\xCC\x81.mkv"), "0");
    add("/m/caf\xC3\xA9.mkv", "5");
    EXPECT_EQ(manager->queryPositonTime("/m/cafe\xCC\x81.mkv"), "5");
    EXPECT_EQ(store.queryPlayHistoryCalls, 0); // never read from the table
    manager->waitForStoreWrites();
    EXPECT_EQ(tableRows(), (Rows{"/m/a.mkv=61000", "/m/caf\xC3\xA9.mkv=5"}));
    const auto rows = store.historyRows();
    EXPECT_EQ(rows[0].save_path, "/folder");
    EXPECT_EQ(rows[0].file_name, "name");
    EXPECT_EQ(rows[0].file_Id, "");
}

TEST_F(ZelPlayHistoryManagerTest, AddingAKnownPathKeepsTheOldPosition) {
    add("/m/a.mkv", "100");
    add("/m/a.mkv", "200");
    // The second add is dropped whole: memory keeps "100", and the store call count of 1 below
    // shows that it did not reach the table either. Changing a known position takes
    // updatePositonTime.
    EXPECT_EQ(manager->queryPositonTime("/m/a.mkv"), "100");
    EXPECT_EQ(manager->playHistoryArray().size(), 1u);
    manager->updatePositonTime("/m/a.mkv", "300");
    EXPECT_EQ(manager->queryPositonTime("/m/a.mkv"), "300");
    manager->waitForStoreWrites();
    EXPECT_EQ(store.addPlayHistoryCalls, 1);
    EXPECT_EQ(tableRows(), (Rows{"/m/a.mkv=300"}));
}

TEST_F(ZelPlayHistoryManagerTest, UpdatesOnAnEmptyHistoryCallNoStore) {
    // As before a load has completed: the table has a row, memory has none.
    store.KXDataBase::addPlayHistory("/m/a.mkv", "", "", "", "100");
    // With no entries in memory the update stops before the store, so the row keeps "100" although
    // its path matches exactly.
    manager->updatePositonTime("/m/a.mkv", "999");
    manager->waitForStoreWrites();
    EXPECT_EQ(store.updatePositionCalls, 0);
    EXPECT_TRUE(manager->playHistoryArray().empty());
    EXPECT_EQ(tableRows(), (Rows{"/m/a.mkv=100"}));
}

TEST_F(ZelPlayHistoryManagerTest, AnUnmatchedUpdateStillAsksTheStore) {
    add("/m/a.mkv", "1");
    manager->waitForStoreWrites();
    store.KXDataBase::addPlayHistory("/m/hidden.mkv", "", "", "", "2");
    // Memory holds another entry, so the update goes on to the store even though no entry matches.
    // The row becomes "3" while memory gains nothing, which is why the query still answers "0".
    manager->updatePositonTime("/m/hidden.mkv", "3");
    EXPECT_EQ(manager->queryPositonTime("/m/hidden.mkv"), "0");
    EXPECT_EQ(manager->playHistoryArray().size(), 1u);
    manager->waitForStoreWrites();
    EXPECT_EQ(store.updatePositionCalls, 1);
    EXPECT_EQ(tableRows(), (Rows{"/m/a.mkv=1", "/m/hidden.mkv=3"}));
}

TEST_F(ZelPlayHistoryManagerTest, AnEquivalentSpellingUpdatesTheStoredRow) {
    add("/m/\xE2\x84\xAB.mkv", "1"); // U+212B ANGSTROM SIGN
    manager->updatePositonTime("/m/\xC3\x85.mkv", "2"); // U+00C5
    EXPECT_EQ(manager->queryPositonTime("/m/\xE2\x84\xAB.mkv"), "2");
    manager->waitForStoreWrites();
    // The row keeps the spelling it was added with and only its position changes, although the
    // update named it with different bytes.
    EXPECT_EQ(tableRows(), (Rows{"/m/\xE2\x84\xAB.mkv=2"}));
    // A compatibility form is a different file.
    add("/m/\xEF\xAC\x81.mkv", "7");
    // U+FB01, the fi ligature, equals the letters "fi" only under compatibility mapping. Canonical
    // matching keeps the two apart, so the answer is the default "0" and not "7".
    EXPECT_EQ(manager->queryPositonTime("/m/fi.mkv"), "0");
}

TEST_F(ZelPlayHistoryManagerTest, EntriesWithoutAPathOrPositionAnswerZero) {
    ZelPlayHistoryModel pathless;
    pathless.position_time = "5";
    ZelPlayHistoryModel positionless;
    positionless.full_path = "/m/a.mkv";
    // The entry without a path comes first, so a lookup has to pass over it to reach the second
    // one. Its "5" must not leak into the answer for another path.
    manager->setPlayHistoryArray({pathless, positionless});
    EXPECT_FALSE(manager->isExsitPlayHistory("/m/x.mkv"));
    EXPECT_TRUE(manager->isExsitPlayHistory("/m/a.mkv"));
    EXPECT_EQ(manager->queryPositonTime("/m/a.mkv"), "0");
}

TEST_F(ZelPlayHistoryManagerTest, ALoadReplacesTheEntriesOnlyWhenTheMainQueueRuns) {
    add("/m/a.mkv", "1");
    manager->waitForStoreWrites();
    store.KXDataBase::addPlayHistory("/m/b.mkv", "", "", "", "2");
    store.KXDataBase::addPlayHistory("/m/a.mkv", "", "", "", "9"); // a duplicate row
    manager->updatePositonTime("/m/a.mkv", "4"); // queued before the load: the load sees it

    manager->loadAllPlayHistory();
    // The load has been asked for, but its result waits on the main queue, so callers still see
    // the one old entry. Running the queue executes one block and swaps in three.
    EXPECT_EQ(manager->playHistoryArray().size(), 1u);
    EXPECT_EQ(mainQueue.runUntilIdle(), 1u);
    ASSERT_EQ(manager->playHistoryArray().size(), 3u);
    EXPECT_EQ(manager->queryPositonTime("/m/b.mkv"), "2");
    EXPECT_EQ(manager->queryPositonTime("/m/a.mkv"), "4"); // first match; both rows were updated
    // One update changed both rows for a.mkv, from "1" and "9" to "4", since the table may hold
    // duplicates that the manager itself would refuse to add.
    EXPECT_EQ(tableRows(), (Rows{"/m/a.mkv=4", "/m/b.mkv=2", "/m/a.mkv=4"}));

    std::weak_ptr<ZelPlayHistoryManager> weak = manager;
    manager->loadAllPlayHistory();
    // The manager is released with a load still queued. The block must run without it and leave
    // nothing that keeps it alive.
    manager.reset();
    EXPECT_EQ(mainQueue.runUntilIdle(), 1u);
    EXPECT_TRUE(weak.expired());
}

TEST_F(ZelPlayHistoryManagerTest, PositionsSurviveANewStoreAndManager) {
    add("/m/a.mkv", "42000");
    manager->updatePositonTime("/m/a.mkv", "43000");
    // There is no waitForStoreWrites here. The next manager must read "43000", so releasing this
    // one has to be enough for its queued add and update to reach the file.
    manager.reset();
    CountingStore reopened(dir.file("kestrel.sqlite"));
    auto next = ZelPlayHistoryManager::create(reopened, mainQueue);
    next->loadAllPlayHistory();
    mainQueue.runUntilIdle();
    EXPECT_EQ(next->queryPositonTime("/m/a.mkv"), "43000");
}
