// The wait dialog on the application with its real engine (AppFixture::launch), its
// replies from the engine's metadata: a three-file torrent seeded by aria2c on
// 127.0.0.2 that an opentracker names, asked for by magnet link and by a link to its
// .torrent served by nginx; and a magnet nobody seeds. The task creation entry opens
// the dialog and runs it modally, and its hand-over opens the new-task panel with the
// entity the dialog handed over; the framework's calls are recorded on their way to the
// real task manager; creation reports reach the statistics stand-in.
#include "AppFixture.hpp"
#include "TorrentSwarm.hpp"

#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTableView.hpp"
#include "Corbelle/remote/KXReport.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "support/LoopbackServer.hpp"
#include "support/OpenTracker.hpp"
#include "support/TempDir.hpp"

#include "ui/Application.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace brivano;
using namespace platform::ui;
using TaskPtr = std::shared_ptr<ZelTaskEntity>;

namespace {

// A three-file torrent seeded by aria2c on 127.0.0.2, listed by the tracker.
brivano_test::TorrentSwarm trio() {
    return brivano_test::TorrentSwarm("trio", {{"one.mkv", 70000}, {"two.txt", 30000}, {"three.srt", 20000}});
}

// The files' names without the torrent's folder.
std::vector<std::string> baseNamesOf(const FileList& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        const std::string name = f->file_name().value_or("?");
        out.push_back(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1));
    }
    return out;
}
// In the torrent's order (its files sorted by name).
const std::vector<std::string> kTrio = {"one.mkv", "three.srt", "two.txt"};

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

class EngineWait : public brivano_test::AppFixture {
protected:
    struct Sent {
        std::string kind;
        double afterOpen;
    };
    std::vector<Sent> sent;
    std::chrono::steady_clock::time_point opened;
    std::vector<TaskPtr> handedOver;

    // The real framework, each call recorded first.
    ZelSeedFramework recording() {
        ZelSeedFramework real = AppDelegate::standardSeedFramework();
        ZelSeedFramework f = real;
        f.addSeedTask = [this, real](const TaskPtr& t, ZelSeedFramework::Completion c) {
            sent.push_back({"seed", seconds()});
            real.addSeedTask(t, std::move(c));
        };
        f.addLocalBtTask = [this, real](const TaskPtr& t, ZelSeedFramework::Completion c) {
            sent.push_back({"local", seconds()});
            real.addLocalBtTask(t, std::move(c));
        };
        return f;
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    }
    // The task creation entry opens the wait dialog for the entity (the framework's
    // calls recorded) and runs it modally until it is done; `during` runs with the
    // dialog once its run has begun. The entity the dialog handed over is the open
    // panel's (none when no panel opened); shownName is what the dialog showed first.
    std::string shownName;
    // The dialogs report to the shared reporter, as the shell's entry does.
    ZelCreateTaskCommon entry{recording(), AppDelegate::standardTaskHandOver(),
                              []() -> corbelle::KXReport& { return corbelle::KXReport::shareInstance(); }};
    ZelCreateTaskPanel* runDialog(TaskPtr entity, std::function<void(ZelCreateTaskAlert&)> during = {}) {
        platform::mainQueue().async([this, during] {
            ZelCreateTaskAlert* dialog = entry.taskAlert();
            if (!dialog) return;
            shownName = dialog->nameLabel()->stringValue();
            if (during) during(*dialog);
        });
        opened = std::chrono::steady_clock::now(); // the line starts with the dialog
        entry.createTaskAlert(std::move(entity));
        ZelCreateTaskPanel* panel = entry.taskPanel();
        if (panel) handedOver.push_back(panel->taskEntity());
        return panel;
    }
};

TEST_F(EngineWait, MagnetGetsItsThreeFilesAndTheTableListsThem) {
    auto swarm = trio();
    ASSERT_TRUE(swarm.listed()) << swarm.tracker.log() << "\n" << swarm.seeder->log();
    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    ZelDownloadTaskManager::sharedInstance().listenNetwork(true);
    support::TempDir folder;

    auto entity = std::make_shared<ZelTaskEntity>();
    entity->setType(std::string("magnet"));
    entity->setName(std::string("trio"));
    entity->setInfoHash(swarm.torrent->infoHashHex());
    entity->setCacheurl(swarm.magnet());
    entity->setReferurl(entity->cacheurl());
    entity->setSave_Path(folder.path());
    ZelCreateTaskPanel* panel = runDialog(entity);

    ASSERT_EQ(handedOver.size(), 1u) << swarm.seeder->log();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].kind, "seed");
    EXPECT_GE(sent[0].afterOpen, 1.0);
    EXPECT_LT(sent[0].afterOpen, 1.5);
    EXPECT_EQ(baseNamesOf(handedOver[0]->seed_list()),
              kTrio);
    EXPECT_TRUE(statisticsTargets("/Tiko/addtask").empty());

    // The new-task panel's file-choice table lists them under its header.
    ASSERT_NE(panel, nullptr);
    ZelFolderTableView* table = panel->folderList();
    ASSERT_EQ(table->tableView()->numberOfRows(), 3);
    ASSERT_NE(table->tableView()->headerView(), nullptr);
    EXPECT_GT(table->tableView()->rectOfRow(0).y + table->scrollView()->frame().y, -1);
    for (long r = 0; r < 3; ++r) {
        auto* type = dynamic_cast<ZelFolderTaskCellView*>(table->tableView()->viewAt(r, 1));
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->titleLabel()->stringValue(), (std::vector<std::string>{"mkv", "srt", "txt"})[std::size_t(r)]);
    }
    EXPECT_EQ(baseNamesOf(table->selecedFileArray), std::vector<std::string>{"one.mkv"});
}

