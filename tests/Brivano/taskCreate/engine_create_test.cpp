// Task creation end to end on the application with its real engine
// (AppFixture::launch), through the task creation entry with its real framework,
// hand-over, folder bookmarks and reporter (creation reports reach the statistics
// stand-in):
//  - a magnet of a three-file torrent seeded by aria2c on 127.0.0.2, named by an
//    opentracker: the wait dialog, the tall panel, two files ticked, a folder chosen in
//    the chooser sheet, "立即下载": those two files arrive with the seeder's bytes, the
//    third does not; the task folder is "<chosen>/<name>", and "<name>(1)" for a second
//    torrent of the same name;
//  - an http link on nginx: the short panel with its blue button, and the download;
//  - a full disk: the save folder on a tmpfs the test mounts (root only); the panel's
//    check follows that disk (a warning while it is small), and passes; the disk then
//    shrinks under the download and the engine's disk-full notice opens the disk
//    alert, whose "关闭" ends it.
#include "AppFixture.hpp"
#include "EngineTasks.hpp"
#include "TorrentSwarm.hpp"
#include "support/platform_ui_peer.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDownloadAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTaskCellView.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "support/ScopedMount.hpp"
#include "support/SqliteRead.hpp"
#include "support/TempDir.hpp"

#include "ui/Application.hpp"
#include "ui/Panels.hpp"

#include "base/MainQueue.hpp"
#include "base/StandardFolders.hpp"

#include <QDialog>
#include <QFileDialog>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace brivano;
using namespace platform::ui;
using TaskPtr = std::shared_ptr<ZelTaskEntity>;
namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<std::string, std::size_t>> kTrio = {
    {"one.mkv", 70000}, {"three.srt", 20000}, {"two.txt", 30000}};

TaskPtr magnetTask(const brivano_test::TorrentSwarm& swarm, const std::string& name) {
    auto e = std::make_shared<ZelTaskEntity>();
    e->setType(std::string("magnet"));
    e->setName(name);
    e->setInfoHash(swarm.torrent->infoHashHex());
    e->setCacheurl(swarm.magnet());
    e->setReferurl(swarm.magnet());
    return e;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

using brivano_test::filesBelow;

std::string sha1Of(const std::string& path) { return served_files_test::sha1Hex(served_files_test::readAll(path)); }

bool blue(ZelCreateTaskPanel& p) { return p.downloadButton()->backgroundColor() == rgbColor(0, 153, 255); }

} // namespace

class EngineCreate : public brivano_test::AppFixture {
protected:
    ZelCreateTaskCommon& entry = AppDelegate::taskCreation();

    // Runs the entry's wait dialog for the entity; whether the dialog was the modal
    // window while it ran, and the panel the hand-over opened.
    ZelCreateTaskPanel* waitThenPanel(TaskPtr entity, bool* waitedModally) {
        platform::mainQueue().async([this, waitedModally] {
            *waitedModally = entry.taskAlert() && Application::modalWindow() == entry.taskAlert();
        });
        entry.createTaskAlert(std::move(entity));
        return entry.taskPanel();
    }
    // The user picks `folder` in the panel's folder chooser, shown as a sheet.
    void chooseFolder(ZelCreateTaskPanel& panel, const std::string& folder) {
        click(*panel.openFolder());
        OpenPanel* chooser = panel.folderChooser();
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->isSheet());
        platform_ui_peer::dialog(*chooser)->setDirectory(QString::fromStdString(folder));
        static_cast<QDialog*>(platform_ui_peer::dialog(*chooser))->accept();
        settle();
        ASSERT_EQ(panel.taskEntity()->save_Path(), std::optional<std::string>(folder));
        EXPECT_EQ(panel.popUpbutton()->itemTitles()[0], baseName(folder));
    }
    // The user ticks the row of the file named `name`.
    void tick(ZelCreateTaskPanel& panel, const std::string& name) {
        const FileList& seeds = panel.taskEntity()->seed_list();
        for (std::size_t r = 0; r < seeds.size(); ++r) {
            if (baseName(seeds[r]->file_name().value_or("")) != name) continue;
            auto* cell = dynamic_cast<ZelFolderTaskCellView*>(panel.folderList()->tableView()->viewAt(long(r), 0));
            ASSERT_NE(cell, nullptr);
            click(*cell->selectedButton());
            return;
        }
        FAIL() << "no row of " << name;
    }
    // The BOOKMARK table's paths, read with the sqlite3 program.
    static std::set<std::string> bookmarkedPaths() {
        int code = -1;
        const std::string out =
            support::sqliteRead(databasePath(), "SELECT PATH FROM BOOKMARK;", &code);
        EXPECT_EQ(code, 0) << out;
        std::set<std::string> paths;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) paths.insert(line);
        return paths;
    }
};

