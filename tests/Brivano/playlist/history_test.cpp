// The watch-history page and its rows on the virtual clock: the rows' sizes, watch
// positions and open-folder placement; the reports and the player of the play and
// open-folder buttons; delete mode with its marks, select all and cancel; the list
// following the player; the empty page; the page's golden.
#include "PlayListSupport.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/Download/ZelOpenfileBtn.hpp"

#include "ui/Controls.hpp"

#include <QAccessible>
#include <gtest/gtest.h>

#include <filesystem>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano::rgbColor;

namespace {

struct HistoryFixture : brivano_test::PlayListFixture {
    // What the rows asked of the application: reports, players, folders.
    std::vector<std::string> asked;
    void SetUp() override {
        PlayListFixture::SetUp();
        if (IsSkipped()) return;
        // The record the shell's screens share (the rows a test makes get it too).
        brivano::ZelDownloadServices s;
        s.openTask = [this](const std::string& ih, bool openPlayer, const std::string& player) {
            asked.push_back("report " + ih + (openPlayer ? " 1 " : " 0 ") + "[" + player + "]");
        };
        s.openPlayerWindow = [this](const platform::ui::player::BaseItemRef& item) {
            asked.push_back("play " + item->full_path.value_or("") + " size " + item->size.value_or("<none>"));
        };
        s.openFolder = [this](const std::string& folder) { asked.push_back("folder " + folder); };
        *app().downloadServices = std::move(s);
    }
    static corbelle::ZelPlayListModel entry(const std::string& fullPath, std::optional<std::string> size = std::nullopt) {
        corbelle::ZelPlayListModel m;
        m.full_path = fullPath;
        m.save_path = fullPath.substr(0, fullPath.rfind('/'));
        m.file_name = fullPath.substr(fullPath.rfind('/') + 1);
        m.size = std::move(size);
        return m;
    }
    // Three entries of files on disk, oldest first.
    std::vector<std::string> threeFiles() {
        std::vector<std::string> paths;
        for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
            paths.push_back(makeFile(name));
            list()->addPlayList(paths.back(), folder(), name, "", "", "1000", "", "", "");
        }
        return paths;
    }
    static ZelHistoryTableViewCell* row(ZelHistoryViewController& page, long index) {
        return dynamic_cast<ZelHistoryTableViewCell*>(page.tableView->viewAt(index, 0, true));
    }
};
using History = HistoryFixture;
using brivano_test::PostCount;

} // namespace

// Sizes and watch positions as a row shows them, and what its play item carries.
TEST_F(History, RowsShowSizesAndWatchPositions) {
    const struct {
        std::optional<std::string> size;
        std::optional<std::string> shown; // none: the label hidden
    } sizes[] = {{"1500000000", "1.5G"}, {"1000000000", "1000.0M"}, {"2500", "2.5Kb"},
                 {std::nullopt, "0.0Kb"}, {"abc", std::nullopt},      {"", std::nullopt}};
    ZelHistoryTableViewCell cell({0, 0, 1008, 74}, app().downloadServices);
    for (const auto& k : sizes) {
        SCOPED_TRACE(k.size.value_or("<absent>"));
        cell.freshenData(entry(folder() + "/x.mp4", k.size));
        EXPECT_EQ(cell.sizeLabel->isHidden(), !k.shown);
        EXPECT_EQ(cell.playData->size, k.shown);
        if (k.shown) EXPECT_EQ(cell.sizeLabel->stringValue(), *k.shown);
    }
    const struct {
        const char* stored;
        const char* shown;
    } positions[] = {{"3723000", "01:02:03"}, {"59999", "00:00:59"}, {"360000000", "100:00:00"}, {"0", "00:00:00"},
                     {"", "00:00:00"},        {"12abc", "00:00:00"}, {"1e300", "00:00:00"},      {"3723000.9", "01:02:03"}};
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    int n = 0;
    for (const auto& k : positions) {
        SCOPED_TRACE(k.stored);
        const std::string path = folder() + "/p" + std::to_string(n++) + ".mp4";
        history->addPlayHistory(path, folder(), "p.mp4", "", k.stored);
        cell.freshenData(entry(path));
        EXPECT_EQ(cell.timeLabel->stringValue(), k.shown);
        EXPECT_EQ(cell.dateLabel->stringValue(), "已观看至");
    }
    cell.freshenData(entry(folder() + "/never.mp4"));
    EXPECT_EQ(cell.timeLabel->stringValue(), "00:00:00");
}

