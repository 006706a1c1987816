// The download screen without an engine: the empty page, the list of the framework's
// tasks in queue order with its tool bar, the start-all title rules, the badge on every
// reload and finished refresh, the file list opened by play (heights, toggling, moving,
// replacement on refresh), where the open list stays when tasks are added or moved, the
// menu of a row acting on that row, and the goldens of the list and the empty page.
#include "ListFixture.hpp"

#include "AppFixture.hpp"
#include "base/UserDefaults.hpp"
#include "support/Golden.hpp"

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
struct DownloadList : ::testing::Test {
    Recorder recorder;
    void SetUp() override {
        listTasks({});
        platform::UserDefaults::standard().set("MENU_PREFERENCE_DOWNLOAD_INFO", platform::JsonValue(std::int64_t(0)));
    }
};

bool visible(const View* v) { return v && !v->isHidden(); }
} // namespace

TEST_F(DownloadList, NoTaskShowsThePictureAndTextOnlyAndATaskShowsBarLineAndOneRow) {
    ShownScreen shown{recorder.services};
    auto& s = *shown;
    ASSERT_NE(s.noDownLoadView, nullptr);
    EXPECT_TRUE(visible(s.noDownLoadView));
    EXPECT_FALSE(visible(s.toolBar));
    EXPECT_FALSE(visible(s.lineView));
    EXPECT_EQ(s.tableView->numberOfRows(), 0);
    // Centred in the screen: the text at the bottom, the picture 22 points above it.
    const Rect page = s.noDownLoadView->frame();
    EXPECT_DOUBLE_EQ(page.midX(), 504);
    EXPECT_DOUBLE_EQ(page.midY(), 312);
    EXPECT_TRUE(support::matchesGolden(shown.shot(), "tests/Brivano/download/list/golden/empty.png"));

    const TaskPtr task = makeTask("http", DownloadTaskStateDownloading);
    listTasks({task});
    platform::NotificationCenter::defaultCenter().post(AddTasksNotification);
    settleAll();
    EXPECT_FALSE(visible(s.noDownLoadView));
    EXPECT_TRUE(visible(s.toolBar));
    EXPECT_TRUE(visible(s.lineView));
    ASSERT_EQ(s.tableView->numberOfRows(), 1);
    EXPECT_EQ(s.tableView->rectOfRow(0).height, 74);
    EXPECT_EQ(shown.row(0)->data(), task);
    // The line covers the bar's lowest point; the list starts under it.
    EXPECT_EQ(s.lineView->frame().y, 624 - 55);
    EXPECT_EQ(s.tableViewScrollView->frame().height, 624 - 54);
}

