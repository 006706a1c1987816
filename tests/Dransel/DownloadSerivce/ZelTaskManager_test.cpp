// The task lists on a real store file: loading order and the limit of three, the
// renumbering of a new task, duplicates, file lists through the store, deletion and the
// reorder moves.
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "task_manager_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using task_test::hashOf;
using task_test::makeTask;
using task_test::RecordingStore;

std::vector<std::int64_t> sids(TaskList const& list) {
    std::vector<std::int64_t> out;
    for (auto const& t : list) out.push_back(t->sid());
    return out;
}

std::vector<std::string> hashes(TaskList const& list) {
    std::vector<std::string> out;
    for (auto const& t : list) out.push_back(t->infoHash().value_or(""));
    return out;
}

// Rows are written straight to the store, past the manager, which would renumber them. The second
// call puts the wanted sid on the row just added, found by its hash, so a test can pick sid and
// status freely.
void storeRow(RecordingStore& store, int n, std::int64_t sid, std::int64_t status) {
    store.addDownloadTask(hashOf(n), "", "http", "t", "", "", "/save", 1000, 0, status, {});
    store.addIntColumnNameForTable(sid, hashOf(n), "TASK_S_ID");
}

TEST(ZelTaskManagerLists, LoadingFollowsSidAndKeepsThreeDownloading) {
    support::TempDir dir;
    RecordingStore store(dir.file("k.sqlite"));
    // The sids run 2, 0, 1, 3, 4, so reading the rows in the order they were written would show.
    // Four rows are marked downloading (1), one more than the limit, and the last is finished (4).
    storeRow(store, 1, 2, 1);
    storeRow(store, 2, 0, 1);
    storeRow(store, 3, 1, 1);
    storeRow(store, 4, 3, 1);
    storeRow(store, 5, 4, 4);
    ZelTaskManager lists(store);
    EXPECT_TRUE(lists.allTasks().empty());
    // A task added before loadAllTasks is dropped, not kept for later.
    lists.addTask(makeTask(9));
    EXPECT_TRUE(lists.allTasks().empty()) << "no lists before loading";
    lists.loadAllTasks();
    lists.queryTaskFromDatabase();
    EXPECT_EQ(sids(lists.allTasks()), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    auto const downloading = lists.downloadingTasks();
    ASSERT_EQ(downloading.size(), 3u);
    EXPECT_TRUE(lists.isOverMaxNumOfDownloadingTask());
    // Inserted in sid order, each at the front.
    EXPECT_EQ(hashes(downloading), (std::vector<std::string>{hashOf(1), hashOf(3), hashOf(2)}));
    auto const fourth = lists.findTaskWithHashId(hashOf(4));
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->downloadState(), 3u) << "waiting in memory";
    EXPECT_EQ(lists.downloadFinishedTasks().size(), 1u);
    // The waiting task counts as unfinished: three downloading and one waiting.
    EXPECT_EQ(lists.downloadUnFinishedTasks().size(), 4u);
    // The row still says downloading.
    std::optional<std::int64_t> status;
    // The store is asked directly, because the manager would answer with the state in memory. If
    // the row were missing, status would stay empty and the check below would fail.
    store.queryDownloadTaskTable([&](corbelle::ResultSet& rows) {
        while (rows.next())
            if (rows.text("HASH_ID") == hashOf(4)) status = rows.int64("DLD_STATUS");
    });
    EXPECT_EQ(status, 1);
    // Stopping one of the three frees a place, so the limit is no longer reached.
    lists.stopTask(downloading.front());
    EXPECT_FALSE(lists.isOverMaxNumOfDownloadingTask());
}

TEST(ZelTaskManagerLists, SavingRenumbersAndRefusesAKnownHash) {
    support::TempDir dir;
    RecordingStore store(dir.file("k.sqlite"));
    ZelTaskManager lists(store);
    lists.loadAllTasks();
    auto a = makeTask(1), b = makeTask(2), c = makeTask(3, "bt", {"x.mkv", "y.srt"});
    // The list holds shared pointers, so the size set here reaches the record that saveTask
    // writes. 10.75 has an exact binary form, and its fraction must survive the store.
    c->file_list()[0]->setFile_size(10.75);
    lists.saveTask(a);
    lists.saveTask(b);
    lists.saveTask(c);
    // Each saved task goes to the front with sid 0 and pushes the others up by one, so the last
    // one saved comes first.
    EXPECT_EQ(hashes(lists.allTasks()), (std::vector<std::string>{hashOf(3), hashOf(2), hashOf(1)}));
    EXPECT_EQ(sids(lists.allTasks()), (std::vector<std::int64_t>{0, 1, 2}));
    auto const before = store.writes().size();
    auto twin = makeTask(1);
    std::string lower = hashOf(1);
    // tolower needs a value in the range of unsigned char; a negative char passed directly would
    // be undefined behaviour.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    twin->setInfoHash(lower);
    lists.saveTask(twin);
    // The twin differs from the first task in the case of its hash alone and must still count as
    // known.
    EXPECT_EQ(store.writes().size(), before) << "a known hash writes nothing";
    EXPECT_EQ(lists.allTasks().size(), 3u);

    // Read back: sids, file lists (an empty one stays empty).
    ZelTaskManager again(store);
    again.loadAllTasks();
    again.queryTaskFromDatabase();
    EXPECT_EQ(hashes(again.allTasks()), (std::vector<std::string>{hashOf(3), hashOf(2), hashOf(1)}));
    auto const files = again.findTaskWithHashId(hashOf(3))->file_list();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->file_name(), "x.mkv");
    EXPECT_DOUBLE_EQ(files[0]->file_size(), 10.75);
    EXPECT_EQ(files[1]->file_name(), "y.srt");
    EXPECT_TRUE(again.findTaskWithHashId(hashOf(1))->file_list().empty());

    // A finished task leaves every list and its row.
    lists.downloadTaskFinished(a);
    EXPECT_EQ(lists.downloadFinishedTasks().size(), 1u);
    lists.deleteTask(a);
    EXPECT_TRUE(lists.downloadFinishedTasks().empty());
    EXPECT_FALSE(lists.findTaskWithHashId(hashOf(1)));
    // Deleting has to reach the store as well: of three rows, two are left for a newly loaded
    // manager.
    ZelTaskManager third(store);
    third.loadAllTasks();
    third.queryTaskFromDatabase();
    EXPECT_EQ(third.allTasks().size(), 2u);
}