// A row's play button is named for what it does, by a screen reader and by its tip.
TEST_F(History, ThePlayButtonIsNamedForPlaying) {
    ZelHistoryTableViewCell cell({0, 0, 1008, 74}, app().downloadServices);
    cell.freshenData(entry(folder() + "/x.mp4"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(cell.playBtn);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::PushButton);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "播放");
    EXPECT_EQ(cell.playBtn->toolTip(), "播放");
    EXPECT_EQ(a->text(QAccessible::Description).toStdString(), "播放");
}

// One reused row filled alternately with a sized and an unsized entry: the open-folder
// button moves between its two places and the row holds its four constraints only.
TEST_F(History, AReusedRowKeepsFourOpenFolderConstraints) {
    ZelHistoryTableViewCell cell({0, 0, 1008, 74}, app().downloadServices);
    auto count = [&] {
        int n = 0;
        for (const auto& k : cell.constraints()) n += k->first == cell.openFilePathBtn;
        return n;
    };
    const std::string file = makeFile("sized.mp4");
    for (int i = 0; i < 4; ++i) {
        const bool sized = i % 2 == 0;
        cell.freshenData(entry(file, sized ? std::optional<std::string>("2500") : std::optional<std::string>("abc")));
        EXPECT_EQ(count(), 4);
        ASSERT_EQ(cell.OpenFileViewConstraints.size(), 4u);
        const auto& leading = cell.OpenFileViewConstraints[2];
        EXPECT_EQ(leading->second, sized ? static_cast<View*>(cell.sizeLabel) : static_cast<View*>(cell.nameLabel));
        EXPECT_EQ(cell.openFilePathBtn->frame().x,
                  sized ? cell.sizeLabel->frame().maxX() + 27 : cell.nameLabel->frame().x);
    }
}

// The play and open-folder buttons: a report only for an entry with an info-hash; the
// folder is the save path less "file://", decoded, and only an existing folder opens.
TEST_F(History, PlayAndOpenFolderReportOnlyWithAnInfoHashAndOpenOnlyRealFolders) {
    const auto spaced = std::filesystem::path(folder()) / "My #1 Movies";
    std::filesystem::create_directories(spaced);
    ZelHistoryTableViewCell cell({0, 0, 1008, 74}, app().downloadServices);
    auto m = entry((spaced / "a.mp4").string(), "2500");
    m.save_path = "file://" + folder() + "/My%20%231%20Movies";
    m.infoHash = "0123456789ABCDEF0123456789ABCDEF01234567";
    cell.freshenData(m);
    cell.videoPlay();
    cell.openDocument();
    EXPECT_EQ(asked, (std::vector<std::string>{"report 0123456789ABCDEF0123456789ABCDEF01234567 1 []",
                                               "play " + *m.full_path + " size 2.5Kb",
                                               "report 0123456789ABCDEF0123456789ABCDEF01234567 0 []",
                                               "folder " + spaced.string()}));
    const struct {
        std::optional<std::string> savePath;
        std::optional<std::string> infoHash;
        std::vector<std::string> heard;
    } cases[] = {
        {folder(), std::nullopt, {"folder " + folder()}},
        {folder(), "", {"folder " + folder()}},
        {folder() + "/missing", std::nullopt, {}},
        {"file://" + folder() + "/%zz", std::nullopt, {}},
        {std::nullopt, "AB", {"report AB 0 []"}},
        {makeFile("plain.mp4"), std::nullopt, {}}, // a file, not a folder
    };
    for (const auto& k : cases) {
        asked.clear();
        auto e = entry(folder() + "/b.mp4");
        e.save_path = k.savePath;
        e.infoHash = k.infoHash;
        cell.freshenData(e);
        cell.openDocument();
        EXPECT_EQ(asked, k.heard) << k.savePath.value_or("<none>");
    }
}

