// The row's actions with the application's services recorded and a recording delegate:
// play (the play item's fields, the start rule, the file list for several videos, a
// task of another kind named after its URL's path), names that would leave the save
// folder, the operation button (pause, start, retry), the start rule of a waiting
// torrent, the open-folder action, the report panel's modal run, the per-file delete
// bar and the list's delete-mode tick, and the queue moves.
#include "ListFixture.hpp"

#include "base/LogLine.hpp"
#include "support/TempDir.hpp"
#include "ui/Application.hpp"

#include <filesystem>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// Rows are built outside any window and their methods called directly. Calls to the services land
// in recorder and calls to the owner in delegate, so the two kinds can be checked apart.
struct RowActions : ::testing::Test {
    Recorder recorder;
    // The rows get a plain pointer to this member. It outlives them because they are locals of the
    // test body, which end before the fixture does.
    RecordingRowDelegate delegate;
    void SetUp() override { listTasks({}); }
    // A row showing `task`, with the recording delegate.
    std::unique_ptr<ZelDownloadTableCellView> rowFor(const TaskPtr& task) {
        // Each call makes a new row for the caller to own, and the delegate is set before the
        // task's data is loaded into the row.
        auto row = std::make_unique<ZelDownloadTableCellView>(Rect{0, 0, 1008, 74}, recorder.services);
        row->setDelegate(&delegate);
        row->freshenData(task);
        return row;
    }
};
} // namespace

