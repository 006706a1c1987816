// Play list manager over a real store on a temporary file: the list in memory, the
// table behind it, canonical path matching, and loads that land on the main queue.
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "CountingStore.hpp"
#include "StoreTestSupport.hpp"
#include "base/MainQueue.hpp"

#include <gtest/gtest.h>

using corbelle::ZelPlayListManager;
using corbelle::ZelPlayListModel;
using corbelle::test::CountingStore;

namespace {

// Exercises a manager that changes its list in memory at once and sends the matching table writes
// through a queue in the same order. Loads go the other way: rows are read from the table, then
// replace the list when the main queue runs. Tests compare the two sides with memoryPaths and
// store.playListPaths, calling waitForStoreWrites before they look at the table. Calls qualified
// with KXDataBase:: use the base class's method directly, to add or read rows without the manager.
class ZelPlayListManagerTest : public ::testing::Test {
protected:
    void add(const std::string& path, const std::string& name = "name") {
        // The values differ from one another, so a field stored in the wrong place shows up when
        // the entry is compared field by field.
        manager->addPlayList(path, "/folder", name, "3", "http://127.0.0.1:9909/play?x", "1024", "ABCDEF", "1700000000",
                             "12:30");
    }
    std::vector<std::string> memoryPaths() const {
        std::vector<std::string> paths;
        // A missing path is shown as "<null>", which keeps it apart from an entry whose path is
        // the empty string.
        for (const auto& e : manager->playListArray()) paths.push_back(e.full_path.value_or("<null>"));
        return paths;
    }

    corbelle::test::FastTempDir dir;
    CountingStore store{dir.file("kestrel.sqlite")};
    platform::MainQueue mainQueue;
    std::shared_ptr<ZelPlayListManager> manager = ZelPlayListManager::create(store, mainQueue);
};

using Paths = std::vector<std::string>;

} // namespace

TEST_F(ZelPlayListManagerTest, AddsAppearAtOnceAndReachTheTableInOrder) {
    add("/m/a.mkv", "a");
    add("/m/b.mkv", "b");
    add("/m/it's.mkv", "quote");
    EXPECT_EQ(memoryPaths(), (Paths{"/m/a.mkv", "/m/b.mkv", "/m/it's.mkv"}));
    const ZelPlayListModel& first = manager->playListArray()[0];
    EXPECT_EQ(first.save_path, "/folder");
    EXPECT_EQ(first.file_name, "a");
    EXPECT_EQ(first.file_Id, "3");
    EXPECT_EQ(first.playUrl, "http://127.0.0.1:9909/play?x");
    EXPECT_EQ(first.size, "1024");
    EXPECT_EQ(first.infoHash, "ABCDEF");
    EXPECT_EQ(first.insert_date, "1700000000");
    EXPECT_EQ(first.insert_time, "12:30");

    manager->waitForStoreWrites();
    EXPECT_EQ(store.playListPaths(), (Paths{"/m/a.mkv", "/m/b.mkv", "/m/it's.mkv"}));
    std::vector<ZelPlayListModel> rows;
    // The callback has to run before queryPLayList returns, because rows is compared on the next
    // line.
    store.KXDataBase::queryPLayList([&](std::vector<ZelPlayListModel> r) { rows = std::move(r); });
    EXPECT_EQ(rows, manager->playListArray()); // every field went to the table
}

TEST_F(ZelPlayListManagerTest, ADuplicateAddChangesNothing) {
    add("/m/a.mkv", "first");
    add("/m/a.mkv", "second");
    EXPECT_EQ(memoryPaths(), (Paths{"/m/a.mkv"}));
    EXPECT_EQ(manager->playListArray()[0].file_name, "first");
    manager->waitForStoreWrites();
    // One store call for two adds: the duplicate is caught against the list in memory, before
    // anything is queued for the table.
    EXPECT_EQ(store.addPlayListCalls, 1);
    EXPECT_EQ(store.playListPaths(), (Paths{"/m/a.mkv"}));
}

