// The download task manager with the engine in-process as the application runs it, and
// with a dransel-host child in the engine's place (the proxy's entry table pointed at
// its port): an "http" task from a throttled nginx on loopback goes through addTask, is
// reported about each second and finishes with the source's bytes and a finished row.
// A two-file mktorrent torrent as "local_bt" gets the engine's info-hash (transmission-
// show's), its seed list, and one chosen file through set-files and the start; the
// engine's own download manager then fetches that file from real peers on loopback (an
// opentracker with the hash whitelisted, an aria2c seeder on 127.0.0.2 announcing there,
// tracker peers on 127.0.0.0/8 allowed by the "deployment" setting) and the task
// finishes with the chosen file's bytes.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"

#include "bridge_fixture.hpp"
#include "proxy_fixture.hpp"
#include "served_files_fixture.hpp"

#include "libvelmora/bt_tracker/http_tracker_connection.hpp"
#include "support/downloader_scheduler_peer.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "support/BtSeeders.hpp"
#include "support/OpenTracker.hpp"
#include "support/ProgramHome.hpp"
#include "support/TempDir.hpp"
#include "support/ZelDownloadTaskManager_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using served_files_test::readAll;
using served_files_test::sha1Hex;

// The task table's row (the last one) holds the finished state and full progress.
void expectOneFinishedRow(corbelle::KXDataBase& store) {
    std::optional<std::int64_t> status, progress;
    store.queryDownloadTaskTable([&](corbelle::ResultSet& rows) {
        while (rows.next()) {
            status = rows.int64("DLD_STATUS");
            progress = rows.int64("DLD_PROGRESS");
        }
    });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(progress, 1000);
}

// Deletes the finished task with its files, as the user's delete does, before the case
// ends: the engine's record of it goes from the program's HOME, so the next case's engine
// start (same HOME) does not load it and make its save folder again after this case
// removed that folder.
void deleteTaskAndFiles(ZelDownloadTaskManager& manager, TaskPtr const& task) {
    manager.deleteTask(task, true, {});
    ZelDownloadTaskManager_peer::taskQueue(manager).sync([] {});
}

// Downloads one throttled "http" task through the manager against whatever engine the
// proxy reaches, and checks what the application sees.
void downloadHttpTaskToTheEnd() {
    served_files_test::ServedFiles served({{"movie.bin", std::size_t(3) << 20}}, "sendfile off; limit_rate 1m;");
    std::string const& source = served.sources().front();
    std::string const& save = served.save();
    std::string const url = served.url("movie.bin");

    corbelle::KXDataBase store(served.dir().file("kestrel.sqlite"));
    ZelTaskManager lists(store);
    std::atomic<int> added{0}, refreshed{0};
    auto& center = platform::NotificationCenter::defaultCenter();
    auto const t1 = center.addObserver(AddTasksNotification, [&](platform::Notification const&) { ++added; });
    auto const t2 = center.addObserver(RefreshUINotification, [&](platform::Notification const&) { ++refreshed; });
    {
        ZelDownloadTaskManager::Options options;
        options.lists = &lists;
        options.listenNetwork = false;
        ZelDownloadTaskManager manager(std::move(options));
        manager.loadAllTaskStartDownload(true);
        auto task = std::make_shared<ZelTaskEntity>();
        task->setInfoHash(served_files_test::httpTaskHash(url));
        task->setType("http");
        task->setName("movie.bin");
        task->setCacheurl(url);
        task->setSave_Path(save);
        task->setSize(static_cast<std::int64_t>(source.size()));
        manager.addTask(task);
        auto const deadline = std::chrono::steady_clock::now() + 90s;
        while (task->downloadState() != DownloadTaskStateFinished && std::chrono::steady_clock::now() < deadline)
            platform::mainQueue().runFor(100ms);
        // the rows are written after the state changes
        ZelDownloadTaskManager_peer::taskQueue(manager).sync([] {});
        platform::mainQueue().runUntilIdle();
        ASSERT_EQ(task->downloadState(), DownloadTaskStateFinished) << "progress " << task->downloadProgress();
        EXPECT_GE(added.load(), 1);
        EXPECT_GE(refreshed.load(), 2) << "reported while it ran";
        expectOneFinishedRow(store);
        std::string got;
        for (auto const& e : fs::recursive_directory_iterator(save))
            if (e.is_regular_file() && e.file_size() == source.size()) got = readAll(e.path().string());
        EXPECT_EQ(sha1Hex(got), sha1Hex(source));
        deleteTaskAndFiles(manager, task);
        manager.release_kernel();
    }
    center.removeObserver(t1);
    center.removeObserver(t2);
}

TEST(ZelDownloadTaskManagerEngine, HttpTaskDownloadsToTheEnd) {
    bridge_test::BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    downloadHttpTaskToTheEnd();
}