// The number of videos decides the road for a torrent: none does nothing, one plays, several ask
// the delegate for the file list. In the first case Movie.MKV is the only video among three files,
// so its upper-case ending counts and the other two files don't.
TEST_F(RowActions, PlayBuildsTheItemStartsWhenNeededOrOpensTheFileList) {
    struct Case {
        const char* what;
        std::string type;
        std::uint64_t state;
        std::vector<FileSpec> files;
        // Filled only for the HTTP cases. Their name comes from the last part of the URL's path
        // with escapes decoded and query and fragment dropped: "/media/clip%20one.mp4?t=1#x" gives
        // "clip one.mp4".
        std::string url;
        // Expected: the calls in order, and the played item's fields (none: not played).
        std::vector<std::string> calls;
        // Unset means nothing may be played, while an empty string inside means the field is set
        // but empty, as for a file without an id.
        std::optional<std::vector<std::string>> item; // full_path, file_name, file_Id, play_url, size
    } cases[] = {
        {"one video among other files, paused: started and played",
         "bt", DownloadTaskStatePaused, {{"readme.txt"}, {"Movie.MKV", 1048576, std::nullopt}, {"cover.jpg"}}, "",
         {"report H 1", "start T"},
         std::vector<std::string>{"/save/Movie.MKV", "Movie.MKV", "", "http://127.0.0.1:9/play?infohash=X&file_name=Movie.MKV",
                                  "1048576.0"}},
        {"downloading torrent: not started again", "magnet", DownloadTaskStateDownloading, {{"a.mp4", 1.5}}, "",
         {"report H 1"}, std::vector<std::string>{"/save/a.mp4", "a.mp4", "7", "http://127.0.0.1:9/play?infohash=X&file_name=a.mp4", "1.5"}},
        {"finished local torrent: not started, size 0 empty", "local_bt", DownloadTaskStateFinished, {{"a.avi", 0}}, "",
         {"report H 1"}, std::vector<std::string>{"/save/a.avi", "a.avi", "7", "http://127.0.0.1:9/play?infohash=X&file_name=a.avi", ""}},
        {"three videos: the file list only", "bt", DownloadTaskStatePaused, videos(3), "", {"openDetail T 3"}, std::nullopt},
        {"a torrent without a video: nothing", "bt", DownloadTaskStatePaused, {{"a.txt"}}, "", {}, std::nullopt},
        {"HTTP task: named after its URL's path, no play URL, not started", "http", DownloadTaskStatePaused, {},
         "http://127.0.0.1:8080/media/clip%20one.mp4?t=1#x", {"report H 1"},
         std::vector<std::string>{"/save/clip one.mp4", "clip one.mp4", "", "", "2.5G"}},
        {"a torrent file name leaving the folder: nothing", "bt", DownloadTaskStatePaused, {{"../escape.mp4"}}, "", {}, std::nullopt},
        {"an absolute torrent file name: nothing", "bt", DownloadTaskStatePaused, {{"/etc/x.mp4"}}, "", {}, std::nullopt},
        {"a URL naming no file: nothing", "http", DownloadTaskStatePaused, {}, "http://127.0.0.1:8080/dir/..", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three records outlive a case, so each is emptied before the next row acts.
        recorder.calls.clear();
        recorder.played.clear();
        delegate.calls.clear();
        const TaskPtr task = makeTask(c.type, c.state, c.files, "/save");
        task->setName("T");
        task->setInfoHash(std::string("H"));
        task->setCacheurl(c.url);
        auto row = rowFor(task);
        row->videoPlay();
        std::vector<std::string> calls = recorder.calls;
        // The delegate's calls are appended after the services' calls, so the order between the
        // two kinds is not tested. No case needs it, as each expects calls of one kind at most.
        calls.insert(calls.end(), delegate.calls.begin(), delegate.calls.end());
        EXPECT_EQ(calls, c.calls);
        if (!c.item) {
            EXPECT_TRUE(recorder.played.empty());
            continue;
        }
        ASSERT_EQ(recorder.played.size(), 1u);
        const auto& item = *recorder.played.front();
        EXPECT_EQ(item.status, 0);
        // The "?" fallback tells an unset field from an empty one: an unset file_Id would read "?"
        // and fail against the expected "".
        EXPECT_EQ((std::vector<std::string>{item.full_path.value_or("?"), item.file_name.value_or("?"),
                                            item.file_Id.value_or("?"), item.play_url.value_or("?"), item.size.value_or("?")}),
                  *c.item);
        EXPECT_EQ(item.save_path, "/save");
        EXPECT_EQ(item.infoHash, "H");
        // The row leaves the date unset in the item it hands over.
        EXPECT_FALSE(item.insert_date.has_value());
    }
    // A name leaving the folder is logged (its length only).
    platform::LogCapture log;
    // The name begins inside the save folder but climbs out of it: "a/../../b.mp4" resolves to
    // "../b.mp4". Looking only at how the name starts would miss it.
    const TaskPtr bad = makeTask("bt", DownloadTaskStatePaused, {{"a/../../b.mp4"}}, "/save");
    rowFor(bad)->videoPlay();
    // Exactly one line is expected, so a refused name is logged once per attempt.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].first, "download list");
    // No save folder: neither play nor open does anything.
    recorder.calls.clear();
    // This differs from a click in the file list, which plays "/a.mp4" when the save folder is
    // empty; the row's own play refuses.
    const TaskPtr unsaved = makeTask("bt", DownloadTaskStatePaused, {{"a.mp4"}}, "");
    auto row = rowFor(unsaved);
    row->videoPlay();
    row->openDocument();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(recorder.played.empty());
}

// "download" is expected only for a torrent that is waiting with progress 0. With progress 12, as
// an HTTP task, or in the no-disk-space state, the same click gives "start".
TEST_F(RowActions, OperationButtonPausesStartsAndRetriesAndTheStartRuleOfAWaitingTorrent) {
    struct Case {
        std::string type;
        std::uint64_t state;
        int progress;
        const char* call;
        const char* word; // the state word right after the click
    } cases[] = {
        {"http", DownloadTaskStateDownloading, 10, "stop T", "已暂停"},
        {"http", DownloadTaskStatePaused, 10, "start T", "开始"},
        {"bt", DownloadTaskStateWaiting, 0, "download T", "开始"},
        {"bt", DownloadTaskStateWaiting, 12, "start T", "开始"},
        {"http", DownloadTaskStateWaiting, 0, "start T", "开始"},
        {"http", DownloadTaskStateFailed, 0, "start T", "开始"},
        {"bt", DownloadTaskStateNoDiskSpace, 0, "start T", "开始"},
    };
    for (const auto& c : cases) {
        // One operand has to be a std::string, because two C strings cannot be joined with +.
        SCOPED_TRACE(c.call + std::string(" from state ") + std::to_string(c.state));
        recorder.calls.clear();
        const TaskPtr task = makeTask(c.type, c.state);
        task->setName("T");
        // Set before the row is built, since progress is what separates the two waiting torrents:
        // 0 leads to "download", 12 to "start".
        task->setDownloadProgress(c.progress);
        auto row = rowFor(task);
        row->downloadOperationBtnClick();
        EXPECT_EQ(recorder.calls, std::vector<std::string>{c.call});
        // The word is read with no refresh posted in between, so the row itself must have changed
        // it during the click.
        EXPECT_EQ(row->downloadInfBtn()->downLoadStatusLabel()->stringValue(), c.word);
        // A failed row's "重试" shows the restart at once: the state button, not the failure.
        EXPECT_FALSE(row->downloadInfBtn()->isHidden());
        EXPECT_TRUE(row->failLabel()->isHidden());
        // Nothing else changes before the framework's refresh.
        EXPECT_EQ(task->downloadState(), c.state);
    }
}

TEST_F(RowActions, OpenFolderHandsAnExistingFolderOverOnlyAndReports) {
    support::TempDir folder;
    // The space checks that the path reaches the service as it is, without being escaped or split.
    const std::string withSpace = folder.path() + "/my films";
    std::filesystem::create_directories(withSpace);
    const TaskPtr task = makeTask("bt", DownloadTaskStateFinished, {{"a.mp4"}}, withSpace);
    task->setInfoHash(std::string("H"));
    rowFor(task)->openDocument();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"report H 0", "folder " + withSpace}));
    recorder.calls.clear();
    // The folder vanishes between two otherwise equal calls. The report still goes out, but no
    // "folder" call follows, so existence is checked when the action runs and after the report.
    std::filesystem::remove_all(withSpace);
    rowFor(task)->openDocument();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"report H 0"});
}