TEST(ZelTaskManagerLists, FailureTexts) {
    support::TempDir dir;
    RecordingStore store(dir.file("k.sqlite"));
    ZelTaskManager lists(store);
    lists.loadAllTasks();
    auto t = makeTask(1);
    lists.saveTask(t);
    lists.downloadTaskFailed(t, 5);
    EXPECT_EQ(t->errorCodeText(), std::string(kNoDiskSpaceText));
    // The second failure replaces the text of the first, with no reset in between.
    lists.downloadTaskFailed(t, 7);
    EXPECT_EQ(t->errorCodeText(), std::string(kAddTaskFailedText));
}

// Four tasks with sids 0..3 (index = sid); each case: the move, the order of the
// original sids afterwards, the new sids, whether anything moved.
TEST(ZelTaskManagerLists, ReorderTable) {
    struct Case {
        char const* what;
        int index;
        int move;   // -1 up, +1 down, 0 top
        std::vector<int> order;
        std::vector<std::int64_t> sids;
        bool moved;
    };
    // Moving up or down swaps two neighbours and their sids. Moving to the top gives the task sid
    // 0 and raises the others by one without closing the gap: with the third on top, 0, 1 and 3
    // become 1, 2 and 4.
    std::vector<Case> const cases = {
        {"second up", 1, -1, {1, 0, 2, 3}, {0, 1, 2, 3}, true},
        {"second down", 1, +1, {0, 2, 1, 3}, {0, 1, 2, 3}, true},
        {"last to top", 3, 0, {3, 0, 1, 2}, {0, 1, 2, 3}, true},
        {"third to top", 2, 0, {2, 0, 1, 3}, {0, 1, 2, 4}, true},
        {"top up", 0, -1, {0, 1, 2, 3}, {0, 1, 2, 3}, false},
        {"bottom down", 3, +1, {0, 1, 2, 3}, {0, 1, 2, 3}, false},
    };
    for (auto const& c : cases) {
        support::TempDir dir;
        RecordingStore store(dir.file("k.sqlite"));
        ZelTaskManager lists(store);
        lists.loadAllTasks();
        // Each save goes to the front, so saving 3 first and 0 last leaves task n at index n with
        // sid n.
        for (int n = 3; n >= 0; --n) lists.saveTask(makeTask(n));   // task n at index n
        // Saving may have marked the tasks as changed; the marks are cleared so that the count
        // below sees the move alone.
        for (auto const& t : lists.allTasks()) t->setIsChanaged(false);
        // The pointer is copied, since the move reorders the list it came from.
        auto const task = lists.allTasks()[static_cast<std::size_t>(c.index)];
        bool const moved = c.move == 0 ? lists.moveToTop(task) : lists.moveTask(task, c.move);
        EXPECT_EQ(moved, c.moved) << c.what;
        std::vector<int> order;
        for (auto const& t : lists.allTasks())
            for (int n = 0; n < 4; ++n)
                if (t->infoHash() == hashOf(n)) order.push_back(n);
        EXPECT_EQ(order, c.order) << c.what;
        EXPECT_EQ(sids(lists.allTasks()), c.sids) << c.what;
        int marked = 0;
        for (auto const& t : lists.allTasks()) marked += t->isChanaged();
        // A swap marks its two tasks, a move to the top all four, because every sid is written
        // anew, and a move past either end none.
        EXPECT_EQ(marked, !c.moved ? 0 : (c.move == 0 ? 4 : 2)) << c.what;
    }
    // A task not in the list changes nothing.
    support::TempDir dir;
    RecordingStore store(dir.file("k.sqlite"));
    ZelTaskManager lists(store);
    lists.loadAllTasks();
    lists.saveTask(makeTask(1));
    // Task 7 was never saved, so both moves must report that nothing moved.
    EXPECT_FALSE(lists.moveToTop(makeTask(7)));
    EXPECT_FALSE(lists.moveTask(makeTask(7), 1));
}

}  // namespace
