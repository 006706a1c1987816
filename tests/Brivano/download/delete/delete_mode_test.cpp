// The tool bar without an engine: start all and pause all over the framework's lists
// (the title at once, the button disabled until the framework is done), delete mode on
// real rows (ticks, select all, "取消", a list reload, the close box, the confirmation
// and its remembered choice), deleting a single task beside ticked tasks or ticked
// files, the empty page after the last task, and the goldens of delete mode and the
// forced confirmation.
#include "DeleteFixture.hpp"

#include "base/UserDefaults.hpp"
#include "support/Golden.hpp"

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
struct DeleteMode : ::testing::Test {
    DeleteRecorder recorder;
    void SetUp() override {
        listTasks({});
        auto& defaults = platform::UserDefaults::standard();
        defaults.set("MENU_PREFERENCE_DOWNLOAD_INFO", platform::JsonValue(std::int64_t(0)));
        defaults.remove(DOWNLOADDELETEALERT_DELETELOCALFILE);
    }
    TaskPtr named(const std::string& name, std::uint64_t state, std::vector<FileSpec> files = {}) {
        TaskPtr t = makeTask("http", state, std::move(files));
        t->setName(name);
        return t;
    }
};

bool visible(const View* v) { return v && !v->isHidden(); }

std::vector<std::uint64_t> states(const TaskList& tasks) {
    std::vector<std::uint64_t> out;
    for (const auto& t : tasks) out.push_back(t->downloadState());
    return out;
}

// Ticks the row's check box as a click does.
void tick(ShownScreen& shown, long row) { shown.click(shown.row(row)->deleteBtn()); }
} // namespace

