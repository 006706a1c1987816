// A task's file list (ZelDownloadDetailView and its rows) with the application's
// services recorded: a click on a file plays it (and the same file again), the play
// item's fields, nothing in delete mode or below the rows, the ticks reported to the
// owner, the file row's own play (start rule, report) and its folder, and a long
// name cut 20 points before the row's right edge.
#include "ListFixture.hpp"

#include "support/TempDir.hpp"

#include <QFontMetricsF>
#include <filesystem>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// Flattens each delegate call into one string, so a test can compare a whole sequence of reports
// with a single vector.
struct OwnerRecord : ZelDownloadDetailViewDelegate {
    std::vector<std::string> reports;
    // Holds the shared list itself and not a copy of its files, so a test can check that the view
    // hands out the very object it keeps.
    FileListRef last;
    void needRemoveTaskFileResps(const FileListRef& files, const TaskPtr&, bool all) override {
        last = files;
        std::string names;
        // Each name is followed by a comma, so the flag comes straight after the last one: ticking
        // a.mp4 alone out of three files gives "a.mp4,some".
        for (const auto& f : *files) names += f->file_name().value_or("") + ",";
        reports.push_back(names + (all ? "all" : "some"));
    }
    void deletesingleResp(const TaskPtr&, const std::shared_ptr<ZelTaskFileResp>& f) override {
        reports.push_back("delete " + f->file_name().value_or(""));
    }
};

// A file list of `task`'s files shown alone in a window of 700 x 200.
struct ShownList {
    Window window{{0, 0, 700, 200}, WindowStyleBorderless};
    ZelDownloadDetailView* view;
    OwnerRecord owner;
    ShownList(ZelDownloadServicesRef services, const TaskPtr& task, FileList files, bool deleteMode = false)
        : view(new ZelDownloadDetailView({0, 0, 700, 200}, std::move(services))) {
        auto* content = new View({0, 0, 700, 200});
        window.setContentView(content);
        content->addSubview(view);
        view->setFrame({0, 0, 700, 200});
        // The owner and the delete mode are set before the files are handed over, and the window
        // is shown last, so the list is fully configured by the time settleAll lets it appear.
        view->setDelegate(&owner);
        view->setIsDisplayDeleteBtn(deleteMode);
        view->setTableViewDatas(std::make_shared<FileList>(std::move(files)), task);
        window.makeKeyAndOrderFront();
        settleAll();
    }
    // Rows count from 0. The result is null when the row's view is not a
    // ZelDownloadDetailViewCell.
    ZelDownloadDetailViewCell* cell(long i) { return dynamic_cast<ZelDownloadDetailViewCell*>(view->tableView()->viewAt(i, 0, true)); }
    // Takes a point in window coordinates with y growing upwards, while Qt counts y from the top,
    // hence 200 - p.y with the window's height: {350, 20} becomes QPoint(350, 180). Changing the
    // window's height means changing the 200 here too.
    void click(Point p) {
        QTest::mouseClick(window.widget()->windowHandle(), Qt::LeftButton, {}, QPoint(int(p.x), int(200 - p.y)));
        settleAll();
    }
    // A null target view converts to window coordinates, which is what click expects.
    Point centreOf(const View* v) { return v->convertPoint({v->bounds().midX(), v->bounds().midY()}, nullptr); }
};

struct FileListTest : ::testing::Test {
    Recorder recorder;
    void SetUp() override { listTasks({}); }
};
} // namespace

TEST_F(FileListTest, AClickOnAFilePlaysItEachTimeAndBelowTheRowsNothing) {
    const TaskPtr task = makeTask("bt", DownloadTaskStatePaused, {}, "/Volumes/Data/Movies");
    task->setInfoHash(std::string("H"));
    // The second file has size 0 and no id, which the checks on played[2] rely on.
    ShownList list(recorder.services, task, {makeFile({"a.mp4", 1048576}), makeFile({"b.mkv", 0, std::nullopt})});
    EXPECT_EQ(list.view->tableView()->rectOfRow(1).height, 40);
    list.click(list.centreOf(list.cell(0)->nameLabel()));
    // The repeated click guards against a list that reacts only to a change of selection: such a
    // list would ignore a second click on the same row.
    list.click(list.centreOf(list.cell(0)->nameLabel()));
    list.click(list.centreOf(list.cell(1)->nameLabel()));
    // y = 20 lies close to the window's bottom, while two rows of 40 points fill only the upper
    // part of the 200.
    list.click({350, 20}); // the empty part below both rows
    ASSERT_EQ(recorder.played.size(), 3u);
    const auto& a = *recorder.played[0];
    EXPECT_EQ(a.full_path, "/Volumes/Data/Movies/a.mp4");
    EXPECT_EQ(a.save_path, "/Volumes/Data/Movies");
    // The file was made without naming an id, so "7" is the id makeFile gives by default.
    EXPECT_EQ(a.file_Id, "7");
    // The number is written with one decimal even when it is whole.
    EXPECT_EQ(a.size, "1048576.0");
    EXPECT_EQ(a.infoHash, "H");
    EXPECT_EQ(recorder.played[1]->file_name, "a.mp4");
    // A missing id and a size of 0 both arrive as empty strings, not as unset fields.
    EXPECT_EQ(recorder.played[2]->file_Id, "");
    EXPECT_EQ(recorder.played[2]->size, "");
    // No report and no start on this road.
    EXPECT_TRUE(recorder.calls.empty());
    // No row stays selected after a click, so clicking the same file again is a fresh action.
    EXPECT_EQ(list.view->tableView()->selectedRow(), -1);
}

