// The download task manager with the engine in-process as the application runs it, and
// with a dransel-host child in the engine's place (the proxy's entry table pointed at
// its port): an "http" task from a throttled nginx on loopback goes through addTask, is
// reported about each second and finishes with the source's bytes and a finished row.
// A two-file mktorrent torrent as "local_bt" gets the engine's info-hash (transmission-
// show's), its seed list, and one chosen file through set-files and the start; its
// pieces come from a deterministic piece source on the engine's thread pool (standing
// in for the download manager and its peers) and the task finishes with the chosen
// file's bytes.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"

#include "bridge_fixture.hpp"
#include "proxy_fixture.hpp"
#include "served_files_fixture.hpp"

#include "../task/bt_downloader_double.hpp"

#include "libvelmora/engine/engine_steps.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "support/BtSeeders.hpp"
#include "support/PieceFeeder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <cstdio>
#include <regex>
#include <string_view>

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
        manager.taskQueue().sync([] {});   // the rows are written after the state changes
        platform::mainQueue().runUntilIdle();
        ASSERT_EQ(task->downloadState(), DownloadTaskStateFinished) << "progress " << task->downloadProgress();
        EXPECT_GE(added.load(), 1);
        EXPECT_GE(refreshed.load(), 2) << "reported while it ran";
        expectOneFinishedRow(store);
        std::string got;
        for (auto const& e : fs::recursive_directory_iterator(save))
            if (e.is_regular_file() && e.file_size() == source.size()) got = readAll(e.path().string());
        EXPECT_EQ(sha1Hex(got), sha1Hex(source));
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

// The torrent's pieces for the in-process engine. When the engine starts, once its
// download manager has installed its download-task maker, the maker is replaced by the
// recording double (the download manager stays idle for the task) and the piece source
// joins the thread pool in the manager's place. Declare it before the BridgeGuard: the
// engine stops (and leaves the pool) before the source goes.
class EnginePieceSource {
public:
    explicit EnginePieceSource(support::TestTorrent const& torrent)
        : journal_(std::make_shared<bt_test::downloader_journal>()),
          feeder_(torrent.infoHash(), torrent.content(), static_cast<std::uint32_t>(torrent.pieceLength())) {
        previous_ = libvelmora::set_engine_step_observer([this](char const* step) {
            if (std::string_view(step) != "task::init") return;
            auto journal = journal_;
            engineMaker_ = bt_test::dl::set_downloader_maker(
                [journal](std::string const&, int) -> bt_test::dl::downloader_interface_for_task* {
                    return new bt_test::downloader_double(journal);
                });
            libvelmora::thread_pool::instance()->register_obj(&feeder_, libvelmora::thread_priority_normal);
        });
    }
    ~EnginePieceSource() {
        libvelmora::set_engine_step_observer(std::move(previous_));
        if (engineMaker_) bt_test::dl::set_downloader_maker(std::move(engineMaker_));
    }
    EnginePieceSource(EnginePieceSource const&) = delete;
    EnginePieceSource& operator=(EnginePieceSource const&) = delete;

    support::PieceFeeder& feeder() { return feeder_; }

private:
    std::shared_ptr<bt_test::downloader_journal> journal_;
    support::PieceFeeder feeder_;
    libvelmora::engine_step_observer previous_;
    bt_test::dl::downloader_maker engineMaker_;
};

// The file of that name under a folder (searched through), or "".
std::string findFile(std::string const& folder, std::string const& name) {
    for (auto const& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() == name) return e.path().string();
    return {};
}

// A two-file torrent through the manager as the application adds it: the engine's hash,
// the seed list, one file chosen, set-files and the start, then the pieces from the
// piece source until the task is finished with that file's bytes.
TEST(ZelDownloadTaskManagerEngine, LocalTorrentGetsTheEngineHashAndItsChosenFile) {
    support::TestTorrent::Options made;
    made.name = "pair";
    made.pieceLengthExponent = 18;
    made.files = {{"a.bin", 300000}, {"b.bin", 500000}};
    support::TestTorrent torrent(made);
    EnginePieceSource pieces(torrent);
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
             manager.isQueryTimerRunning()) &&
           std::chrono::steady_clock::now() < started)
        platform::mainQueue().runFor(100ms);
    manager.taskQueue().sync([] {});
    EXPECT_TRUE(setFilesSent()) << "set-files with the chosen file alone";
    ASSERT_EQ(task->downloadState(), DownloadTaskStateDownloading) << "the engine took set-files and the start";
    // The engine reports the task with the chosen file under way.
    std::optional<FileList> files;
    manager.queryTaskFileId(task->infoHash().value_or(""), [&](FileList f) { files = std::move(f); });
    ASSERT_TRUE(files);
    bool listed = false;
    for (auto const& file : *files) listed = listed || file->file_name().value_or("").find("b.bin") != std::string::npos;
    EXPECT_TRUE(listed);

    // The pieces arrive; the progress tick carries the task to its end.
    pieces.feeder().start();
    auto const finished = std::chrono::steady_clock::now() + 90s;
    while (task->downloadState() != DownloadTaskStateFinished && std::chrono::steady_clock::now() < finished)
        platform::mainQueue().runFor(100ms);
    manager.taskQueue().sync([] {});   // the rows are written after the state changes
    platform::mainQueue().runUntilIdle();
    ASSERT_EQ(task->downloadState(), DownloadTaskStateFinished)
        << "progress " << task->downloadProgress() << ", pieces verified " << pieces.feeder().verified() << " of "
        << pieces.feeder().pieces();
    EXPECT_EQ(task->downloadProgress(), 1000);
    EXPECT_TRUE(ZelTaskManager::isContainTaskEntity(task, lists.downloadFinishedTasks()));
    EXPECT_FALSE(ZelTaskManager::isContainTaskEntity(task, lists.downloadingTasks()));
    expectOneFinishedRow(store);
    std::string const path = findFile(save, "b.bin");
    ASSERT_FALSE(path.empty()) << "no b.bin under the save folder";
    EXPECT_EQ(sha1Hex(readAll(path)), sha1Hex(torrent.content().substr(300000, 500000)));
    manager.release_kernel();
}

}  // namespace
