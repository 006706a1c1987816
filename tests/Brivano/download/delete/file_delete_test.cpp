// Deleting some of a task's files without an engine: the row's "删除" opens all files
// with selection boxes and the per-file bar; ticks count on the bar; the forced
// confirmation keeps its run until the framework is done and takes no second answer;
// all files or select all take the whole task; one file and a software task without
// files go straight to the confirmation; nothing ticked ends the deletion; cancel and
// the close box delete nothing; one file from a play list's menu; a confirmation
// closed while the framework works leaves an outer modal run alone. Goldens of the
// bar and of the forced confirmation.
#include "DeleteFixture.hpp"

#include "support/Golden.hpp"

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
struct FileDelete : ::testing::Test {
    DeleteRecorder recorder;
    void SetUp() override { listTasks({}); }

    static TaskPtr task(const std::string& name, const std::string& type, int files) {
        std::vector<FileSpec> specs;
        for (int i = 0; i < files; ++i) specs.push_back({"f" + std::to_string(i) + ".mkv"});
        TaskPtr t = makeTask(type, DownloadTaskStateDownloading, specs);
        t->setName(name);
        return t;
    }
    static ZelDownloadDetailViewCell* fileRow(ShownScreen& shown, long entry, long file) {
        ZelDownloadDetailView* detail = shown.detail(entry);
        return detail ? dynamic_cast<ZelDownloadDetailViewCell*>(detail->tableView()->viewAt(file, 0, true)) : nullptr;
    }
    // The row's "删除": all files open for deletion (on the next main-queue turn).
    static void openForDeletion(ShownScreen& shown, long row) {
        shown.row(row)->removeDownLoadFile();
        settleAll();
    }
};

std::string panelState(ZelDownloadDeleteAlert& panel) {
    return std::to_string(panel.deleteBtn()->isEnabled()) + std::to_string(panel.OKBtn()->btn()->isEnabled()) +
           std::to_string(Application::modalWindow() == &panel);
}
} // namespace

// Five files: a 210-point list and the bar; two ticked read 删除(2); the confirmation is
// forced and stays (buttons off) until the framework is done, then the list closes.
TEST_F(FileDelete, TwoOfFiveTickedAreDroppedAfterTheForcedConfirmation) {
    const TaskPtr t = task("T", "bt", 5), other = task("O", "http", 1);
    listTasks({other, t});
    ShownScreen shown{recorder.services};
    openForDeletion(shown, 1);
    ASSERT_EQ(shown.entries(), (std::vector<std::string>{"TO", "TT", "L5"}));
    EXPECT_EQ(shown->tableView->rectOfRow(2).height, 210);
    EXPECT_TRUE(shown->isDisplayDeleteSingle);
    EXPECT_FALSE(shown.row(1)->deleteOperationView()->isHidden());
    ASSERT_NE(fileRow(shown, 2, 4), nullptr);
    EXPECT_FALSE(fileRow(shown, 2, 4)->deleteBtn()->isHidden());

    shown.click(fileRow(shown, 2, 1)->deleteBtn());
    shown.click(fileRow(shown, 2, 3)->deleteBtn());
    EXPECT_EQ(shown.row(1)->deleteTaskBtn()->title(), "删除(2)");
    EXPECT_EQ(shown->needRemoveEntity, t);
    EXPECT_TRUE(support::matchesGolden(shown.shot(), "tests/Brivano/download/delete/golden/file_bar.png"));

    std::vector<std::string> seen;
    QImage confirmation;
    WhenConfirming confirming1([&](ZelDownloadDeleteAlert& panel) {
        confirmation = windowShot(panel);
        seen.push_back(panelState(panel));
        clickOK(panel);
        seen.push_back(panelState(panel));
        clickOK(panel); // ignored while the framework works
        clickCancel(panel);
        seen.push_back(std::to_string(recorder.pending.size()) + std::to_string(panel.isVisible()));
        // The framework is done: its completion ends the run.
        auto done = std::move(recorder.pending);
        recorder.pending.clear();
        for (auto& d : done) d();
    });
    shown.click(shown.row(1)->deleteTaskBtn());
    settleAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"011", "001", "11"}));
    EXPECT_TRUE(support::matchesGolden(confirmation, "tests/Brivano/download/delete/golden/forced_confirmation.png"));
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"deleteFiles T: f1.mkv,f3.mkv"});
    EXPECT_EQ(Application::modalDepth(), 0u);
    EXPECT_EQ(shown.entries(), (std::vector<std::string>{"TO", "TT"}));
    EXPECT_FALSE(shown->isDisplayDeleteSingle);
    EXPECT_EQ(shown->needRemoveFileResps, nullptr);
    EXPECT_EQ(shown->needRemoveEntity, nullptr);
    EXPECT_TRUE(shown.row(1)->deleteOperationView()->isHidden());
    EXPECT_EQ(t->file_list().size(), 3u);
}

