// The task creation entry offscreen with stand-ins for the framework, the hand-over
// and the reporter: the panel's height, report values, the wait dialog's modal run
// ended by the hand-over or by its close box, requests while the panel is open,
// rebuilt tasks, and closes of other windows that leave the run alone.
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"

#include "ui/Application.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include "RecordingReport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

using TaskPtr = std::shared_ptr<ZelTaskEntity>;

std::shared_ptr<ZelTaskFileResp> entryFile(const std::string& name) {
    auto f = std::make_shared<ZelTaskFileResp>();
    f->setFile_name(name);
    f->setFile_size(10);
    return f;
}

// Passing nullopt leaves the seed list unset, which differs from 0, where an empty list is set.
// With 3 the list holds f0.mkv, f1.mkv and f2.mkv.
TaskPtr entity(const std::string& type, std::optional<std::size_t> seeds) {
    auto e = std::make_shared<ZelTaskEntity>();
    e->setType(type);
    e->setName(std::string("movie"));
    e->setInfoHash(std::string(40, 'b'));
    if (seeds) {
        FileList list;
        for (std::size_t i = 0; i < *seeds; ++i) list.push_back(entryFile("f" + std::to_string(i) + ".mkv"));
        e->setSeed_list(list);
    }
    return e;
}

struct Entry : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    ZelCreateTaskCommon entry;
    brivano::testing::RecordingReport report;
    int seedRequests = 0;

    void SetUp() override {
        entry.seedFramework.addSeedTask = [this](const TaskPtr&, ZelSeedFramework::Completion) { ++seedRequests; };
        entry.seedFramework.addLocalBtTask = [this](const TaskPtr&, ZelSeedFramework::Completion) { ++seedRequests; };
        entry.seedFramework.cancelSeedQuery = [](const TaskPtr&) {};
        entry.handOver.addTask = [](const TaskPtr&) {};
        entry.handOver.downloadTask = [](const TaskPtr&) {};
        entry.handOver.addBookmark = [](const std::string&) {};
        // 1 << 40 is 1,099,511,627,776, far above the 10 per file used here, so lack of space
        // plays no part in these cases.
        entry.handOver.freeSpace = [](const std::string&) { return std::int64_t(1) << 40; };
        entry.reporter = [this]() -> corbelle::KXReport& { return report; };
    }
    void TearDown() override {
        // Closes the panel a case left open while the fixture's report still exists, then runs
        // what is due now; 0 ms adds no time to the virtual clock.
        if (entry.taskPanel()) entry.taskPanel()->close();
        MainQueueDriver::advance(0ms);
    }
};

} // namespace

// For the torrent types only a seed list of exactly one file gives 158: a missing list, an empty
// one and two files each give 375. The other types give 158 with or without a list, as ftp with 3
// files shows. The type BT in capitals is taken as a torrent too.
TEST(EntryHeights, OneFileIsShortTorrentsAreTallUrlsShort) {
    const struct {
        std::string type;
        std::optional<std::size_t> seeds;
        double height;
    } cases[] = {
        {"magnet", 1, 158}, {"magnet", 2, 375}, {"BT", std::nullopt, 375}, {"local_bt", 0, 375},
        {"http", std::nullopt, 158}, {"ftp", 3, 158}, {"zel", std::nullopt, 158},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZelCreateTaskCommon::panelHeight(*entity(c.type, c.seeds)), c.height) << c.type;
}

TEST_F(Entry, KeywordFallsBackToTheMediaName) {
    const struct {
        std::optional<std::string> keyword;
        std::string stored;
    } cases[] = {{std::string("kw"), "kw"}, {std::string(), "media"}, {std::nullopt, "media"}};
    // One entry object serves every round, so each call has to overwrite what the last one stored;
    // an empty keyword counts as a missing one.
    for (const auto& c : cases) {
        entry.setReportParams("site", "media", c.keyword, [] {});
        EXPECT_EQ(entry.keyword, c.stored);
        EXPECT_EQ(entry.siteName, "site");
        EXPECT_TRUE(entry.createComplete);
    }
    entry.setReportParams("", "", std::nullopt, nullptr);
    EXPECT_FALSE(entry.createComplete);
}

TEST_F(Entry, HandOverOpensThePanelAndEndsTheWaitDialogsRun) {
    entry.setReportParams("site", "media", std::string("kw"), [] {});
    auto task = entity("magnet", std::nullopt);
    // Queued before the dialog is made because createTaskAlert returns only once its modal run has
    // ended; the block runs inside that run, when the dialog is already in its slot.
    platform::mainQueue().async([&] {
        ASSERT_NE(entry.taskAlert(), nullptr);
        EXPECT_EQ(Application::modalWindow(), entry.taskAlert());
        task->setSeed_list(FileList{entryFile("a.mkv"), entryFile("b.mkv"), entryFile("c.srt")});
        entry.taskAlert()->requestFinishAction(task, std::nullopt);
    });
    entry.createTaskAlert(task);
    EXPECT_EQ(Application::modalDepth(), 0u);
    EXPECT_EQ(entry.taskAlert(), nullptr);
    ASSERT_NE(entry.taskPanel(), nullptr);
    EXPECT_EQ(entry.taskPanel()->contentView()->frame().height, 375);
    EXPECT_EQ(entry.taskPanel()->keyword, "kw");
    EXPECT_EQ(entry.taskPanel()->taskEntity(), task);

    // While the panel is open, a request only brings it to the front.
    entry.createTaskAlert(entity("bt", std::nullopt));
    EXPECT_EQ(entry.taskAlert(), nullptr);
    ZelCreateTaskPanel* panel = entry.taskPanel();
    entry.createTaskPanel(entity("http", std::nullopt), std::nullopt);
    EXPECT_EQ(entry.taskPanel(), panel);

    // Closing the panel frees the slot for the next request.
    panel->performClose();
    // Checked before the queue advances, so the slot has to be emptied during the close itself and
    // not by later queued work.
    EXPECT_EQ(entry.taskPanel(), nullptr);
    MainQueueDriver::advance(0ms);
    entry.createTaskPanel(entity("http", std::nullopt), std::nullopt);
    ASSERT_NE(entry.taskPanel(), nullptr);
    EXPECT_EQ(entry.taskPanel()->contentView()->frame().height, 158);
}