// Start all: every unfinished task (waiting and failed ones too) goes to the framework,
// the title reads 全部暂停 at once and the button stays disabled until the framework
// is done; pause all pauses them all and reads 全部开始 at once.
TEST_F(DeleteMode, StartAllAndPauseAllTakeEveryUnfinishedTask) {
    const struct {
        const char* what;
        std::vector<std::uint64_t> before;
        std::vector<std::uint64_t> started;
    } cases[] = {
        {"two paused and one waiting",
         {DownloadTaskStatePaused, DownloadTaskStatePaused, DownloadTaskStateWaiting},
         {DownloadTaskStateDownloading, DownloadTaskStateDownloading, DownloadTaskStateDownloading}},
        {"a failed one and a finished one",
         {DownloadTaskStateFailed, DownloadTaskStatePaused, DownloadTaskStateFinished},
         {DownloadTaskStateDownloading, DownloadTaskStateDownloading, DownloadTaskStateFinished}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.calls.clear();
        TaskList tasks;
        for (std::size_t i = 0; i < c.before.size(); ++i) tasks.push_back(named("t" + std::to_string(i), c.before[i]));
        listTasks(tasks);
        TaskList unfinished = ZelTaskManager::sharedInstance().downloadUnFinishedTasks();
        ShownScreen shown{recorder.services};
        ASSERT_EQ(shown->starBtn->label()->stringValue(), "全部开始");

        shown.click(shown->starBtn->btn());
        EXPECT_EQ(shown->starBtn->label()->stringValue(), "全部暂停");
        EXPECT_FALSE(shown->starBtn->enabled());
        EXPECT_EQ(recorder.requests(), std::vector<std::string>{"startTasks " + DeleteRecorder::names(unfinished)});
        EXPECT_EQ(states(tasks), c.started);
        // The next refresh, with no task paused, keeps the title.
        postRefresh(tasks[0]);
        EXPECT_EQ(shown->starBtn->label()->stringValue(), "全部暂停");
        recorder.finish();
        EXPECT_TRUE(shown->starBtn->enabled());

        shown.click(shown->starBtn->btn());
        EXPECT_EQ(shown->starBtn->label()->stringValue(), "全部开始");
        EXPECT_FALSE(shown->starBtn->enabled());
        recorder.finish();
        EXPECT_TRUE(shown->starBtn->enabled());
        for (const auto& t : unfinished) EXPECT_EQ(t->downloadState(), DownloadTaskStatePaused) << t->name().value_or("");
        postRefresh(tasks[0]);
        EXPECT_EQ(shown->starBtn->label()->stringValue(), "全部开始");
    }
}

// Delete mode's transitions on real rows, none of which asks anything.
TEST_F(DeleteMode, TicksSelectAllCancelAndReloadChooseAndForgetWithoutAsking) {
    const TaskPtr a = named("a", DownloadTaskStatePaused), b = named("b", DownloadTaskStatePaused),
                  c = named("c", DownloadTaskStateDownloading);
    listTasks({a, b, c});
    ShownScreen shown{recorder.services};
    bool asked = false;
    WhenConfirming confirming1([&](ZelDownloadDeleteAlert& panel) {
        asked = true;
        clickCancel(panel);
    });

    // In and out untouched: no confirmation.
    shown.click(shown->deleteBtn->btn());
    EXPECT_TRUE(shown->isDisplayDelete);
    EXPECT_FALSE(visible(shown->starBtn));
    EXPECT_TRUE(visible(shown->deleteSelectAllBtn) && visible(shown->deleteSelectAllLabel) && visible(shown->deleteCancleBtn));
    EXPECT_TRUE(visible(shown.row(0)->deleteBtn()));
    shown.click(shown->deleteBtn->btn());
    EXPECT_FALSE(shown->isDisplayDelete);
    EXPECT_TRUE(visible(shown->starBtn));
    EXPECT_FALSE(visible(shown.row(0)->deleteBtn()));

    const struct {
        const char* step;
        std::function<void()> act;
        const char* title;
        int selectAll;
        std::vector<int> boxes;
    } steps[] = {
        {"enter", [&] { shown.click(shown->deleteBtn->btn()); }, "删除", 0, {0, 0, 0}},
        {"tick one", [&] { tick(shown, 1); }, "删除(1)", 0, {0, 1, 0}},
        {"select all", [&] { shown.click(shown->deleteSelectAllBtn); }, "删除(3)", 1, {1, 1, 1}},
        {"untick one", [&] { tick(shown, 0); }, "删除(2)", 0, {0, 1, 1}},
        {"select all again", [&] { shown.click(shown->deleteSelectAllBtn); }, "删除(3)", 1, {1, 1, 1}},
        {"select all off", [&] { shown.click(shown->deleteSelectAllBtn); }, "删除", 0, {0, 0, 0}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_EQ(shown->deleteBtn->label()->stringValue(), s.title);
        EXPECT_EQ(shown->deleteSelectAllBtn->state(), s.selectAll);
        for (long i = 0; i < 3; ++i) EXPECT_EQ(shown.row(i)->deleteBtn()->state(), s.boxes[std::size_t(i)]) << i;
    }
    EXPECT_TRUE(shown->deleteBtn->btnOn());

    // "取消" with ticks: normal mode, nothing chosen, nothing asked.
    tick(shown, 2);
    shown.click(shown->deleteCancleBtn);
    EXPECT_FALSE(shown->isDisplayDelete);
    EXPECT_FALSE(shown->deleteBtn->btnOn());
    EXPECT_TRUE(visible(shown->starBtn));
    EXPECT_TRUE(!shown->deleteTaskArray || shown->deleteTaskArray->empty());

    // A reload of the list in delete mode leaves it without deleting.
    shown.click(shown->deleteBtn->btn());
    tick(shown, 0);
    platform::NotificationCenter::defaultCenter().post(AddTasksNotification);
    settleAll();
    EXPECT_FALSE(shown->isDisplayDelete);
    EXPECT_FALSE(visible(shown->deleteSelectAllBtn));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(recorder.requests().empty());
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Ta", "Tb", "Tc"}));
}

// Three ticked and confirmed with "同时删除本地文件": the rows leave at once, the
// framework deletes them with their files, the choice is remembered; deleting the
// last task then shows the empty page.
TEST_F(DeleteMode, ConfirmedTicksLeaveAtOnceWithTheirFilesAndTheLastLeavesTheEmptyPage) {
    const TaskPtr a = named("a", DownloadTaskStatePaused), b = named("b", DownloadTaskStateFinished),
                  c = named("c", DownloadTaskStateDownloading), d = named("d", DownloadTaskStatePaused);
    listTasks({a, b, c, d});
    ShownScreen shown{recorder.services};
    shown.click(shown->deleteBtn->btn());
    for (long i : {0, 1, 2}) tick(shown, i);
    EXPECT_EQ(shown->deleteBtn->label()->stringValue(), "删除(3)");
    EXPECT_TRUE(support::matchesGolden(shown.shot(), "tests/Brivano/download/delete/golden/delete_mode.png"));

    std::string seen;
    WhenConfirming confirming2([&](ZelDownloadDeleteAlert& panel) {
        seen = panel.title() + "|" + std::to_string(int(panel.frame().width)) + "x" +
               std::to_string(int(panel.frame().height)) + "|" + std::to_string(panel.deleteBtn()->isEnabled());
        panel.deleteBtn()->setState(1);
        panel.deleteLocalBtnClick();
        clickOK(panel);
    });
    shown.click(shown->deleteBtn->btn());
    EXPECT_EQ(seen, "提示|450x150|1");
    EXPECT_EQ(Application::modalDepth(), 0u);
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"deleteTasks a,b,c files=1"});
    // Gone from the list before the framework is done.
    EXPECT_EQ(shown.entries(), std::vector<std::string>{"Td"});
    EXPECT_FALSE(shown->isDisplayDelete);
    EXPECT_TRUE(visible(shown->starBtn));
    const auto stored = platform::UserDefaults::standard().object(DOWNLOADDELETEALERT_DELETELOCALFILE);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->boolValue(), true);
    shown.badge.counts.clear();
    recorder.finish();
    EXPECT_EQ(shown.badge.counts.back(), 1);

    // The next confirmation shows the remembered choice; the last task leaves the empty page.
    int box = -1;
    WhenConfirming confirming3([&](ZelDownloadDeleteAlert& panel) {
        box = panel.deleteBtn()->state();
        clickOK(panel);
    });
    shown.click(shown->deleteBtn->btn());
    tick(shown, 0);
    shown.click(shown->deleteBtn->btn());
    EXPECT_EQ(box, 1);
    EXPECT_TRUE(shown.entries().empty());
    EXPECT_TRUE(visible(shown->noDownLoadView));
    EXPECT_FALSE(visible(shown->toolBar));
}

