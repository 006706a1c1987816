// The download task manager with the engine in-process as the application runs it, and
// with a dransel-host child in the engine's place (the proxy's entry table pointed at
// its port): an "http" task from a throttled nginx on loopback goes through addTask, is
// reported about each second and finishes with the source's bytes and a finished row.
// A two-file mktorrent torrent as "local_bt" gets the engine's info-hash (transmission-
// show's), its seed list, and one chosen file through set-files and the start.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"

#include "bridge_fixture.hpp"
#include "proxy_fixture.hpp"

#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha1Hex(std::string const& bytes) {
    Poco::SHA1Engine sha;
    sha.update(bytes);
    return Poco::DigestEngine::digestToHex(sha.digest());
}

std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Downloads one throttled "http" task through the manager against whatever engine the
// proxy reaches, and checks what the application sees.
void downloadHttpTaskToTheEnd() {
    support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::string const www = dir.path() + "/www";
    std::string const save = dir.path() + "/save";
    fs::create_directories(www);
    fs::create_directories(save);
    ::chmod(www.c_str(), 0755);
    std::string source(3 << 20, '\0');
    std::mt19937 random(20261214);
    for (auto& c : source) c = static_cast<char>(random());
    {
        std::ofstream out(www + "/movie.bin", std::ios::binary);
        out.write(source.data(), static_cast<std::streamsize>(source.size()));
    }
    ::chmod((www + "/movie.bin").c_str(), 0644);
    support::NginxServer nginx(www, "sendfile off; limit_rate 1m;");
    std::string const url = nginx.url("/movie.bin");

    corbelle::KXDataBase store(dir.file("kestrel.sqlite"));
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
        std::string hash = sha1Hex(url);
        for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        task->setInfoHash(hash);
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
        std::optional<std::int64_t> status, progress;
        store.queryDownloadTaskTable([&](corbelle::ResultSet& rows) {
            while (rows.next()) {
                status = rows.int64("DLD_STATUS");
                progress = rows.int64("DLD_PROGRESS");
            }
        });
        EXPECT_EQ(status, 4);
        EXPECT_EQ(progress, 1000);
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

// The torrent's data reaches the engine only through the download manager's peers
// (not part of this build), so the task is followed up to its start: the hash, the seed
// list and the chosen file as the engine took them.
TEST(ZelDownloadTaskManagerEngine, LocalTorrentGetsTheEngineHashAndItsChosenFile) {
    bridge_test::BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    bridge_test::RecordingRunner runner;   // no replies queued: the engine answers each command
    support::TestTorrent::Options made;
    made.name = "pair";
    made.pieceLengthExponent = 18;
    made.files = {{"a.bin", 300000}, {"b.bin", 500000}};
    support::TestTorrent torrent(made);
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
    EXPECT_EQ(task->downloadState(), DownloadTaskStateDownloading) << "the engine took set-files and the start";
    // The engine reports the task with the chosen file under way.
    std::optional<FileList> files;
    manager.queryTaskFileId(task->infoHash().value_or(""), [&](FileList f) { files = std::move(f); });
    ASSERT_TRUE(files);
    bool listed = false;
    for (auto const& file : *files) listed = listed || file->file_name().value_or("").find("b.bin") != std::string::npos;
    EXPECT_TRUE(listed);
    manager.release_kernel();
}

}  // namespace