TEST_F(EngineCreate, MagnetDownloadsTheTwoTickedFilesIntoTheChosenFolder) {
    // Two torrents of the same name: the second goes to "trio(1)".
    brivano_test::TorrentSwarm first("trio", kTrio, 1);
    brivano_test::TorrentSwarm second("trio", kTrio, 2);
    ASSERT_TRUE(first.listed()) << first.tracker.log() << "\n" << first.seeder->log();
    ASSERT_TRUE(second.listed()) << second.tracker.log() << "\n" << second.seeder->log();
    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    ZelDownloadTaskManager::sharedInstance().listenNetwork(true);
    support::TempDir dir;
    const std::string chosen = dir.path() + "/films";
    fs::create_directories(chosen);
    int completions = 0;
    entry.setReportParams("site", "media", std::string("kw"), [&] { ++completions; });

    const struct {
        const brivano_test::TorrentSwarm* swarm;
        std::string folder;
    } rounds[] = {{&first, chosen + "/trio"}, {&second, chosen + "/trio(1)"}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.folder);
        const TaskPtr task = magnetTask(*round.swarm, "trio");
        bool waitedModally = false;
        ZelCreateTaskPanel* panel = waitThenPanel(task, &waitedModally);
        EXPECT_TRUE(waitedModally);
        ASSERT_NE(panel, nullptr) << round.swarm->seeder->log();
        EXPECT_EQ(panel->contentView()->frame().height, 375);
        EXPECT_EQ(task->seed_list().size(), 3u);

        // The table chose the video file; the user ticks the text file too.
        tick(*panel, "two.txt");
        std::vector<std::string> ticked;
        for (const auto& f : panel->folderList()->selecedFileArray) ticked.push_back(baseName(*f->file_name()));
        EXPECT_EQ(ticked, (std::vector<std::string>{"one.mkv", "two.txt"}));
        chooseFolder(*panel, chosen);
        EXPECT_TRUE(blue(*panel));
        EXPECT_TRUE(panel->diskWarnLabel()->isHidden());

        click(*panel->downloadButton());
        EXPECT_EQ(entry.taskPanel(), nullptr) << "the panel closed";
        EXPECT_EQ(task->save_Path(), std::optional<std::string>(round.folder));
        EXPECT_EQ(task->file_list().size(), 2u);
        ASSERT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
            << "state " << task->downloadState() << "\n" << round.swarm->seeder->log();

        const auto files = filesBelow(round.folder);
        for (const char* name : {"one.mkv", "two.txt"}) {
            ASSERT_EQ(files.count(name), 1u) << name;
            EXPECT_EQ(sha1Of(files.at(name)), sha1Of(round.swarm->seededFile(name))) << name;
        }
        EXPECT_EQ(files.count("three.srt"), 0u) << "the file left unticked";
    }
    EXPECT_EQ(completions, 2);
    EXPECT_NE(sha1Of(filesBelow(rounds[0].folder).at("one.mkv")), sha1Of(filesBelow(rounds[1].folder).at("one.mkv")));

    // One creation report of result 0 per task, and both task folders bookmarked.
    ASSERT_TRUE(runUntil([&] { return statisticsTargets("/Tiko/addtask").size() >= 2; }, 60s));
    settle();
    const auto reports = statisticsTargets("/Tiko/addtask");
    ASSERT_EQ(reports.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(reports[i].find("result=0"), std::string::npos) << reports[i];
        EXPECT_NE(reports[i].find("ih=" + rounds[i].swarm->torrent->infoHashHex()), std::string::npos) << reports[i];
    }
    const auto bookmarks = bookmarkedPaths();
    for (const auto& round : rounds)
        EXPECT_EQ(bookmarks.count(fs::canonical(round.folder).string()), 1u) << round.folder;
}