TEST(ZelDownloadTaskManagerEngine, HttpTaskDownloadsToTheEndThroughDranselHost) {
    bridge_test::BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    proxy_test::proxy_guard proxyGuard;
    // The child under this process's HOME reads the key table this process made first,
    // so it accepts the proxy's tokens.
    ASSERT_FALSE(libvelmora::proxy::get_token(libvelmora::web_server::service_word()).empty());
    proxy_test::host_child host(proxy_test::program_home());
    ASSERT_NE(host.start(), 0) << host.output();
    proxy_test::scoped_entries engine(host.port());
    downloadHttpTaskToTheEnd();
    EXPECT_EQ(engine.starts.load(), 1) << "the manager started the engine through the entry table";
}

}  // namespace

namespace {

// The info-hash transmission-show reads from a torrent file (lower case), or "".
std::string transmissionShowHash(std::string const& torrent) {
    std::string out;
    if (FILE* pipe = ::popen(("transmission-show '" + torrent + "' 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    std::smatch m;
    return std::regex_search(out, m, std::regex("Hash: ([0-9a-f]{40})")) ? m[1].str() : std::string();
}

// "deployment.allow_loopback_peers" = "1" for the engine in this process (as the
// milestone host's kxkernel.ini sets it: the tracker lists the seeder as 127.0.0.2),
// the earlier value put back at the end; the download scheduler's kept copy is
// forgotten both times so it reads the store again. Declare it before the BridgeGuard:
// the engine stops before the value goes back.
class LoopbackPeersAllowed {
public:
    LoopbackPeersAllowed() {
        support::programHome();   // the settings store binds to the program's HOME
        auto& store = libvelmora::logger::profile::profile_instance();
        if (store.hasProperty(key)) previous_ = store.getString(key);
        store.setString(key, "1");
        libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();
    }
    ~LoopbackPeersAllowed() {
        auto& store = libvelmora::logger::profile::profile_instance();
        if (previous_)
            store.setString(key, *previous_);
        else
            store.remove(key);
        libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();
    }
    LoopbackPeersAllowed(LoopbackPeersAllowed const&) = delete;
    LoopbackPeersAllowed& operator=(LoopbackPeersAllowed const&) = delete;

private:
    static constexpr char const* key = "deployment.allow_loopback_peers";
    std::optional<std::string> previous_;
};

// The peers of an announce reply (compact form) as "address:port" texts.
std::vector<std::string> trackerPeers(std::string const& reply) {
    std::vector<std::string> out;
    boost::system::error_code ec;
    auto const parsed = libvelmora::bt::parse_tracker_response(reply.data(), static_cast<int>(reply.size()), ec, 0,
                                                               libvelmora::utility::sha1_hash());
    if (ec) return out;
    for (auto const& peer : parsed.compact_peers)
        out.push_back(std::to_string(peer.ip[0]) + "." + std::to_string(peer.ip[1]) + "." + std::to_string(peer.ip[2]) +
                      "." + std::to_string(peer.ip[3]) + ":" + std::to_string(peer.port));
    return out;
}

// Prints the peers' logs when the test has failed by the time it goes.
class PeerLogsOnFailure {
public:
    PeerLogsOnFailure(support::OpenTracker const& tracker, support::Aria2Seeder const& seeder)
        : tracker_(tracker), seeder_(seeder) {}
    ~PeerLogsOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        std::cerr << "---- opentracker log ----\n" << tracker_.log() << "\n---- aria2c seeder log ----\n"
                  << seeder_.log() << "\n";
    }
    PeerLogsOnFailure(PeerLogsOnFailure const&) = delete;
    PeerLogsOnFailure& operator=(PeerLogsOnFailure const&) = delete;

private:
    support::OpenTracker const& tracker_;
    support::Aria2Seeder const& seeder_;
};

// The file of that name under a folder (searched through), or "".
std::string findFile(std::string const& folder, std::string const& name) {
    for (auto const& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() == name) return e.path().string();
    return {};
}

// A two-file torrent through the manager as the application adds it: the engine's hash,
// the seed list, one file chosen, set-files and the start, then the engine's download
// manager fetches that file from the aria2c seeder the tracker names until the task is
// finished with the file's bytes.
TEST(ZelDownloadTaskManagerEngine, LocalTorrentGetsTheEngineHashAndItsChosenFile) {
    support::OpenTracker tracker;
    support::TestTorrent::Options made;
    made.name = "pair";
    made.pieceLengthExponent = 18;
    made.files = {{"a.bin", 300000}, {"b.bin", 500000}};
    made.announceUrl = tracker.announceUrl();
    support::TestTorrent torrent(made);
    tracker.allow(torrent.infoHashHex());
    support::Aria2Seeder seeder(torrent, "127.0.0.2", {tracker.announceUrl(), 2});
    PeerLogsOnFailure logs(tracker, seeder);
    // The engine learns its peers from the tracker when the task starts: wait until the
    // tracker lists the seeder (a probe announce from another peer id, leaving at once).
    std::string const seederPeer = seeder.address() + ":" + std::to_string(seeder.port());
    std::string const probe = "&peer_id=-PY0001-000000000051&port=9&uploaded=0&downloaded=0&left=1&compact=1&numwant=50";
    auto seederListed = [&] {
        auto const peers = trackerPeers(tracker.rawAnnounce(torrent.infoHashHex(), probe));
        tracker.rawAnnounce(torrent.infoHashHex(), probe + "&event=stopped");
        return std::find(peers.begin(), peers.end(), seederPeer) != peers.end();
    };
    auto const announced = std::chrono::steady_clock::now() + 30s;
    bool listed = seederListed();
    while (!listed && std::chrono::steady_clock::now() < announced) {
        std::this_thread::sleep_for(200ms);
        listed = seederListed();
    }
    ASSERT_TRUE(listed) << "the tracker never listed the seeder " << seederPeer;

    LoopbackPeersAllowed loopbackPeers;
    bridge_test::BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    bridge_test::RecordingRunner runner;   // no replies queued: the engine answers each command
    std::string const expected = transmissionShowHash(torrent.torrentPath());
    ASSERT_EQ(expected.size(), 40u) << "transmission-show gave no hash";
    support::TempDir dir;
    std::string const save = dir.path() + "/save";
    fs::create_directories(save);

    corbelle::KXDataBase store(dir.file("kestrel.sqlite"));
    ZelTaskManager lists(store);
    ZelDownloadTaskManager::Options options;
    options.lists = &lists;
    options.listenNetwork = false;
    ZelDownloadTaskManager manager(std::move(options));
    manager.loadAllTaskStartDownload(true);
    // The network is up, as the reachability listener reports it at the application's
    // start (network type 1): torrent tasks announce to trackers only then.
    manager.listenNetwork(true);
    auto task = std::make_shared<ZelTaskEntity>();
    task->setType("local_bt");
    task->setName("pair");
    task->setCacheurl(torrent.torrentPath());
    task->setSave_Path(save);
    std::optional<TaskPtr> seeded;
    manager.addLocalBtTask(task, [&](TaskPtr t) { seeded = t; });
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (!seeded && std::chrono::steady_clock::now() < deadline) platform::mainQueue().runFor(100ms);
    ASSERT_TRUE(seeded && *seeded) << "the seed query ended";
    std::string hash = task->infoHash().value_or("");
    for (auto& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hash, expected);
    auto const seeds = task->seed_list();
    ASSERT_EQ(seeds.size(), 2u);
    std::shared_ptr<ZelTaskFileResp> chosen;
    for (auto const& file : seeds)
        if (file->file_name().value_or("").find("b.bin") != std::string::npos) chosen = file;
    ASSERT_TRUE(chosen) << "no b.bin among the seed list";

    task->setFile_list({chosen});
    manager.addTask(task);
    auto const started = std::chrono::steady_clock::now() + 30s;
    auto setFilesSent = [&] {
        for (auto const& command : runner.commands()) {
            std::string const text = bridge_test::canonicalJson(command);
            if (text.find("\"key_id\":8") != std::string::npos && text.find("b.bin") != std::string::npos &&
                text.find("a.bin") == std::string::npos)
                return true;
        }
        return false;
    };
    while (!(setFilesSent() && task->downloadState() == DownloadTaskStateDownloading &&
             ZelDownloadTaskManager_peer::isQueryTimerRunning(manager)) &&
           std::chrono::steady_clock::now() < started)
        platform::mainQueue().runFor(100ms);
    ZelDownloadTaskManager_peer::taskQueue(manager).sync([] {});
    EXPECT_TRUE(setFilesSent()) << "set-files with the chosen file alone";
    ASSERT_EQ(task->downloadState(), DownloadTaskStateDownloading) << "the engine took set-files and the start";
    // The engine reports the task with the chosen file under way.
    std::optional<FileList> files;
    manager.queryTaskFileId(task->infoHash().value_or(""), [&](FileList f) { files = std::move(f); });
    ASSERT_TRUE(files);
    bool fileListed = false;
    for (auto const& file : *files)
        fileListed = fileListed || file->file_name().value_or("").find("b.bin") != std::string::npos;
    EXPECT_TRUE(fileListed);

    // The seeder's pieces arrive; the progress tick carries the task to its end.
    auto const finished = std::chrono::steady_clock::now() + 120s;
    while (task->downloadState() != DownloadTaskStateFinished && std::chrono::steady_clock::now() < finished)
        platform::mainQueue().runFor(100ms);
    ZelDownloadTaskManager_peer::taskQueue(manager).sync([] {});   // the rows follow the states
    platform::mainQueue().runUntilIdle();
    ASSERT_EQ(task->downloadState(), DownloadTaskStateFinished) << "progress " << task->downloadProgress();
    EXPECT_EQ(task->downloadProgress(), 1000);
    EXPECT_TRUE(ZelTaskManager::isContainTaskEntity(task, lists.downloadFinishedTasks()));
    EXPECT_FALSE(ZelTaskManager::isContainTaskEntity(task, lists.downloadingTasks()));
    expectOneFinishedRow(store);
    std::string const path = findFile(save, "b.bin");
    ASSERT_FALSE(path.empty()) << "no b.bin under the save folder";
    EXPECT_EQ(sha1Hex(readAll(path)), sha1Hex(torrent.content().substr(300000, 500000)));
    deleteTaskAndFiles(manager, task);
    manager.release_kernel();
}

}  // namespace