TEST_F(EngineWait, TorrentLinkIsFetchedIntoDocumentsAndAddedAsALocalTorrent) {
    auto swarm = trio();
    support::TempDir www;
    std::filesystem::copy_file(swarm.torrent->torrentPath(), www.path() + "/trio.torrent");
    std::filesystem::permissions(www.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(www.path() + "/trio.torrent", std::filesystem::perms(0644));
    support::NginxServer nginx(www.path(), "location = /redirect.torrent { return 302 file:///etc/hostname; }");
    launch();

    auto entity = std::make_shared<ZelTaskEntity>();
    const std::string link = nginx.url("/trio.torrent");
    entity->setReferurl(link);
    entity->setName(std::string());
    entity->setRtype(std::string("media"));
    runDialog(entity);

    ASSERT_EQ(handedOver.size(), 1u) << nginx.errorLog();
    const std::string expected = std::string(getenv("HOME")) + "/Documents/" + ZelCreateTaskAlert::torrentFileName(link);
    EXPECT_TRUE(std::filesystem::is_regular_file(expected));
    EXPECT_EQ(std::filesystem::file_size(expected), std::filesystem::file_size(swarm.torrent->torrentPath()));
    EXPECT_EQ(handedOver[0]->type(), std::optional<std::string>("local_bt"));
    EXPECT_EQ(handedOver[0]->cacheurl(), std::optional<std::string>(expected));
    EXPECT_EQ(lower(handedOver[0]->infoHash().value_or("")), lower(swarm.torrent->infoHashHex()));
    EXPECT_EQ(baseNamesOf(handedOver[0]->seed_list()),
              kTrio);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].kind, "local");
    // The name label showed the link (the entity had no name).
    EXPECT_EQ(shownName, link);

    // Links that give no torrent file within the engine's limit over http: no file in
    // Documents (not even a partial one), the entity "local_bt" without a file, no task.
    const std::string tooBig = www.path() + "/big.torrent";
    {
        std::ofstream out(tooBig, std::ios::binary);
        out << std::string(ZelCreateTaskAlert::kTorrentFileLimit + 1, 'd');
    }
    std::filesystem::permissions(tooBig, std::filesystem::perms(0644));
    const std::string badLinks[] = {
        nginx.url("/none.torrent"),                                  // 404
        nginx.url("/big.torrent"),                                   // over the limit
        nginx.url("/redirect.torrent"),                              // redirected to a file: URL
        "ftp://127.0.0.1:" + std::to_string(nginx.port()) + "/trio.torrent", // not http
    };
    for (const std::string& bad : badLinks) {
        SCOPED_TRACE(bad);
        auto failed = std::make_shared<ZelTaskEntity>();
        failed->setReferurl(bad);
        failed->setName(std::string());
        auto g = std::make_unique<ZelCreateTaskAlert>(Rect{0, 0, 451, 137}, WindowStyleTitled | WindowStyleClosable,
                                                      recording());
        g->setTaskEntity(failed);
        const std::size_t before = sent.size();
        g->downloadLocalBtTask();
        ASSERT_TRUE(runUntil([&] { return failed->type() == std::optional<std::string>("local_bt"); }, 60s));
        EXPECT_FALSE(failed->cacheurl().has_value());
        EXPECT_FALSE(g->btLocalPath.has_value());
        EXPECT_EQ(sent.size(), before);
    }
    // Documents holds the one torrent fetched above and nothing else.
    std::vector<std::string> documents;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(getenv("HOME")) + "/Documents"))
        if (entry.is_regular_file() && entry.path().filename().string().find("torrent") != std::string::npos)
            documents.push_back(entry.path().filename().string());
    EXPECT_EQ(documents, std::vector<std::string>{ZelCreateTaskAlert::torrentFileName(link)});
}

TEST_F(EngineWait, NoSeederFailsAtSeventeenSecondsAndClosingReportsOnce) {
    support::OpenTracker tracker;
    launch();
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    auto entity = std::make_shared<ZelTaskEntity>();
    entity->setType(std::string("magnet"));
    entity->setName(std::string("nobody"));
    entity->setInfoHash(hash);
    entity->setCacheurl(brivano_test::TorrentSwarm::magnetOf(hash, tracker.announceUrl()));
    entity->setSave_Path(std::string(getenv("HOME")) + "/Downloads");
    std::optional<double> failedAt;
    std::vector<std::string> reportsAtFailure;
    platform::Timer watch;
    runDialog(entity, [&](ZelCreateTaskAlert& dialog) {
        // Watches for the failure row, then closes it with its close box, as the user
        // does (the entry's window delegate ends the run).
        watch = platform::mainQueue().repeat(100ms, [&] {
            if (failedAt || dialog.retryButton()->isHidden()) return;
            failedAt = seconds();
            reportsAtFailure = statisticsTargets("/Tiko/addtask");
            dialog.performClose();
        });
    });
    watch.cancel();
    ASSERT_TRUE(failedAt.has_value());
    EXPECT_GE(*failedAt, 17.0);
    EXPECT_LT(*failedAt, 19.0);
    EXPECT_TRUE(reportsAtFailure.empty());
    EXPECT_TRUE(handedOver.empty());
    ASSERT_TRUE(runUntil([&] { return !statisticsTargets("/Tiko/addtask").empty(); }, 60s));
    const auto reports = statisticsTargets("/Tiko/addtask");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("result=1"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("ih=" + hash), std::string::npos) << reports[0];
}