TEST_F(FileListTest, InDeleteModeAClickPlaysNothingAndTicksAreReported) {
    const TaskPtr task = makeTask("bt", DownloadTaskStatePaused);
    ShownList list(recorder.services, task, {makeFile({"a.mp4"}), makeFile({"b.mp4"}), makeFile({"c.mp4"})}, true);
    EXPECT_TRUE(list.cell(0)->playBtn()->isHidden());
    EXPECT_FALSE(list.cell(0)->deleteBtn()->isHidden());
    EXPECT_EQ(list.cell(0)->menu(), nullptr);
    list.click(list.centreOf(list.cell(0)->nameLabel()));
    EXPECT_TRUE(recorder.played.empty());
    // Ticks add up in click order, and the report turns from "some" to "all" only with the third
    // of the three files.
    for (long i : {0L, 1L, 2L}) list.click(list.centreOf(list.cell(i)->deleteBtn()));
    // The first of these two clicks unticks a.mp4 and leaves b and c. The second ticks it again
    // and appends it at the end, so the reported order is that of ticking, not of the rows.
    list.click(list.centreOf(list.cell(0)->deleteBtn()));
    list.click(list.centreOf(list.cell(0)->deleteBtn()));
    EXPECT_EQ(list.owner.reports, (std::vector<std::string>{"a.mp4,some", "a.mp4,b.mp4,some", "a.mp4,b.mp4,c.mp4,all",
                                                            "b.mp4,c.mp4,some", "b.mp4,c.mp4,a.mp4,all"}));
    EXPECT_EQ(list.owner.last, list.view->deleteDatas()); // the list object itself
    EXPECT_TRUE(list.cell(0)->deleteBtn()->state() != 0);
}

TEST_F(FileListTest, TheFileRowPlaysStartingATaskThatIsNotRunningAndOpensItsFolder) {
    support::TempDir folder;
    const std::string save = folder.path() + "/films";
    std::filesystem::create_directories(save);
    struct Case {
        std::uint64_t state;
        // The report is expected before the start, and only the paused task is started;
        // downloading and finished ones are just reported and played.
        std::vector<std::string> calls;
    } cases[] = {{DownloadTaskStatePaused, {"report H 1", "start T"}},
                 {DownloadTaskStateDownloading, {"report H 1"}},
                 {DownloadTaskStateFinished, {"report H 1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The recorder is shared by all cases, so what the previous case left must go before the
        // counts below mean anything.
        recorder.calls.clear();
        recorder.played.clear();
        const TaskPtr task = makeTask("bt", c.state, {}, save);
        task->setName("T");
        task->setInfoHash(std::string("H"));
        ShownList list(recorder.services, task, {makeFile({"a.mp4"})});
        // This clicks the play button, not the name: the button reports and may start the task,
        // whereas a click on the name only plays.
        list.click(list.centreOf(list.cell(0)->playBtn()));
        EXPECT_EQ(recorder.calls, c.calls);
        ASSERT_EQ(recorder.played.size(), 1u);
        EXPECT_EQ(recorder.played[0]->full_path, save + "/a.mp4");
    }
    recorder.calls.clear();
    const TaskPtr task = makeTask("bt", DownloadTaskStateFinished, {}, save);
    task->setInfoHash(std::string("H"));
    ShownList list(recorder.services, task, {makeFile({"a.mp4"})});
    list.cell(0)->openFilePath();
    // The deletion reaches the owner alone and leaves no entry in recorder.calls, which therefore
    // holds just the two calls of openFilePath.
    list.cell(0)->deleteTaskResp();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"report H 0", "folder " + save}));
    EXPECT_EQ(list.owner.reports, std::vector<std::string>{"delete a.mp4"});
    // An empty save folder plays "/" + the name; a name leaving the folder plays nothing.
    recorder.played.clear();
    const TaskPtr unsaved = makeTask("bt", DownloadTaskStateFinished, {}, "");
    ShownList empty(recorder.services, unsaved, {makeFile({"a.mp4"}), makeFile({"../b.mp4"})});
    empty.click(empty.centreOf(empty.cell(0)->nameLabel()));
    empty.click(empty.centreOf(empty.cell(1)->nameLabel()));
    // Two clicks but one played item: "../b.mp4" was refused, and the next check shows that the
    // item is a.mp4.
    ASSERT_EQ(recorder.played.size(), 1u);
    EXPECT_EQ(recorder.played[0]->full_path, "/a.mp4");
}

TEST_F(FileListTest, ALongNameEndsInAnEllipsisTwentyPointsBeforeTheEdge) {
    const TaskPtr task = makeTask("bt", DownloadTaskStatePaused);
    // 200 letters leave 3.5 points for each in a 700 point window, so the name has to be cut at an
    // ordinary font size.
    const std::string name(200, 'x');
    ShownList list(recorder.services, task, {makeFile({name + ".mp4"})});
    ZelDownloadDetailViewCell* cell = list.cell(0);
    EXPECT_DOUBLE_EQ(cell->nameLabel()->frame().maxX(), cell->bounds().width - 20);
    // The tooltip keeps the full name, since the visible label can no longer show it.
    EXPECT_EQ(cell->nameLabel()->toolTip(), name + ".mp4");
    EXPECT_EQ(cell->nameLabel()->lineBreakMode(), LineBreakMode::TruncatingTail);
}