TEST_F(EngineCreate, HttpLinkGetsTheShortPanelAndDownloads) {
    served_files_test::ServedFiles served({{"setup.bin", std::size_t(256) << 10}}, "");
    launch();
    entry.setReportParams("", "", std::nullopt, nullptr);
    const TaskPtr task = brivano_test::dialogHttpTask(served.url("setup.bin"), "");
    entry.createTaskPanel(task, std::nullopt);
    ZelCreateTaskPanel* panel = entry.taskPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->contentView()->frame().height, 158);
    EXPECT_EQ(panel->folderList()->superview(), nullptr) << "no file table";
    EXPECT_TRUE(blue(*panel));
    EXPECT_EQ(task->save_Path(), std::optional<std::string>(platform::StandardFolders::downloads()));

    click(*panel->downloadButton());
    EXPECT_EQ(entry.taskPanel(), nullptr);
    const std::string folder = platform::StandardFolders::downloads() + "/setup.bin";
    EXPECT_EQ(task->save_Path(), std::optional<std::string>(folder));
    ASSERT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
        << "state " << task->downloadState();
    const auto files = filesBelow(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(served_files_test::sha1Hex(served_files_test::readAll(files.begin()->second)),
              served_files_test::sha1Hex(served.sources()[0]));
    ASSERT_TRUE(runUntil([&] { return !statisticsTargets("/Tiko/addtask").empty(); }, 60s));
    EXPECT_NE(statisticsTargets("/Tiko/addtask")[0].find("result=0"), std::string::npos);
}

TEST_F(EngineCreate, FullDiskUnderTheChosenFolderOpensTheDiskAlert) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    support::TempDir dir;
    const std::string disk = dir.path() + "/disk";
    fs::create_directories(disk);
    auto mount = support::ScopedMount::tmpfs(disk, "64m");
    if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here";
    brivano_test::TorrentSwarm swarm("big", {{"movie.mkv", std::size_t(4) << 20}, {"notes.txt", 1000}});
    ASSERT_TRUE(swarm.listed()) << swarm.tracker.log() << "\n" << swarm.seeder->log();
    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    ZelDownloadTaskManager::sharedInstance().listenNetwork(true);

    // Once the panel's checks have passed and the task folder is made, the disk
    // shrinks under the download before the task reaches the engine.
    const ZelTaskHandOver real = AppDelegate::standardTaskHandOver();
    bool shrunk = false;
    entry.handOver.addTask = [&](const TaskPtr& t) {
        shrunk = mount->resize("256k");
        real.addTask(t);
    };
    const TaskPtr task = magnetTask(swarm, "big");
    bool waitedModally = false;
    ZelCreateTaskPanel* panel = waitThenPanel(task, &waitedModally);
    ASSERT_NE(panel, nullptr) << swarm.seeder->log();
    chooseFolder(*panel, disk);
    EXPECT_TRUE(panel->diskWarnLabel()->isHidden()) << "64 MB free for 4 MB";
    EXPECT_TRUE(blue(*panel));
    // The check measures the chosen folder's disk, not "/": with 1 MB free there the
    // panel warns and a click hands nothing over and makes no folder.
    ASSERT_TRUE(mount->resize("1m"));
    panel->downloadStateChange();
    EXPECT_FALSE(panel->diskWarnLabel()->isHidden());
    EXPECT_FALSE(blue(*panel));
    click(*panel->downloadButton());
    EXPECT_EQ(entry.taskPanel(), panel);
    EXPECT_TRUE(fs::is_empty(disk));
    ASSERT_TRUE(mount->resize("64m"));
    panel->downloadStateChange();
    EXPECT_TRUE(panel->diskWarnLabel()->isHidden());
    EXPECT_TRUE(blue(*panel));

    // The alert runs modally inside the engine's notification: the test reads it and
    // clicks "关闭" from there.
    std::vector<std::string> seen;
    bool closed = false;
    platform::Timer watch = platform::mainQueue().repeat(100ms, [&] {
        auto* alert = dynamic_cast<ZelDownloadAlert*>(app().diskAlert);
        if (!alert || !seen.empty()) return;
        EXPECT_EQ(Application::modalWindow(), alert);
        seen = {alert->title(), alert->closeButton()->attributedTitle().text};
        EXPECT_FALSE(alert->roundView()->isHidden()) << "the disk-full layout";
        alert->closeButton()->performClick();
        closed = app().diskAlert == nullptr;
    });
    click(*panel->downloadButton());
    ASSERT_TRUE(shrunk) << "the tmpfs did not shrink";
    EXPECT_EQ(task->save_Path(), std::optional<std::string>(disk + "/big"));
    ASSERT_TRUE(runUntil([&] { return !seen.empty() && Application::modalDepth() == 0; }))
        << "state " << task->downloadState();
    watch.cancel();
    EXPECT_EQ(seen, (std::vector<std::string>{"提示", "关闭"}));
    EXPECT_TRUE(closed);
    EXPECT_EQ(task->downloadState(), DownloadTaskStateNoDiskSpace);
}