TEST_F(ZelPlayListManagerTest, PathsMatchUpToCanonicalEquivalence) {
    struct Case {
        const char* name;
        std::string stored, asked;
        bool match;
    };
    // Canonical equivalence joins composed and decomposed forms but not compatibility forms or
    // letter case. Bytes that are not valid UTF-8 match only the same bytes and are not reread as
    // Latin-1. The NUL case passes the length 6 explicitly; without it the string would end at the
    // NUL and equal the "/m/a" it is meant to differ from.
    const std::vector<Case> cases = {
        {"NFC and NFD e-acute", "/m/caf\xC3\xA9.mkv", "/m/cafe\xCC\x81.mkv", true},
        {"NFD and NFC e-acute", "/m/cafe\xCC\x81.mkv", "/m/caf\xC3\xA9.mkv", true},
        {"angstrom sign and A-ring", "/m/\xE2\x84\xAB.mkv", "/m/\xC3\x85.mkv", true},
        {"ligature fi is only compatible", "/m/\xEF\xAC\x81le.mkv", "/m/file.mkv", false},
        {"case differs", "/m/A.mkv", "/m/a.mkv", false},
        {"same invalid bytes", "/m/\xFF\xFE.mkv", "/m/\xFF\xFE.mkv", true},
        {"other invalid bytes", "/m/\xFF\xFE.mkv", "/m/\xFF\xFD.mkv", false},
        {"invalid against its Latin-1 reading", "/m/caf\xE9.mkv", "/m/caf\xC3\xA9.mkv", false},
        {"embedded NUL is a character", std::string("/m/a\0b", 6), "/m/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case from an empty list, so the size checked at the end is 1 when the second
        // path matched and 2 when it was added as new.
        manager->clearPlayList();
        add(c.stored);
        EXPECT_EQ(manager->isExsitPlayList(c.asked), c.match);
        add(c.asked); // an equivalent path is no new entry
        EXPECT_EQ(manager->playListArray().size(), c.match ? 1u : 2u);
    }
}

TEST_F(ZelPlayListManagerTest, DeletingAnEquivalentSpellingRemovesTheStoredRow) {
    add("/m/caf\xC3\xA9.mkv");
    manager->deletePlayList("/m/cafe\xCC\x81.mkv");
    EXPECT_TRUE(manager->playListArray().empty());
    manager->waitForStoreWrites();
    EXPECT_TRUE(store.playListPaths().empty());
}

TEST_F(ZelPlayListManagerTest, DeletesWithoutAMatchCallNoStore) {
    // Both ways of finding nothing, an empty list and a list without the path, stop before the
    // store. This differs from clearPlayList, which reaches the store even when the list is empty.
    manager->deletePlayList("/m/a.mkv"); // empty list
    add("/m/a.mkv");
    manager->deletePlayList("/m/b.mkv"); // no match
    manager->waitForStoreWrites();
    EXPECT_EQ(store.deletePlayListCalls, 0);
    EXPECT_EQ(memoryPaths(), (Paths{"/m/a.mkv"}));
}

TEST_F(ZelPlayListManagerTest, EntriesWithoutAPathNeverMatch) {
    ZelPlayListModel pathless;
    pathless.file_name = "no path";
    ZelPlayListModel empty;
    empty.full_path = "";
    manager->setPlayListArray({pathless, empty});
    EXPECT_FALSE(manager->isExsitPlayList("/m/a.mkv"));
    EXPECT_TRUE(manager->isExsitPlayList("")); // an empty path is a path
    // The path is changed inside the list, past the manager's add and delete. The lookup below
    // must see the new value, so a comparison form remembered for the old path would give a wrong
    // answer.
    manager->modifyPlayListArray([](std::vector<ZelPlayListModel>& list) { list[0].full_path = "/m/now.mkv"; });
    EXPECT_TRUE(manager->isExsitPlayList("/m/now.mkv"));
}

TEST_F(ZelPlayListManagerTest, ClearEmptiesAtOnceAndAlwaysCallsTheStore) {
    manager->clearPlayList();
    add("/m/a.mkv");
    add("/m/b.mkv");
    manager->clearPlayList();
    EXPECT_TRUE(manager->playListArray().empty());
    manager->waitForStoreWrites();
    // The first clear ran on an empty list and still counts. Rows may exist that memory has not
    // loaded, so an empty list says nothing about the table.
    EXPECT_EQ(store.clearPlayListCalls, 2);
    EXPECT_TRUE(store.playListPaths().empty());
}

TEST_F(ZelPlayListManagerTest, ALoadReplacesTheListOnlyWhenTheMainQueueRuns) {
    add("/m/a.mkv");
    add("/m/b.mkv");
    manager->waitForStoreWrites();
    // Another program's view: a row added behind the manager, and a duplicate row.
    ASSERT_TRUE(store.KXDataBase::addPlayList("/m/c.mkv", "", "", "", "", "", "", "", ""));
    // The store accepts a second row for the same path; keeping paths unique is the work of the
    // manager's add.
    ASSERT_TRUE(store.KXDataBase::addPlayList("/m/a.mkv", "", "", "", "", "", "", "", ""));
    add("/m/only-in-memory-until-written.mkv");

    manager->loadAllPlayList();
    // The table has been read by the time loadAllPlayList returns. Only the handover of the result
    // to the list waits for the main queue.
    EXPECT_EQ(store.queryPlayListCalls, 1);
    EXPECT_EQ(memoryPaths().size(), 3u); // still the old list
    EXPECT_EQ(mainQueue.runUntilIdle(), 1u);
    // Table order; the write queued before the load is in it; the duplicate row too.
    EXPECT_EQ(memoryPaths(),
              (Paths{"/m/a.mkv", "/m/b.mkv", "/m/c.mkv", "/m/a.mkv", "/m/only-in-memory-until-written.mkv"}));

    // One delete removes the first entry from memory and both rows from the table.
    manager->deletePlayList("/m/a.mkv");
    // Memory and table now differ on purpose: the list had two entries for a.mkv and lost the
    // first, while the table lost both rows. The leftover entry stays until a later change or
    // load.
    EXPECT_EQ(memoryPaths(), (Paths{"/m/b.mkv", "/m/c.mkv", "/m/a.mkv", "/m/only-in-memory-until-written.mkv"}));
    manager->waitForStoreWrites();
    EXPECT_EQ(store.playListPaths(), (Paths{"/m/b.mkv", "/m/c.mkv", "/m/only-in-memory-until-written.mkv"}));
}

TEST_F(ZelPlayListManagerTest, ALoadLandingAfterTheManagerIsGoneDoesNothing) {
    add("/m/a.mkv");
    manager->loadAllPlayList();
    std::weak_ptr<ZelPlayListManager> weak = manager;
    manager.reset();
    // Expired before the queue runs, so the pending block does not own the manager and has to cope
    // with its absence.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(mainQueue.runUntilIdle(), 1u); // the block runs and finds no manager
}

TEST_F(ZelPlayListManagerTest, ADeleteNeverOvertakesItsAdd) {
    for (int i = 0; i < 1000; ++i) {
        const std::string path = "/m/" + std::to_string(i) + ".mkv";
        add(path);
        // If a delete could run before its add, it would find no row and the add would then leave
        // one behind. Repeating the pair 1000 times and expecting an empty table exposes such a
        // swap, and the call counts show that no pair is cancelled out before the store.
        manager->deletePlayList(path);
    }
    EXPECT_TRUE(manager->playListArray().empty());
    manager->waitForStoreWrites();
    EXPECT_EQ(store.addPlayListCalls, 1000);
    EXPECT_EQ(store.deletePlayListCalls, 1000);
    EXPECT_TRUE(store.playListPaths().empty());
}

TEST_F(ZelPlayListManagerTest, TheListSurvivesANewStoreAndManager) {
    add("/m/a.mkv");
    add("/m/caf\xC3\xA9.mkv");
    manager.reset(); // waits for its writes
    // A second store opens the same file while the first is still open, so the rows must be
    // visible from outside the connection that wrote them.
    CountingStore reopened(dir.file("kestrel.sqlite"));
    auto next = ZelPlayListManager::create(reopened, mainQueue);
    next->loadAllPlayList();
    mainQueue.runUntilIdle();
    ASSERT_EQ(next->playListArray().size(), 2u);
    EXPECT_TRUE(next->isExsitPlayList("/m/cafe\xCC\x81.mkv"));
    EXPECT_EQ(next->playListArray()[0].insert_time, "12:30");
}
