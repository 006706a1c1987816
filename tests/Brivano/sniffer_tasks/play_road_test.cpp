// The road a new user takes, on the application exactly as it starts: its real start-up
// with the engine in process, nothing told to the engine by the test, in a private
// network namespace whose default route makes the network reachable. A keyword typed on
// the search home and its suggestion chosen; the result page on the web search's page,
// which leads to a site the sniffer panel sniffs; its magnet row through the wait
// dialog and the new-task panel ("立即下载"); the download list's row of the new task
// and its play button: the player (libmpv without output) draws its first frame while
// the task still downloads; the row then reaches 100 % and the file holds the seeder's
// bytes. The peers: a clip seeded by aria2c on 127.0.0.2, held to a low rate, named by
// an opentracker on loopback; nginx serving the clip's .torrent as the torrent cache's
// copy.
#include "EngineScreenFixture.hpp"
#include "EngineTasks.hpp"
#include "RoadSteps.hpp"
#include "TorrentSwarm.hpp"

#include "Brivano/classes/UI/Download/ZelDownLoadInformBtn.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The clip's size is about 13 KiB a second; the seeder sends 16 KiB a second, so the
// download takes about 50 s (room for a slow player start on a loaded machine), while
// the first frame needs the first pieces only.
constexpr int kClipSeconds = 60;
constexpr std::uint64_t kSeederRate = 16 * 1024;

} // namespace

class UserRoad : public brivano_test::RoadSteps<brivano_test::EngineScreenFixture> {};

TEST_F(UserRoad, AKeywordBecomesADownloadThatPlaysWhileItRunsAndFinishes) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(std::string(support::kLoopbackAndDummySetup) +
                                                     " && ip route add default via 192.0.2.254 dev " +
                                                     support::kDummyInterface);

    const std::string clip = makeClip("source.mp4", kClipSeconds, "-movflags +faststart");
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    brivano_test::SeededClip seeded(clip, "road.mp4", kSeederRate);
    ASSERT_TRUE(waitListed(seeded)) << "the tracker never listed the seeder";

    // nginx with the .torrent (its workers read only world-readable folders).
    support::TempDir web;
    const std::string www = web.path() + "/www";
    fs::create_directories(www);
    ::chmod(web.path().c_str(), 0755);
    ::chmod(www.c_str(), 0755);
    fs::copy_file(seeded.torrent->torrentPath(), www + "/road.torrent");
    ::chmod((www + "/road.torrent").c_str(), 0644);
    support::NginxServer nginx(www);

    corbelle::test::SearchStandIn search;
    const std::string hash = seeded.torrent->infoHashHex();
    const std::string magnet = brivano_test::TorrentSwarm::magnetOf(hash, seeded.tracker.announceUrl());
    brivano_test::scriptSearch(search, "地球", {{"road", "magnet", magnet, hash, nginx.url("/road.torrent")}});
    Pages pages;
    launch(roadOptions(search, pages));
    installObservedPlayers();

    // The keyword, its suggestion, the result page, the sniffed site's magnet row, the
    // wait dialog with the metadata, the new-task panel's "立即下载".
    brivano::ZelSearchResultViewController* page =
        searchToSniffedRows(mainScreen(), QStringLiteral("di"), "地球", pages, 1);
    ASSERT_NE(page, nullptr);
    click(*pageRow(*page->snifferViewController(), 0)->downloadImg());
    ASSERT_TRUE(runUntil([&] { return entry.taskPanel() != nullptr; }, 120s)) << seeded.seeder->log();
    const TaskPtr task = startFromThePanel(*page->view(), seeded.seeder->log());
    ASSERT_NE(task, nullptr);

    // The download list shows the task's row; it downloads.
    click(*mainScreen().downLoadBtn);
    ASSERT_EQ(mainScreen().currntViewController, static_cast<platform::ui::ViewController*>(&list()));
    ASSERT_TRUE(runUntil([&] { return rowOf(task) != nullptr; }, 60s));
    ASSERT_TRUE(runUntil([&] { return task->downloadProgress() > 0; }, 120s))
        << "the task never downloaded: state " << task->downloadState() << "\n" << seeded.seeder->log();
    ASSERT_LT(task->downloadProgress(), 1000) << "the seeder's rate leaves no time to play while it downloads";

    // The row's play button: the player's first frame comes while the task downloads.
    click(*rowOf(task)->playBtn());
    ASSERT_TRUE(runUntil([&] { return !players.empty(); }, 60s)) << "no player";
    auto& player = *players.back();
    EXPECT_EQ(player.path.rfind("http://127.0.0.1:", 0), 0u) << player.path;
    ASSERT_TRUE(runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }, 120s))
        << "no frame";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure << " playing " << player.path;
    const int progressAtFirstFrame = task->downloadProgress();
    RecordProperty("progress_at_first_frame", progressAtFirstFrame);
    std::printf("first frame at %d/1000 of the download\n", progressAtFirstFrame);
    EXPECT_LT(progressAtFirstFrame, 1000) << "the first frame came only once the download had finished";
    EXPECT_NE(task->downloadState(), DownloadTaskStateFinished);
    app().playerWindow->close();
    settle();

    // The row reaches 100 %; the file is the seeder's.
    ASSERT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }, 300s))
        << task->downloadState() << " " << task->downloadProgress() << "\n" << seeded.seeder->log();
    ASSERT_TRUE(runUntil([&] { return rowOf(task) && rowOf(task)->downloadInfBtn()->isHidden(); }, 60s))
        << "the row kept its progress";
    EXPECT_EQ(task->downloadProgress(), 1000);
    const auto files = brivano_test::filesBelow(task->save_Path().value_or("/nonexistent"));
    ASSERT_EQ(files.count("road.mp4"), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(served_files_test::fileSha1Hex(files.at("road.mp4")), served_files_test::fileSha1Hex(clip));
}