TEST_F(Entry, ClosingTheWaitDialogOpensNoPanelAndLateHandOversAreDropped) {
    auto task = entity("magnet", std::nullopt);
    ZelCreateTaskAlert::FinishAction handOver;
    platform::mainQueue().async([&] {
        // The hand-over is copied out first because the dialog leaves its slot on closing and
        // could not be asked for it afterwards.
        handOver = entry.taskAlert()->requestFinishAction;
        entry.taskAlert()->performClose();
    });
    entry.createTaskAlert(task);
    EXPECT_EQ(Application::modalDepth(), 0u);
    EXPECT_EQ(entry.taskAlert(), nullptr);
    task->setSeed_list(FileList{entryFile("a.mkv")});
    ASSERT_TRUE(handOver);
    handOver(task, std::nullopt); // a reply after the close
    EXPECT_EQ(entry.taskPanel(), nullptr);
}

// A second wait dialog takes the slot; the first one's hand-over, arriving while the
// second runs, opens no panel and leaves the second dialog and its run alone.
TEST_F(Entry, AnEarlierDialogsHandOverLeavesTheNewerDialogAlone) {
    auto first = entity("magnet", std::nullopt);
    // Each flag starts at the value the checks reject, so the case fails if the inner block never
    // runs.
    bool panelOpened = true, secondModal = false, secondOpen = false;
    platform::mainQueue().async([&] {
        ZelCreateTaskAlert* a = entry.taskAlert();
        ASSERT_NE(a, nullptr);
        const auto firstHandOver = a->requestFinishAction;
        // This block waits in the queue until the second dialog's run, started further down, works
        // it off.
        platform::mainQueue().async([&, a, firstHandOver] {
            ZelCreateTaskAlert* b = entry.taskAlert();
            ASSERT_NE(b, a);
            first->setSeed_list(FileList{entryFile("a.mkv"), entryFile("b.mkv")});
            firstHandOver(first, std::nullopt);
            panelOpened = entry.taskPanel() != nullptr;
            secondModal = Application::modalWindow() == b;
            secondOpen = entry.taskAlert() == b && !b->isClosed();
            b->performClose();
        });
        entry.createTaskAlert(entity("bt", std::nullopt)); // the second dialog's run
        // Closing the second dialog ended its run only; the depth goes from 2 back to 1 while the
        // first run is still waiting.
        EXPECT_EQ(Application::modalDepth(), 1u);
        Application::stopModal(); // the first dialog's run
    });
    entry.createTaskAlert(first);
    EXPECT_FALSE(panelOpened);
    EXPECT_TRUE(secondModal);
    EXPECT_TRUE(secondOpen);
    EXPECT_EQ(Application::modalDepth(), 0u);
}

TEST_F(Entry, AnotherWindowClosingLeavesTheDialogsRunAlone) {
    Window other({0, 0, 100, 100}, WindowStyleTitled | WindowStyleClosable);
    // The entry is this window's delegate as well, so it hears of the close and has to tell it
    // from the wait dialog's.
    other.setDelegate(&entry);
    other.orderFront();
    platform::mainQueue().async([&] {
        other.close();
        EXPECT_EQ(Application::modalDepth(), 1u);
        EXPECT_NE(entry.taskAlert(), nullptr);
        entry.taskAlert()->performClose();
    });
    entry.createTaskAlert(entity("bt", std::nullopt));
    EXPECT_EQ(Application::modalDepth(), 0u);
    other.setDelegate(nullptr);
}

TEST_F(Entry, RebuiltTaskKeepsItsFolderAndItsEarlierFiles) {
    const struct {
        std::string savePath, title;
    } cases[] = {{"/home/u/Downloads", "Downloads"}, {"/home/u/Downloads/", ""}};
    // The pop-up title is the text after the last slash: Downloads for the first path and empty
    // for the one that ends in a slash.
    for (const auto& c : cases) {
        auto task = entity("bt", 3);
        task->setReBuildTask(true);
        task->setSave_Path(c.savePath);
        // The task lists f0, f1 and f2 but only f0 counts as had before; the checks compare the
        // shared pointers, so the panel and its table must hold this very object.
        const FileList earlier{entryFile("f0.mkv")};
        entry.createTaskPanel(task, earlier);
        ASSERT_NE(entry.taskPanel(), nullptr);
        EXPECT_EQ(entry.taskPanel()->existFilelist(), std::optional<FileList>(earlier));
        EXPECT_EQ(entry.taskPanel()->folderList()->existFilelist(), std::optional<FileList>(earlier));
        EXPECT_EQ(entry.taskPanel()->popUpbutton()->itemTitles()[0], c.title);
        EXPECT_FALSE(entry.taskPanel()->openFolder()->isEnabled());
        // The panel must be gone before the next round, or createTaskPanel would only bring the
        // open one to the front and ignore the new task.
        entry.taskPanel()->performClose();
        MainQueueDriver::advance(0ms);
    }
    // A list for a task that is not rebuilt is ignored.
    entry.createTaskPanel(entity("bt", 3), FileList{entryFile("f0.mkv")});
    EXPECT_FALSE(entry.taskPanel()->existFilelist().has_value());
}
