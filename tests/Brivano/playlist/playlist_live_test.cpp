// The play list and the watch history with the engine, the libmpv player (no sound,
// video drawn in software) on generated clips in a folder with a space, the statistics
// stand-in and a recording "xdg-open" first on PATH: three clips opened with the open
// command, one then removed from disk; the history with the positions the database
// file holds (read with sqlite3); playing from the history, opening a folder, deleting
// two entries in delete mode.
#include "PlayListSupport.hpp"
#include "support/SqliteRead.hpp"
#include "support/platform_ui_peer.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/Download/ZelOpenfileBtn.hpp"

#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

struct PlayListLiveFixture : brivano_test::PlayerScreenFixture {
    std::string openerLog;
    std::string oldPath;

    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        // The recording opener: its arguments, one a line, in a log of its own.
        const std::string bin = folder() + "/bin";
        std::filesystem::create_directories(bin);
        openerLog = folder() + "/opened.log";
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + openerLog +
                                                "'; done\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        launch();
        installObservedPlayers();
    }
    void TearDown() override {
        PlayerScreenFixture::TearDown();
        if (!oldPath.empty()) ::setenv("PATH", oldPath.c_str(), 1);
    }
    ZelPlayerViewController& c() { return *app().playerWindow->playerViewController; }
    // Opens `path` with the application's open command, as "文件" > "打开" does.
    void openWithTheOpenCommand(const std::string& path) {
        app().openDocument();
        OpenPanel* panel = app().openPanel();
        ASSERT_TRUE(panel);
        const auto at = std::filesystem::path(path);
        platform_ui_peer::dialog(*panel)->setDirectory(QString::fromStdString(at.parent_path().string()));
        platform_ui_peer::dialog(*panel)->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(
            QString::fromStdString(at.filename().string()));
        static_cast<QDialog*>(platform_ui_peer::dialog(*panel))->accept();
    }
    // Waits until the newest player has played past `ms`.
    void waitPlayedPast(double ms) {
        auto& player = *players.back();
        ASSERT_TRUE(runUntil([&] { return player.currentPlayPosition() > ms || player.failed > 0; })) << "not playing";
        ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
    }
    // The rows of a table of the database file, as sqlite3 prints them.
    static std::vector<std::string> storeRows(const std::string& query) {
        std::vector<std::string> rows;
        std::istringstream out(support::sqliteRead(databasePath(), query));
        for (std::string line; std::getline(out, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            rows.push_back(line);
        }
        return rows;
    }
    std::string opened() const {
        std::ifstream in(openerLog);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};
using PlayListLive = PlayListLiveFixture;

// Notes that the widget it watches was shown (made not hidden), as that happens: a
// state the screen shows only for a while (a hint that hides itself after a delay) is
// seen even when a loaded machine handles the click later than the delay.
struct ShownOnce : QObject {
    bool shown = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent) shown = true;
        return false;
    }
};

} // namespace