// Ways that end with the whole task deleted or with nothing asked, as a table over a
// fresh screen each: what is chosen, the answer, what the framework is asked.
TEST_F(FileDelete, WholeTaskSingleFileSoftwareAndNothingTicked) {
    const struct {
        const char* what;
        const char* type;
        const char* rtype;
        int files;
        std::function<void(ShownScreen&)> choose; // after the row's "删除"
        bool asked;
        std::vector<std::string> requests;
        std::vector<std::string> entriesAfter;
    } cases[] = {
        {"all five ticked", "bt", nullptr, 5,
         [](ShownScreen& s) {
             for (long i = 0; i < 5; ++i) s.click(fileRow(s, 1, i)->deleteBtn());
             s.click(s.row(0)->deleteTaskBtn());
         },
         true, {"deleteFiles T: f0.mkv,f1.mkv,f2.mkv,f3.mkv,f4.mkv"}, {"TK"}},
        {"the bar's select all", "bt", nullptr, 5,
         [](ShownScreen& s) {
             s.click(s.row(0)->deleteSelectAllBtn());
             s.click(s.row(0)->deleteTaskBtn());
         },
         true, {"deleteFiles T: f0.mkv,f1.mkv,f2.mkv,f3.mkv,f4.mkv"}, {"TK"}},
        {"one file", "http", nullptr, 1, [](ShownScreen&) {}, true, {"deleteFiles T: f0.mkv"}, {"TK"}},
        {"software without files", "zel", "soft_app", 0, [](ShownScreen&) {}, true, {"deleteTasks T files=1"}, {"TK"}},
        {"nothing ticked", "bt", nullptr, 3, [](ShownScreen& s) { s.click(s.row(0)->deleteTaskBtn()); }, false, {},
         {"TT", "TK"}},
        {"a software task, nothing ticked", "bt", "soft", 3,
         [](ShownScreen& s) { s.click(s.row(0)->deleteTaskBtn()); }, true, {"deleteTasks T files=1"}, {"TK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.calls.clear();
        const TaskPtr t = task("T", c.type, c.files), kept = task("K", "http", 1);
        if (c.rtype) t->setRtype(std::string(c.rtype));
        listTasks({t, kept});
        ShownScreen shown{recorder.services};
        std::string forced;
        WhenConfirming confirming2([&](ZelDownloadDeleteAlert& panel) {
            forced = std::to_string(panel.deleteBtn()->isEnabled()) + std::to_string(panel.deleteBtn()->state() != 0);
            clickOK(panel);
            auto done = std::move(recorder.pending);
            recorder.pending.clear();
            for (auto& d : done) d();
        });
        openForDeletion(shown, 0);
        c.choose(shown);
        settleAll();
        EXPECT_EQ(!forced.empty(), c.asked);
        // The box is forced (disabled): files always go from disk with a file deletion.
        if (c.asked) EXPECT_EQ(forced.substr(0, 1), "0");
        EXPECT_EQ(recorder.requests(), c.requests);
        EXPECT_EQ(shown.entries(), c.entriesAfter);
        EXPECT_EQ(shown->needRemoveEntity, nullptr);
        EXPECT_FALSE(shown->PreClickRow.has_value());
        EXPECT_EQ(Application::modalDepth(), 0u);
        settleAll(); // the polling of a confirmation never asked runs out
    }
}

// Cancel and the close box delete nothing, close the list and forget the chosen files.
TEST_F(FileDelete, CancelAndTheCloseBoxForgetTheChosenFiles) {
    const TaskPtr t = task("T", "bt", 4);
    listTasks({t});
    ShownScreen shown{recorder.services};
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "取消");
        openForDeletion(shown, 0);
        shown.click(fileRow(shown, 1, 0)->deleteBtn());
        WhenConfirming confirming3([&](ZelDownloadDeleteAlert& panel) {
            if (closeBox)
                panel.performClose();
            else
                clickCancel(panel);
        });
        shown.click(shown.row(0)->deleteTaskBtn());
        settleAll();
        EXPECT_TRUE(recorder.requests().empty());
        EXPECT_EQ(shown.entries(), std::vector<std::string>{"TT"});
        EXPECT_EQ(shown->needRemoveFileResps, nullptr);
        EXPECT_EQ(shown->needRemoveEntity, nullptr);
        EXPECT_FALSE(shown->isDisplayDeleteSingle);
        EXPECT_EQ(Application::modalDepth(), 0u);
        EXPECT_EQ(t->file_list().size(), 4u);
    }
}