// The page lists the play list newest first; rows follow the player's notification;
// an empty list shows only the empty view, centred.
TEST_F(History, ThePageListsNewestFirstAndShowsTheEmptyViewWithoutEntries) {
    auto& page = history();
    EXPECT_TRUE(page.toolBar->isHidden());
    ASSERT_TRUE(page.noHistoryVIew);
    EXPECT_FALSE(page.noHistoryVIew->isHidden());
    const Rect root = page.view()->bounds(), empty = page.noHistoryVIew->frame();
    EXPECT_NEAR(empty.x + empty.width / 2, root.width / 2, 0.5);
    EXPECT_NEAR(empty.y + empty.height / 2, root.height / 2, 0.5);
    auto* label = AppFixture::view(mainWindow(), "noHistoryLabel");
    auto* image = AppFixture::view(mainWindow(), "noHistoryImage");
    ASSERT_TRUE(label && image);
    EXPECT_EQ(label->frame().y, 0);
    EXPECT_EQ(image->frame().y, label->frame().height + 22);

    const auto paths = threeFiles();
    platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION2);
    EXPECT_FALSE(page.toolBar->isHidden());
    EXPECT_TRUE(page.noHistoryVIew->isHidden());
    ASSERT_EQ(page.tableView->numberOfRows(), 3);
    EXPECT_EQ(row(page, 0)->data->full_path, paths[2]);
    EXPECT_EQ(row(page, 2)->data->full_path, paths[0]);
    EXPECT_EQ(row(page, 0)->nameLabel->stringValue(), "three.mp4");
    EXPECT_TRUE(row(page, 0)->deleteBtn->isHidden());
}

// The main screen's page hands its rows the application's record: a row's play and
// open-folder ask through it, not through a record of the shell's own making.
TEST_F(History, TheMainScreensRowsAskThroughTheApplicationsRecord) {
    const auto paths = threeFiles();
    auto& page = history();
    ASSERT_EQ(page.tableView->numberOfRows(), 3);
    row(page, 0)->videoPlay();
    row(page, 0)->openDocument();
    ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
    EXPECT_EQ(asked[0].rfind("play " + paths[2] + " size ", 0), 0u) << asked[0];
    EXPECT_EQ(asked[1], "folder " + folder());
}

// Delete mode: on and off untouched deletes and posts nothing; a mark taken back
// deletes nothing but still tells the player; three marks title the button "删除(3)".
TEST_F(History, DeleteModeDeletesOnlyWhatIsMarked) {
    threeFiles();
    auto& page = history();
    PostCount posted(REFRESHHISTORYPLAYLISTNOTIFICATION);
    click(*page.deleteBtn);
    EXPECT_TRUE(page.isDisplayDelete);
    EXPECT_FALSE(page.deleteCancleBtn->isHidden());
    EXPECT_EQ(page.deleteBtn->frame().x, 130);
    EXPECT_FALSE(row(page, 0)->deleteBtn->isHidden());
    click(*page.deleteBtn);
    EXPECT_FALSE(page.isDisplayDelete);
    EXPECT_EQ(page.deleteBtn->frame().x, 23);
    EXPECT_EQ(list()->playListArray().size(), 3u);
    EXPECT_EQ(posted.count, 0);

    click(*page.deleteBtn);
    click(*row(page, 1)->deleteBtn);
    EXPECT_EQ(page.deleteBtn->label()->stringValue(), "删除(1)");
    click(*row(page, 1)->deleteBtn);
    EXPECT_EQ(page.deleteBtn->label()->stringValue(), "删除");
    click(*page.deleteBtn);
    EXPECT_EQ(list()->playListArray().size(), 3u);
    EXPECT_EQ(posted.count, 1);

    click(*page.deleteBtn);
    for (long r : {0L, 1L, 2L}) click(*row(page, r)->deleteBtn);
    EXPECT_EQ(page.deleteBtn->label()->stringValue(), "删除(3)");
    EXPECT_EQ(row(page, 2)->deleteBtn->image().pixels(), Image::named("select_true.png").pixels());
    // The cancel button leaves without deleting.
    click(*page.deleteCancleBtn);
    EXPECT_FALSE(page.isDisplayDelete);
    EXPECT_EQ(list()->playListArray().size(), 3u);
    EXPECT_EQ(row(page, 2)->deleteBtn->state(), 0);
}