TEST_F(PlayListLive, ThreeClipsInTheListAndTheHistoryOneRemoved) {
    const std::string dir = folder() + "/My Clips";
    std::filesystem::create_directories(dir);
    std::vector<std::string> clips, urls;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
        clips.push_back(makeClip(std::string("My Clips/") + name, 30));
        ASSERT_FALSE(clips.back().empty());
        urls.push_back(RecentDocuments::fileURL(clips.back()));
    }
    for (const auto& clip : clips) {
        openWithTheOpenCommand(clip);
        ASSERT_TRUE(app().playerWindow);
        waitPlayedPast(1500);
    }
    ASSERT_EQ(players.size(), 3u);
    auto list = corbelle::ZelPlayListManager::shareInstance();
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    list->waitForStoreWrites();
    history->waitForStoreWrites();
    EXPECT_EQ(storeRows("SELECT FULL_PATH FROM PlayList"), urls);

    // The second clip goes from the disk; the list shows it at its next rebuild.
    std::filesystem::remove(clips[1]);
    auto& table = *c().playListTableView;
    table.reload();
    Window& player = *app().playerWindow;
    c().leftBarHiddenBtnClicked();
    ASSERT_TRUE(runUntil([&] { return c().playListViewConstraints->constant == -12; }));
    auto row = [&](long r) { return dynamic_cast<ZelPlatListTableCell*>(table.viewAt(r, 0, true)); };
    EXPECT_EQ(row(1)->titleLabel->textColor(), brivano::rgbColor(113, 113, 113));
    EXPECT_FALSE(row(1)->shixiaoLabel->isHidden());
    EXPECT_EQ(row(1)->shixiaoLabel->stringValue(), "失效");
    // The blue mark (half a second) and the toast (3 s) hide by themselves: what the
    // row and the player showed is noted as it is shown.
    ShownOnce blueShown, toastShown;
    row(1)->shixiaoLabelBlue->installEventFilter(&blueShown);
    c().subtitleErrorView->installEventFilter(&toastShown);
    click(player, centreOf(*row(1)));
    EXPECT_TRUE(runUntil([&] { return blueShown.shown; })) << "the clicked row showed no blue mark";
    EXPECT_EQ(c().subtitleErrorView->stringValue(), "文件不存在，无法播放");
    EXPECT_TRUE(runUntil([&] { return toastShown.shown; })) << "the player showed no toast";
    EXPECT_EQ(players.size(), 3u);
    EXPECT_TRUE(runUntil([&] { return row(1)->shixiaoLabelBlue->isHidden(); }));

    // The first clip plays again, from where it was left.
    const double leftAt = std::stod(positionsInStore(urls[0]));
    EXPECT_GT(leftAt, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
    click(player, centreOf(*row(0)));
    ASSERT_EQ(players.size(), 4u);
    EXPECT_EQ(players.back()->path, "file://" + clips[0]);
    EXPECT_EQ(players.back()->initPos, leftAt);
    waitPlayedPast(leftAt + 500);

    // The watch history: newest first, with the stored positions.
    auto& screen = *mainWindow().mainViewController;
    mainWindow().makeKeyAndOrderFront();
    screen.historyBtnClick();
    auto& page = *dynamic_cast<ZelHistoryViewController*>(screen.historyVC.get());
    history->waitForStoreWrites();
    ASSERT_EQ(page.tableView->numberOfRows(), 3);
    auto line = [&](long r) { return dynamic_cast<ZelHistoryTableViewCell*>(page.tableView->viewAt(r, 0, true)); };
    for (long r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const std::string& url = urls[std::size_t(2 - r)];
        EXPECT_EQ(line(r)->data->full_path, url);
        EXPECT_EQ(line(r)->timeLabel->stringValue(), ZelHistoryTableViewCell::positionText(positionsInStore(url)));
        EXPECT_NE(line(r)->timeLabel->stringValue(), "00:00:00");
    }
    EXPECT_FALSE(line(1)->enableLabel->isHidden());

    // "播放" of the third clip resumes it at its stored position; no task, no report.
    const double thirdAt = std::stod(positionsInStore(urls[2]));
    click(*line(0)->playBtn);
    ASSERT_EQ(players.size(), 5u);
    EXPECT_EQ(players.back()->path, "file://" + clips[2]);
    EXPECT_EQ(players.back()->initPos, thirdAt);
    waitPlayedPast(thirdAt + 500);

    // "打开文件夹" hands the opener the plain folder path, as one argument.
    mainWindow().makeKeyAndOrderFront();
    moveTo(mainWindow(), centreOf(*line(0)));
    ASSERT_FALSE(line(0)->openFilePathBtn->isHidden());
    click(*line(0)->openFilePathBtn);
    EXPECT_TRUE(runUntil([&] { return !opened().empty(); }, 60s));
    EXPECT_EQ(opened(), dir + "\n");
    EXPECT_TRUE(statisticsTargets("/Tiko/taskopen").empty());

    // Delete mode: the first two clips marked and deleted; the player's list follows.
    click(*page.deleteBtn);
    click(*line(1)->deleteBtn);
    click(*line(2)->deleteBtn);
    EXPECT_EQ(page.deleteBtn->label()->stringValue(), "删除(2)");
    click(*page.deleteBtn);
    list->waitForStoreWrites();
    EXPECT_EQ(storeRows("SELECT FULL_PATH FROM PlayList"), std::vector<std::string>{urls[2]});
    EXPECT_TRUE(runUntil([&] { return table.datasource.size() == 1; }));
    EXPECT_EQ(table.datasource[0]->full_path, urls[2]);
    EXPECT_EQ(page.tableView->numberOfRows(), 1);
}