// "删除文件" on one file of a list opened for playing deletes that file alone and closes
// the list.
TEST_F(FileDelete, OneFileFromAPlayListsMenu) {
    std::vector<FileSpec> files = {{"a.mp4"}, {"b.mp4"}, {"c.mp4"}};
    const TaskPtr t = makeTask("bt", DownloadTaskStateDownloading, files);
    t->setName("T");
    listTasks({t});
    ShownScreen shown{recorder.services};
    shown.click(shown.row(0)->playBtn());
    ASSERT_EQ(shown.entries(), (std::vector<std::string>{"TT", "L3"}));
    std::string forced;
    WhenConfirming confirming4([&](ZelDownloadDeleteAlert& panel) {
        forced = std::to_string(panel.deleteBtn()->isEnabled());
        clickOK(panel);
        auto done = std::move(recorder.pending);
        recorder.pending.clear();
        for (auto& d : done) d();
    });
    ZelDownloadDetailViewCell* b = fileRow(shown, 1, 1);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(shown.chooseFromMenu(b, b->rightmenu(), "删除文件"));
    settleAll();
    EXPECT_EQ(forced, "0");
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"deleteFiles T: b.mp4"});
    EXPECT_EQ(shown.entries(), std::vector<std::string>{"TT"});
    EXPECT_EQ(Application::modalDepth(), 0u);
}

// A confirmation closed from its title bar while the framework works ends its own run
// once: the framework's later completion closes nothing and leaves an outer run going.
TEST_F(FileDelete, AConfirmationClosedWhileWaitingEndsOnlyItsOwnRun) {
    const TaskPtr t = task("T", "bt", 3);
    listTasks({t});
    ShownScreen shown{recorder.services};
    Window outer({0, 0, 200, 100}, WindowStyleTitled | WindowStyleClosable);
    std::vector<std::size_t> depths;
    std::unique_ptr<WhenConfirming> confirming;
    platform::mainQueue().async([&] {
        // Inside the outer run: the per-file deletion, confirmed, then closed.
        shown.row(0)->removeDownLoadFile();
        platform::mainQueue().async([&] {
            shown.detail(1)->tableView()->viewAt(0, 0, true);
            auto* f = dynamic_cast<ZelDownloadDetailViewCell*>(shown.detail(1)->tableView()->viewAt(0, 0, true));
            f->deleteBtn()->setState(1);
            f->deleteBtnClick();
            confirming = std::make_unique<WhenConfirming>([&](ZelDownloadDeleteAlert& panel) {
                clickOK(panel);
                panel.performClose();
                whenModalDepth(1, [&] {
                    depths.push_back(Application::modalDepth()); // the confirmation's run has ended
                    auto done = std::move(recorder.pending);
                    recorder.pending.clear();
                    for (auto& d : done) d();
                    platform::mainQueue().async([&] {
                        depths.push_back(Application::modalDepth()); // the outer run goes on
                        Application::stopModal();
                    });
                });
            });
            shown->deleteTaskFile();
        });
    });
    Application::runModal(outer);
    EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"deleteFiles T: f0.mkv"});
    EXPECT_EQ(shown.entries(), std::vector<std::string>{"TT"});
    EXPECT_EQ(t->file_list().size(), 2u);
}