// Select all then delete: the play list is empty, the page shows the empty view and
// hides the bar; the player's table follows by itself.
TEST_F(History, SelectAllAndDeleteEmptiesTheListAndThePlayerFollows) {
    const auto paths = threeFiles();
    open(paths[0]);
    const std::size_t players = fakes.size();
    auto& page = history();
    ASSERT_EQ(table().datasource.size(), 3u);
    click(*page.deleteBtn);
    click(*page.deleteSelectAllBtn);
    EXPECT_EQ(page.deleteSelectAllBtn->state(), 1);
    EXPECT_EQ(page.deleteBtn->label()->stringValue(), "删除(3)");
    click(*page.deleteBtn);
    settle();
    EXPECT_TRUE(list()->playListArray().empty());
    EXPECT_FALSE(page.noHistoryVIew->isHidden());
    EXPECT_TRUE(page.toolBar->isHidden());
    EXPECT_TRUE(table().datasource.empty());
    EXPECT_FALSE(c().playDeleteBtn->isEnabled());
    EXPECT_EQ(fakes.size(), players);
    EXPECT_FALSE(fake().stopped());
}

// A player notification ends delete mode without deleting; a tab click in delete mode
// does not reload the rows.
TEST_F(History, ThePlayerEndsDeleteModeAndATabClickInDeleteModeDoesNotReload) {
    const auto paths = threeFiles();
    auto& page = history();
    PostCount posted(REFRESHHISTORYPLAYLISTNOTIFICATION);
    click(*page.deleteBtn);
    click(*row(page, 0)->deleteBtn);
    // A tab click while in delete mode: the rows are not filled again.
    list()->addPlayList(folder() + "/late.mp4", folder(), "late.mp4", "", "", "", "", "", "");
    ZelHistoryTableViewCell* first = row(page, 0);
    first->nameLabel->setStringValue("untouched");
    history();
    EXPECT_EQ(first->nameLabel->stringValue(), "untouched");
    EXPECT_TRUE(page.isDisplayDelete);

    platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION2);
    EXPECT_FALSE(page.isDisplayDelete);
    EXPECT_TRUE(page.deleteCancleBtn->isHidden());
    EXPECT_EQ(page.deleteSelectAllBtn->state(), 0);
    EXPECT_EQ(list()->playListArray().size(), 4u);
    EXPECT_EQ(posted.count, 1); // a mark had been clicked
    ASSERT_EQ(page.tableView->numberOfRows(), 4);
    EXPECT_EQ(row(page, 0)->nameLabel->stringValue(), "late.mp4");
    EXPECT_TRUE(row(page, 0)->deleteBtn->isHidden());
}

// Rows drawn while delete mode is on show the mark of what will be deleted.
TEST_F(History, RowsShowTheMarksOfWhatWillBeDeleted) {
    threeFiles();
    auto& page = history();
    click(*page.deleteBtn);
    click(*row(page, 1)->deleteBtn);
    page.tableView->reloadData();
    EXPECT_EQ(row(page, 0)->deleteBtn->state(), 0);
    EXPECT_EQ(row(page, 1)->deleteBtn->state(), 1);
    click(*page.deleteBtn);
    ASSERT_EQ(list()->playListArray().size(), 2u);
    for (const auto& e : list()->playListArray()) EXPECT_NE(e.file_name, "two.mp4");
}

// The page with three rows (one expired, one streamed, one on disk under the pointer)
// against its golden.
TEST_F(History, ThePageMatchesItsGolden) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    list()->addPlayList(folder() + "/removed.mkv", folder(), "removed.mkv", "", "", "734003200", "", "", "");
    addTaskEntry(folder() + "/streamed%20clip.mp4", "http://127.0.0.1:9909/play?x", "1500000000", "AB");
    const std::string here = makeFile("on disk.mp4");
    list()->addPlayList(here, folder(), "on%20disk.mp4", "", "", "2500", "", "", "");
    corbelle::ZelPlayHistoryManager::shareInstance()->addPlayHistory(here, folder(), "on disk.mp4", "", "3723000");
    history();
    moveTo(mainWindow(), {400, 300});
    settle();
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/playlist/golden/page.png"));
}
