// The new-task panel offscreen with a recording hand-over and reporter and a free
// space the test sets: both layouts, sizes and the naming of an unnamed task, the
// button's colour and the warning, the hand-over's checks, the task folder made only
// by a hand-over (in a real temporary folder), rebuilt tasks, the folder choice and
// the close report.
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskPanel.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "support/TempDir.hpp"

#include "ui/Application.hpp"

#include "RecordingReport.hpp"
#include "support/Golden.hpp"

#include <QImage>

#include "base/StandardFolders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using CreateTask = corbelle::KXReportCommon::CreateTask;
namespace fs = std::filesystem;

namespace {

using TaskPtr = std::shared_ptr<ZelTaskEntity>;

using brivano::testing::RecordingReport;

std::shared_ptr<ZelTaskFileResp> file(const std::string& name, double size = 100) {
    auto f = std::make_shared<ZelTaskFileResp>();
    f->setFile_name(name);
    f->setFile_size(size);
    return f;
}

// The recording lambdas read free and fill the lists at the moment of the call, so a test can
// change free after the panel is open.
struct Panels : ::testing::Test {
    support::TempDir dir;
    RecordingReport report;
    std::int64_t free = 1'000'000;
    std::vector<std::string> added, downloaded, bookmarks, freeAskedFor;

    ZelTaskHandOver handOver() {
        ZelTaskHandOver h;
        h.addTask = [this](const TaskPtr& t) { added.push_back(t->save_Path().value_or("")); };
        h.downloadTask = [this](const TaskPtr& t) { downloaded.push_back(t->save_Path().value_or("")); };
        h.addBookmark = [this](const std::string& f) { bookmarks.push_back(f); };
        h.freeSpace = [this](const std::string& f) {
            freeAskedFor.push_back(f);
            return free;
        };
        return h;
    }
    std::unique_ptr<ZelCreateTaskPanel> open(TaskPtr e, double height) {
        auto p = std::make_unique<ZelCreateTaskPanel>(Rect{0, 0, 451, height}, WindowStyleTitled | WindowStyleClosable,
                                                      handOver(), &report);
        p->setTaskEntity(std::move(e));
        return p;
    }
    // The save folder is the temporary one, so a task folder made by a hand-over lies inside it.
    // The name may be empty: setTaskEntity then looks for one among the seeds.
    TaskPtr magnet(FileList seeds, std::string name = "movie") {
        auto e = std::make_shared<ZelTaskEntity>();
        e->setType(std::string("Magnet"));
        e->setName(name);
        e->setInfoHash(std::string(40, 'a'));
        e->setSeed_list(std::move(seeds));
        e->setSave_Path(dir.path());
        return e;
    }
    static bool blue(ZelCreateTaskPanel& p) { return p.downloadButton()->backgroundColor() == rgbColor(0, 153, 255); }
};

} // namespace

TEST_F(Panels, LayoutsTallWithTheTableShortWithABlueButton) {
    auto tall = open(magnet({file("a.txt"), file("b.srt")}), 375);
    EXPECT_NE(tall->folderList()->superview(), nullptr);
    EXPECT_FALSE(blue(*tall)) << "nothing chosen yet";
    auto videos = open(magnet({file("a.mkv"), file("b.mkv")}), 375);
    EXPECT_TRUE(blue(*videos)) << "the table chooses the video files";
    EXPECT_EQ(tall->popUpbutton()->itemTitles(), (std::vector<std::string>{"下载 "}));
    // With y counted upwards, the table's top edge is 10 points below the pop-up button (220 -
    // 210), and its width of 415 leaves 18 on either side.
    EXPECT_EQ(tall->folderList()->frame(), (Rect{18, tall->popUpbutton()->frame().minY() - 220, 451 - 36, 210}));

    auto http = std::make_shared<ZelTaskEntity>();
    http->setType(std::string("http"));
    http->setName(std::string("a.zip"));
    http->setSize(5);
    auto shortPanel = open(http, 158);
    EXPECT_EQ(shortPanel->folderList()->superview(), nullptr);
    EXPECT_TRUE(blue(*shortPanel));
    EXPECT_EQ(http->save_Path(), std::optional<std::string>(shortPanel->pathlist[0])) << "Downloads by default";
    EXPECT_EQ(shortPanel->downloadButton()->frame(), (Rect{18, 24, 451 - 36, 38}));
}