TEST_F(DownloadList, StartAllTitleFollowsThePreferenceThenThePausedTasks) {
    const struct {
        std::optional<std::int64_t> preference;
        const char* title;
    } cases[] = {{1, "全部暂停"}, {0, "全部开始"}, {2, "全部开始"}, {std::nullopt, "全部开始"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto& defaults = platform::UserDefaults::standard();
        if (c.preference)
            defaults.set("MENU_PREFERENCE_DOWNLOAD_INFO", platform::JsonValue(*c.preference));
        else
            defaults.remove("MENU_PREFERENCE_DOWNLOAD_INFO");
        ShownScreen shown{recorder.services};
        EXPECT_EQ(shown->starBtn->label()->stringValue(), c.title);
    }
    // The first refresh after a pause: some task paused reads 全部开始, none 全部暂停.
    platform::UserDefaults::standard().set("MENU_PREFERENCE_DOWNLOAD_INFO", platform::JsonValue(std::int64_t(1)));
    const TaskPtr task = makeTask("http", DownloadTaskStateDownloading);
    listTasks({task});
    ShownScreen shown{recorder.services};
    ZelTaskManager::sharedInstance().stopTask(task);
    postRefresh(task);
    EXPECT_EQ(shown->starBtn->label()->stringValue(), "全部开始");
    ZelTaskManager::sharedInstance().startTask(task);
    postRefresh(task);
    EXPECT_EQ(shown->starBtn->label()->stringValue(), "全部暂停");
    // The tool bar in normal mode: start-all shown, the delete-mode controls hidden.
    EXPECT_TRUE(visible(shown->starBtn));
    EXPECT_FALSE(visible(shown->deleteSelectAllBtn));
    EXPECT_FALSE(visible(shown->deleteSelectAllLabel));
    EXPECT_FALSE(visible(shown->deleteCancleBtn));
    shown->hiddenStarBtn(true);
    EXPECT_FALSE(visible(shown->starBtn));
    EXPECT_TRUE(visible(shown->deleteSelectAllBtn) && visible(shown->deleteSelectAllLabel) && visible(shown->deleteCancleBtn));
}

TEST_F(DownloadList, EveryReloadAndAFinishedRefreshTellTheBadge) {
    const TaskPtr a = makeTask("http", DownloadTaskStateDownloading), b = makeTask("http", DownloadTaskStatePaused);
    listTasks({a, b});
    ShownScreen shown{recorder.services};
    ASSERT_FALSE(shown.badge.counts.empty());
    EXPECT_EQ(shown.badge.counts.back(), 2);
    shown.badge.counts.clear();
    postRefresh(a); // still downloading: no badge
    EXPECT_TRUE(shown.badge.counts.empty());
    ZelTaskManager::sharedInstance().downloadTaskFinished(a);
    a->setDownloadState(DownloadTaskStateFinished);
    postRefresh(a);
    EXPECT_EQ(shown.badge.counts, std::vector<std::int64_t>{1});
    shown->tableView->reloadData();
    EXPECT_EQ(shown.badge.counts, (std::vector<std::int64_t>{1, 1}));
}

// Play on a torrent with several videos opens their list under it (42 points a file,
// 420 from 10 on); a second play closes it; play on another task moves it there.
TEST_F(DownloadList, PlayOpensTogglesAndMovesTheFileList) {
    const TaskPtr three = makeTask("bt", DownloadTaskStateDownloading, videos(3));
    const TaskPtr twelve = makeTask("bt", DownloadTaskStateDownloading, videos(12));
    three->setName("three");
    twelve->setName("twelve");
    listTasks({three, twelve});
    ShownScreen shown{recorder.services};
    shown.click(shown.row(0)->playBtn());
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Tthree", "L3", "Ttwelve"}));
    EXPECT_EQ(shown->tableView->rectOfRow(1).height, 126);
    ASSERT_NE(shown.detail(1), nullptr);
    EXPECT_EQ(shown.detail(1)->entity(), three);
    EXPECT_EQ(shown.detail(1)->tableView()->numberOfRows(), 3);
    EXPECT_TRUE(recorder.played.empty());
    EXPECT_TRUE(support::matchesGolden(shown.shot(), "tests/Brivano/download/list/golden/file_list.png"));

    shown.click(shown.row(0)->playBtn());
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Tthree", "Ttwelve"}));
    EXPECT_FALSE(shown->PreClickRow.has_value());
    EXPECT_EQ(shown->openTaskArray, nullptr);

    shown.click(shown.row(0)->playBtn());
    shown.click(shown.row(2)->playBtn());
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Tthree", "Ttwelve", "L12"}));
    EXPECT_EQ(shown->PreClickRow, 1);
    EXPECT_EQ(shown->tableView->rectOfRow(2).height, 420);
    EXPECT_TRUE(recorder.played.empty());
}

// While a task's file list is open, each refresh compares the videos: 3 → 4 replaces
// the list, 3 again keeps the very object.
TEST_F(DownloadList, ARefreshReplacesTheOpenListOnlyWhenItsVideosChanged) {
    const TaskPtr task = makeTask("bt", DownloadTaskStateDownloading, videos(3));
    listTasks({task});
    ShownScreen shown{recorder.services};
    shown.click(shown.row(0)->playBtn());
    const FileListRef before = shown->openTaskArray;
    ASSERT_NE(before, nullptr);
    FileList files = task->file_list();
    files.push_back(makeFile({"notes.txt"}));
    task->setFile_list(files);
    postRefresh(task);
    EXPECT_EQ(shown->openTaskArray, before);
    files.push_back(makeFile({"extra.MKV"}));
    task->setFile_list(files);
    postRefresh(task);
    ASSERT_NE(shown->openTaskArray, before);
    EXPECT_EQ(shown->openTaskArray->size(), 4u);
    EXPECT_EQ(std::get<FileListRef>((*shown->datas)[1]), shown->openTaskArray);
    EXPECT_EQ(shown.detail(1)->tableView()->numberOfRows(), 4);
}

// The open list stays under its task, found by identity: one task added, several added
// at once, a queue move; it closes when its task is gone.
TEST_F(DownloadList, TheOpenListStaysUnderItsTaskWhenTasksAreAddedOrMoved) {
    const TaskPtr first = makeTask("bt", DownloadTaskStateDownloading, videos(1));
    const TaskPtr second = makeTask("bt", DownloadTaskStateDownloading, videos(3));
    first->setName("first");
    second->setName("second");
    listTasks({first, second});
    ShownScreen shown{recorder.services};
    shown.click(shown.row(1)->playBtn());
    ASSERT_EQ(shown.entries(), (std::vector<std::string>{"Tfirst", "Tsecond", "L3"}));

    const TaskPtr added = makeTask("http", DownloadTaskStateWaiting);
    added->setName("added");
    ZelTaskManager::sharedInstance().addTask(added);
    platform::NotificationCenter::defaultCenter().post(AddTasksNotification);
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Tadded", "Tfirst", "Tsecond", "L3"}));
    EXPECT_EQ(shown->PreClickRow, 2);

    const TaskPtr x = makeTask("http", DownloadTaskStateWaiting), y = makeTask("http", DownloadTaskStateWaiting);
    x->setName("x");
    y->setName("y");
    ZelTaskManager::sharedInstance().addTask(x);
    ZelTaskManager::sharedInstance().addTask(y);
    platform::NotificationCenter::defaultCenter().post(AddTasksNotification);
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Ty", "Tx", "Tadded", "Tfirst", "Tsecond", "L3"}));
    EXPECT_EQ(shown->PreClickRow, 4);

    // The last task with its list open below: "下移一个" disabled.
    EXPECT_FALSE(shown.row(4)->moveDownItem()->hasAction());
    EXPECT_TRUE(shown.row(4)->moveUpItem()->hasAction());

    // A queue move from the menu: the list follows its task.
    ASSERT_TRUE(shown.chooseFromMenu(shown.row(4), shown.row(4)->rowMenu(), "移至顶部"));
    EXPECT_EQ(recorder.calls.back(), "top second");
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Tsecond", "L3", "Ty", "Tx", "Tadded", "Tfirst"}));
    EXPECT_EQ(shown->PreClickRow, 0);
    EXPECT_EQ(std::get<FileListRef>((*shown->datas)[1]), shown->openTaskArray);

    // Its task gone from the framework: the list closes.
    listTasks({y, x});
    platform::NotificationCenter::defaultCenter().post(AddTasksNotification);
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Ty", "Tx"}));
    EXPECT_FALSE(shown->PreClickRow.has_value());
    EXPECT_EQ(shown->openTaskArray, nullptr);
}

// A menu item chosen on the third row acts on the third row's task; the first row's
// menu offers no move up, the last no move down.
TEST_F(DownloadList, AMenuItemChosenOnARowActsOnThatRowsTask) {
    std::vector<TaskPtr> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(makeTask("http", DownloadTaskStatePaused, {{"f.bin"}}));
        tasks.back()->setName("task" + std::to_string(i));
    }
    listTasks(tasks);
    ShownScreen shown{recorder.services};
    ASSERT_TRUE(shown.chooseFromMenu(shown.row(2), shown.row(2)->rowMenu(), "上移一个"));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"up task2"});
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Ttask0", "Ttask2", "Ttask1", "Ttask3"}));
    EXPECT_FALSE(shown.row(0)->moveTopItem()->hasAction());
    EXPECT_FALSE(shown.row(0)->moveUpItem()->hasAction());
    EXPECT_FALSE(shown.row(3)->moveDownItem()->hasAction());
    EXPECT_FALSE(shown.chooseFromMenu(shown.row(3), shown.row(3)->rowMenu(), "下移一个"));
    ASSERT_TRUE(shown.chooseFromMenu(shown.row(3), shown.row(3)->rowMenu(), "打开文件夹"));
    // Reported, but /tmp/downloads is no folder here: nothing opens.
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1], "report " + tasks[3]->infoHash().value_or("") + " 0");
}