// The close box and "取消" of the confirmation delete nothing and leave normal mode;
// so does another window of the same class closing, which leaves the run going.
TEST_F(DeleteMode, TheCloseBoxAndCancelDeleteNothing) {
    const TaskPtr a = named("a", DownloadTaskStatePaused), b = named("b", DownloadTaskStatePaused);
    listTasks({a, b});
    ShownScreen shown{recorder.services};
    for (bool closeBox : {true, false}) {
        SCOPED_TRACE(closeBox ? "close box" : "取消");
        shown.click(shown->deleteBtn->btn());
        tick(shown, 0);
        tick(shown, 1);
        std::size_t depthAfterOther = 0;
        WhenConfirming confirming4([&](ZelDownloadDeleteAlert& panel) {
            ZelDownloadDeleteAlert other({0, 0, 450, 150}, WindowStyleTitled | WindowStyleClosable);
            other.setDelegate(&*shown);
            other.close();
            depthAfterOther = Application::modalDepth();
            if (closeBox)
                panel.performClose();
            else
                clickCancel(panel);
        });
        shown.click(shown->deleteBtn->btn());
        EXPECT_EQ(depthAfterOther, 1u);
        EXPECT_EQ(Application::modalDepth(), 0u);
        EXPECT_TRUE(recorder.requests().empty());
        EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Ta", "Tb"}));
        EXPECT_FALSE(shown->isDisplayDelete);
        EXPECT_TRUE(visible(shown->starBtn));
        EXPECT_TRUE(!shown->deleteTaskArray || shown->deleteTaskArray->empty());
        EXPECT_EQ(shown.row(0)->deleteBtn()->isHidden(), true);
    }
}

// "删除本任务" confirms that task alone: not the tasks ticked in delete mode (which it
// leaves completely), not the files ticked in another task's open list.
TEST_F(DeleteMode, DeletingOneTaskTakesThatTaskAloneWhateverIsTicked) {
    const TaskPtr a = named("a", DownloadTaskStatePaused, {{"1.bin"}, {"2.bin"}, {"3.bin"}});
    const TaskPtr b = named("b", DownloadTaskStatePaused, {{"x.bin"}});
    const TaskPtr c = named("c", DownloadTaskStatePaused);
    a->setType("bt");
    listTasks({a, b, c});
    ShownScreen shown{recorder.services};

    // Ticked tasks in delete mode.
    shown.click(shown->deleteBtn->btn());
    tick(shown, 0);
    tick(shown, 2);
    WhenConfirming confirming5(clickOK);
    shown.row(1)->rightClickdeleteTask();
    settleAll();
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"deleteTasks b files=0"});
    EXPECT_FALSE(shown->isDisplayDelete);
    EXPECT_FALSE(shown->deleteBtn->btnOn());
    EXPECT_FALSE(visible(shown->deleteSelectAllBtn) || visible(shown->deleteCancleBtn));
    EXPECT_TRUE(visible(shown->starBtn));
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"Ta", "Tc"}));
    recorder.finish();

    // Two files of a ticked in its open list, then "删除本任务" on c.
    shown.row(0)->removeDownLoadFile();
    settleAll();
    ASSERT_EQ(shown.entries(), (std::vector<std::string>{"Ta", "L3", "Tc"}));
    auto* detail = shown.detail(1);
    ASSERT_NE(detail, nullptr);
    for (long i : {0, 1}) {
        auto* file = dynamic_cast<ZelDownloadDetailViewCell*>(detail->tableView()->viewAt(i, 0, true));
        ASSERT_NE(file, nullptr);
        shown.click(file->deleteBtn());
    }
    ASSERT_EQ(shown->needRemoveFileResps->size(), 2u);
    recorder.calls.clear();
    WhenConfirming confirming6(clickOK);
    shown.row(2)->rightClickdeleteTask();
    settleAll();
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"deleteTasks c files=0"});
    EXPECT_EQ(a->file_list().size(), 3u);
    EXPECT_EQ(shown.entries(), std::vector<std::string>{"Ta"});
    EXPECT_EQ(shown->needRemoveFileResps, nullptr);
    EXPECT_EQ(shown->needRemoveEntity, nullptr);
}
