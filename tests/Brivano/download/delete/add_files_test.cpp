// "追加" on the virtual clock with the task creation entry's stand-ins (framework,
// hand-over): a torrent-like task is rebuilt through the wait dialog, an HTTP task
// through the new-task panel, any other kind opens nothing; the report texts are
// empty; the hand-over's completion shows the toast in the download area, where the
// screen's owner places it, for 2 s.
#include "DeleteFixture.hpp"

#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "base/Clock.hpp"
#include "support/TempDir.hpp"

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {
struct AddFiles : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    DeleteRecorder recorder;
    std::vector<std::string> framework;
    ZelCreateTaskCommon entry;

    void SetUp() override {
        listTasks({});
        recorder.services->taskCreation = [this]() -> ZelCreateTaskCommon& { return entry; };
        entry.seedFramework.addSeedTask = [this](const TaskPtr& t, ZelSeedFramework::Completion) {
            framework.push_back("seed " + t->name().value_or(""));
        };
        entry.seedFramework.addLocalBtTask = [this](const TaskPtr& t, ZelSeedFramework::Completion) {
            framework.push_back("local " + t->name().value_or(""));
        };
        entry.seedFramework.cancelSeedQuery = [](const TaskPtr&) {};
        entry.handOver.addTask = [this](const TaskPtr& t) { framework.push_back("add " + t->name().value_or("")); };
        entry.handOver.downloadTask = [this](const TaskPtr& t) { framework.push_back("download " + t->name().value_or("")); };
        entry.handOver.addBookmark = [](const std::string&) {};
        entry.handOver.freeSpace = [](const std::string&) { return std::int64_t(1) << 40; };
    }
    void TearDown() override {
        if (entry.taskPanel()) entry.taskPanel()->close();
        MainQueueDriver::advance(0ms);
    }
    std::vector<ZelAddSuccessAlert*> toasts(View* area) {
        std::vector<ZelAddSuccessAlert*> out;
        for (View* v : area->subviews())
            if (auto* t = dynamic_cast<ZelAddSuccessAlert*>(v); t && !t->isHidden()) out.push_back(t);
        return out;
    }
};
} // namespace

TEST_F(AddFiles, EachKindReopensItsDialogRebuildingTheTask) {
    const struct {
        const char* type;
        const char* opened; // "alert", "panel" or ""
    } cases[] = {{"bt", "alert"}, {"MAGNET", "alert"}, {"local_bt", "alert"}, {"http", "panel"},
                 {"ftp", "panel"},  {"zel", "panel"},   {"ed2k", ""}};
    std::string seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        support::TempDir save;
        const TaskPtr task = makeTask(c.type, DownloadTaskStatePaused, {{"a.mkv"}}, save.path());
        task->setName("T");
        listTasks({task});
        ShownScreen shown{recorder.services};
        entry.siteName = entry.mname = entry.keyword = "before";
        seen.clear();
        // Inside the wait dialog's modal run, when there is one (the run moves the
        // virtual clock on to this look).
        whenModalDepth(1, [&] {
            if (!entry.taskAlert() || Application::modalWindow() != entry.taskAlert()) return;
            seen = entry.taskAlert()->taskEntity() == task ? "alert" : "another alert";
            entry.taskAlert()->close();
        });
        shown.click(shown.row(0)->addDwonLoadTFileBtn());
        settleAll();
        if (entry.taskPanel()) {
            seen = entry.taskPanel()->taskEntity() == task ? "panel" : "another panel";
            entry.taskPanel()->close();
            settleAll();
        }
        EXPECT_EQ(seen, c.opened);
        EXPECT_EQ(task->reBuildTask(), true);
        EXPECT_EQ(entry.siteName + "|" + entry.mname + "|" + entry.keyword, "||");
        EXPECT_EQ(Application::modalDepth(), 0u);
    }
}

// The hand-over of the rebuilt HTTP task runs the completion: a 150 x 30 toast in the
// screen's superview at ((S - 270) / 2, (h - 30) / 2 - 30), gone 2 s later.
TEST_F(AddFiles, TheHandOverShowsTheToastForTwoSeconds) {
    support::TempDir save;
    const TaskPtr task = makeTask("http", DownloadTaskStatePaused, {{"a.bin"}}, save.path());
    task->setName("T");
    task->setCacheurl(std::string("http://127.0.0.1:9/a.bin"));
    listTasks({task});
    ShownScreen shown{recorder.services};
    View* area = shown->view()->superview();
    ASSERT_NE(area, nullptr);
    shown.click(shown.row(0)->addDwonLoadTFileBtn());
    ASSERT_NE(entry.taskPanel(), nullptr);
    entry.taskPanel()->downloadButtonClicked();
    settleAll();
    EXPECT_EQ(framework, std::vector<std::string>{"add T"});
    auto shownToasts = toasts(area);
    ASSERT_EQ(shownToasts.size(), 1u);
    const double S = area->frame().width, h = shown->view()->frame().height;
    EXPECT_EQ(shownToasts[0]->frame(), (Rect{(S - 270) / 2, (h - 30) / 2 - 30, 150, 30}));
    EXPECT_EQ(shownToasts[0]->leftTitle()->stringValue(), "下载任务创建成功");
    MainQueueDriver::advance(1999ms);
    EXPECT_EQ(toasts(area).size(), 1u);
    MainQueueDriver::advance(1ms);
    EXPECT_TRUE(toasts(area).empty());
}