// The report panel runs modal with the task's name; only its own close ends the run.
TEST_F(RowActions, ReportRunsItsPanelUntilThatPanelCloses) {
    const TaskPtr task = makeTask("bt", DownloadTaskStatePaused);
    task->setName("片名");
    auto row = rowFor(task);
    std::string seen;
    bool otherClosed = false;
    // Must be queued before row->report(), which does not return until the modal run ends. The
    // block then runs inside that run, the only time the panel can be inspected. Its captures by
    // reference stay valid because the test waits in report().
    platform::mainQueue().async([&] {
        ZelDownLoadReportPanel* panel = row->reportPanel();
        ASSERT_NE(panel, nullptr);
        // The values are joined into one string and compared after the run; std::to_string turns
        // each true comparison into "1".
        seen = panel->nameTextFiled()->stringValue() + "|" + panel->title() + "|" +
               std::to_string(Application::modalWindow() == panel) + "|" + std::to_string(panel->data() == task);
        // Another window of the same class closing leaves the run going.
        ZelDownLoadReportPanel other({0, 0, 450, 200}, WindowStyleTitled | WindowStyleClosable, recorder.services);
        // Both panels report to the same row, so the row has to tell by the closing window whether
        // its own panel is meant.
        other.setDelegate(row.get());
        other.close();
        // A depth of 1 means the row's run is still the only one and has not ended.
        otherClosed = Application::modalDepth() == 1;
        // This ends the run and lets report() return to the test.
        panel->close();
    });
    row->report();
    EXPECT_EQ(seen, "片名|举报|1|1");
    EXPECT_TRUE(otherClosed);
    // The row lets go of its panel once the run is over.
    EXPECT_EQ(row->reportPanel(), nullptr);
    EXPECT_EQ(Application::modalDepth(), 0u);
}

TEST_F(RowActions, FileDeleteBarTicksAndTaskDeletionGoThroughTheDelegate) {
    const TaskPtr task = makeTask("bt", DownloadTaskStateDownloading, {{"a.mp4"}, {"b.txt"}, {"c.mkv"}});
    task->setName("T");
    auto row = rowFor(task);
    // The count passed on is 3, so the delete list covers b.txt as well, unlike play, which looks
    // at videos only.
    row->removeDownLoadFile();
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"openDeleteDetail T 3"});
    EXPECT_FALSE(row->deleteOperationView()->isHidden());
    EXPECT_TRUE(row->operationView()->isHidden());
    // The handler is called directly and no real click toggles the button, so the state it reads
    // must be set by hand first.
    row->deleteSelectAllBtn()->setState(1);
    row->deleteSelectAllBtnClick(row->deleteSelectAllBtn());
    // The title carries the number of ticked files and drops it altogether at zero.
    EXPECT_EQ(row->deleteTaskBtn()->title(), "删除(3)");
    row->deleteSelectAllBtn()->setState(0);
    row->deleteSelectAllBtnClick(row->deleteSelectAllBtn());
    EXPECT_EQ(row->deleteTaskBtn()->title(), "删除");
    // "删除本任务" with the bar open cancels the bar first.
    row->rightClickdeleteTask();
    EXPECT_TRUE(row->deleteOperationView()->isHidden());
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"openDeleteDetail T 3", "selectAll 1", "selectAll 0", "cancel T",
                                                        "deleteTask T"}));
    delegate.calls.clear();
    row->removeDownLoadFile();
    // Confirming sends "deleteFiles" with no "cancel", and the bar can be opened again straight
    // after.
    row->deleteTaskResp();
    row->removeDownLoadFile();
    row->deleteCancle();
    row->addDownLoadFile();
    // The tick is set by hand for the same reason as above and shows up as the 1 in "tick 1 T".
    row->deleteBtn()->setState(1);
    row->deleteBtnClick();
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"openDeleteDetail T 3", "deleteFiles", "openDeleteDetail T 3",
                                                        "cancel T", "add T", "tick 1 T"}));
    // One file: the screen confirms at once, no bar.
    const TaskPtr single = makeTask("bt", DownloadTaskStateDownloading, {{"a.mp4"}});
    auto one = rowFor(single);
    // A single file leaves nothing to choose from, so the row's bar stays hidden.
    one->removeDownLoadFile();
    EXPECT_TRUE(one->deleteOperationView()->isHidden());
}

TEST_F(RowActions, QueueMovesReorderAndReloadOncePerMove) {
    const TaskPtr a = makeTask("http", DownloadTaskStatePaused), b = makeTask("http", DownloadTaskStatePaused);
    a->setName("a");
    b->setName("b");
    listTasks({a, b});
    auto row = rowFor(b);
    // From the order a, b this gives b, a, and b takes sid 0, the first place in the queue.
    row->moveToUp();
    EXPECT_EQ(ZelTaskManager::sharedInstance().allTasks().front(), b);
    EXPECT_EQ(b->sid(), 0);
    // Moving down first restores a, b, so the move to the top again has something to change.
    row->moveToDown();
    row->moveToTop();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"up b", "down b", "top b"}));
    // Three moves give three reloads, so a move must not reload twice.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"reload", "reload", "reload"}));
}