TEST_F(Panels, SizesAreWholeBytesAndNameAnUnnamedTask) {
    // Each size is cut to whole bytes before adding: 1 + 1 is 2, where the sum 3.8 cut once would
    // give 3.
    EXPECT_EQ(ZelCreateTaskPanel::needDownloadFileSize({file("a", 1.9), file("b", 1.9)}), 2);
    // Values that no 64-bit integer can hold need a rule of their own, since converting them
    // directly is undefined in C++: NaN and infinity count as 0, and 1e30 stops at the largest
    // value, 9,223,372,036,854,775,807.
    EXPECT_EQ(ZelCreateTaskPanel::fileBytes(std::nan("")), 0);
    EXPECT_EQ(ZelCreateTaskPanel::fileBytes(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(ZelCreateTaskPanel::fileBytes(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ZelCreateTaskPanel::needDownloadFileSize({file("a", 1e30), file("b", 1e30)}),
              std::numeric_limits<std::int64_t>::max());

    // The panel fills in a name only when the name is empty and the size is 0. In the second row
    // the bare word flv is accepted though it has no dot; in the third no file qualifies and the
    // name stays empty.
    const struct {
        std::vector<std::string> files;
        std::int64_t size;
        std::string name;
    } cases[] = {
        {{"a.txt", "b.MKV", "c.mp4"}, 0, "c.mp4"},
        {{"flv", "d.avi"}, 0, "flv"},
        {{"a.txt"}, 0, ""},
        {{"a.txt", "c.mp4"}, 7, ""}, // a set size keeps the empty name
    };
    for (const auto& c : cases) {
        FileList seeds;
        for (const auto& n : c.files) seeds.push_back(file(n, 10));
        auto e = magnet(seeds, "");
        e->setSize(c.size);
        auto p = open(e, 375);
        EXPECT_EQ(e->name().value_or(""), c.name) << c.files[0];
        // A size of 0 means not set yet and is replaced by the seeds' total, 30 for three files of
        // 10; the 7 in the last row is kept.
        EXPECT_EQ(e->size(), c.size ? c.size : std::int64_t(10 * c.files.size()));
    }
    auto none = std::make_shared<ZelTaskEntity>();
    none->setType(std::string("bt"));
    auto p = open(none, 375);
    EXPECT_EQ(none->size(), 0) << "no seed list: total 0";
    EXPECT_FALSE(none->name().has_value());
}

TEST_F(Panels, ButtonAndWarningFollowTheChoiceAndTheChosenFoldersSpace) {
    FileList seeds = {file("a.mkv", 300), file("b.mkv", 700), file("c.srt", 5)};
    auto p = open(magnet(seeds), 375);
    // A reference to the table's own choice list, so each round sets the ticks directly. Nothing
    // announces such a change, hence the call of downloadStateChange after it.
    auto& chosen = p->folderList()->selecedFileArray;
    // The first two files add up to 1000, so 999 free is one byte short. An empty choice is
    // neither blue nor warned about, and a 5 byte choice warns at 0 free.
    const struct {
        FileList choice;
        std::int64_t free;
        bool blue, warn;
    } cases[] = {
        {{}, 1000, false, false},
        {{seeds[0], seeds[1]}, 1000, true, false}, // free = total: enough
        {{seeds[0], seeds[1]}, 999, false, true},
        {{seeds[2]}, 0, false, true},
    };
    for (const auto& c : cases) {
        chosen = c.choice;
        free = c.free;
        p->downloadStateChange();
        EXPECT_EQ(blue(*p), c.blue) << c.choice.size() << " " << c.free;
        EXPECT_EQ(!p->diskWarnLabel()->isHidden(), c.warn) << c.choice.size() << " " << c.free;
    }
    EXPECT_EQ(freeAskedFor.back(), dir.path()) << "the space of the task's save folder";
    // The files x and y share no name with the chosen ones and 5000 is room enough, so the button
    // loses its blue through the equal count, 2 and 2, alone.
    p->setExistFilelist(FileList{file("x"), file("y")});
    chosen = {seeds[0], seeds[1]};
    free = 5000;
    p->downloadStateChange();
    EXPECT_FALSE(blue(*p)) << "as many files as it already had";
}

TEST_F(Panels, HandOverMakesTheTaskFolderOnlyWhenEveryCheckPasses) {
    FileList seeds = {file("a.mkv", 300), file("b.mkv", 700), file("c.srt", 5)};
    auto e = magnet(seeds, "../movie");
    auto p = open(e, 375);
    int completions = 0;
    p->downloadCompleteHandler = [&] { ++completions; };
    p->folderList()->selecedFileArray = {seeds[0], seeds[1]};
    free = 999; // refused: nothing is made or moved
    p->downloadButtonClicked();
    // The second click shows that a refusal leaves the panel usable and changes nothing: the save
    // folder is still the chosen one, without a task folder appended.
    p->downloadButtonClicked();
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(e->save_Path(), std::optional<std::string>(dir.path()));
    EXPECT_TRUE(fs::is_empty(fs::path(dir.path())));

    free = 1000;
    p->downloadButtonClicked();
    ASSERT_EQ(added.size(), 1u);
    const fs::path folder = fs::path(added[0]);
    EXPECT_EQ(folder.parent_path(), fs::path(dir.path())) << "\"../movie\" stays inside the chosen folder";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(e->file_list(), (FileList{seeds[0], seeds[1]}));
    EXPECT_EQ(e->size(), 1000);
    EXPECT_EQ(bookmarks, (std::vector<std::string>{added[0]}));
    ASSERT_EQ(report.sent.size(), 1u);
    EXPECT_EQ(report.sent[0].first, CreateTask::SUCCESS);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(p->isVisible());
    // Closing without a hand-over sends a report of its own, so asking here shows that the
    // hand-over has switched that off.
    EXPECT_TRUE(p->windowShouldClose());
    EXPECT_EQ(report.sent.size(), 1u) << "no close report after a hand-over";

    // The same name again in the same folder: "<name>(1)".
    auto again = magnet(seeds, "../movie");
    auto q = open(again, 375);
    q->folderList()->selecedFileArray = {seeds[2]};
    q->downloadButtonClicked();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(fs::path(added[1]).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(fs::path(added[1]).filename().string(), fs::path(added[0]).filename().string() + "(1)");
}

TEST_F(Panels, OneFileWithNothingTickedHandsOverItsSeedList) {
    FileList seeds = {file("only.mkv", 50)};
    auto e = magnet(seeds);
    e->setSize(77);
    auto p = open(e, 158);
    p->folderList()->selecedFileArray.clear();
    // Neither an empty choice nor 0 free space stops a torrent of one file. The task gets its
    // whole seed list and keeps the size 77, although the file itself says 50.
    free = 0;
    p->downloadButtonClicked();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(e->file_list(), seeds);
    EXPECT_EQ(e->size(), 77);
}

TEST_F(Panels, NoChoiceInAManyFileTorrentHandsNothingOver) {
    auto p = open(magnet({file("a.mkv"), file("b.mkv")}), 375);
    // Both files are videos and were ticked on opening, so the choice has to be emptied by hand.
    // With two files there is no fallback to the seed list as there is with one.
    p->folderList()->selecedFileArray.clear();
    p->downloadButtonClicked();
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(p->windowShouldClose());
    ASSERT_EQ(report.sent.size(), 1u);
    EXPECT_EQ(report.sent[0].first, CreateTask::CANCEL);
}

TEST_F(Panels, RebuiltTaskKeepsItsFolderAndDownloadsAgain) {
    FileList seeds = {file("a.mkv", 10), file("b.mkv", 10), file("c.mkv", 10)};
    auto e = magnet(seeds);
    e->setReBuildTask(true);
    const std::string folder = (fs::path(dir.path()) / "Downloads").string();
    e->setSave_Path(folder);
    // The helper open() would set the task at once, but here the list of earlier files is given
    // first.
    auto p = std::make_unique<ZelCreateTaskPanel>(Rect{0, 0, 451, 375}, WindowStyleTitled | WindowStyleClosable,
                                                  handOver(), &report);
    p->setExistFilelist(FileList{file("a.mkv")});
    p->setTaskEntity(e);
    p->unEnableFileBtn("Downloads");
    EXPECT_EQ(p->popUpbutton()->itemTitles()[0], "Downloads");
    EXPECT_FALSE(p->openFolder()->isEnabled());
    // Acts like a user picking another row: a rebuilt task must keep its folder even though row
    // zero now names a different one.
    p->pathlist[0] = "/elsewhere";
    p->popUpbuttonChange();
    EXPECT_EQ(e->save_Path(), std::optional<std::string>(folder));
    // Two ticked files against one earlier file differ in count, so the check that compares the
    // two numbers lets the click through.
    p->folderList()->selecedFileArray = {seeds[0], seeds[1]};
    p->downloadButtonClicked();
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(downloaded, (std::vector<std::string>{folder}));
    EXPECT_FALSE(fs::exists(folder)) << "no folder made";
    ASSERT_EQ(report.sent.size(), 1u);
    EXPECT_EQ(report.sent[0].first, CreateTask::EXIST);
}

TEST_F(Panels, ChosenFolderBecomesTheSaveFolderAndRowZero) {
    auto e = magnet({file("a.mkv"), file("b.mkv")});
    auto p = open(e, 375);
    const struct {
        std::string path, title;
    } cases[] = {{"/media/usb/films", "films"}, {"/media/usb/", ""}};
    // The last path component names the row, and a trailing slash makes it empty. Both rounds use
    // one panel, so the second must replace what the first put in row zero.
    for (const auto& c : cases) {
        p->folderChosen(ModalResponseOK, {c.path});
        EXPECT_EQ(e->save_Path(), std::optional<std::string>(c.path));
        EXPECT_EQ(p->pathlist[0], c.path);
        EXPECT_EQ(p->pathTemplist[0], c.title);
        EXPECT_EQ(p->popUpbutton()->itemTitles()[0], c.title);
    }
    p->folderChosen(ModalResponseCancel, {"/tmp"});
    EXPECT_EQ(p->pathlist[0], "/media/usb/");
    const std::string tip = p->popUpbutton()->itemToolTip(0);
    EXPECT_EQ(tip, platform::StandardFolders::downloads()) << "the tool tip stays";
}

TEST(FreeSpace, MeasuresTheNearestExistingFolder) {
    support::TempDir dir;
    const std::int64_t here = ZelCreateTaskPanel::freeSpaceOfFolder(dir.path());
    EXPECT_GT(here, 0);
    // Neither of the two added folders exists, so the measure has to climb two levels to the
    // temporary folder.
    const std::int64_t below = ZelCreateTaskPanel::freeSpaceOfFolder((fs::path(dir.path()) / "not" / "yet").string());
    // Other programs may write between the two measurements, so they may differ by up to 64 MiB
    // (67,108,864 bytes).
    EXPECT_NEAR(double(below), double(here), 64.0 * 1024 * 1024) << "the same file system";
}

TEST_F(Panels, LooksOfBothLayouts) {
    // Glyph shapes decide the pixels, so without the pinned fonts the comparison could fail for
    // reasons unrelated to the panel.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto grab = [](ZelCreateTaskPanel& p) {
        QImage image(p.widget()->size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; the white fill gives every spot the panel leaves
        // unpainted a fixed value.
        image.fill(Qt::white);
        p.widget()->render(&image);
        return image;
    };
    auto tall = open(magnet({file("a.mkv", 1.5e9), file("b.txt", 2e6), file("c.srt", 3e3)}), 375);
    EXPECT_TRUE(support::matchesGolden(grab(*tall), "tests/Brivano/taskCreate/golden/panel_tall.png"));
    auto http = std::make_shared<ZelTaskEntity>();
    http->setType(std::string("http"));
    http->setName(std::string("setup.zip"));
    http->setSize(12'300'000);
    auto shortPanel = open(http, 158);
    EXPECT_TRUE(support::matchesGolden(grab(*shortPanel), "tests/Brivano/taskCreate/golden/panel_short.png"));
}
