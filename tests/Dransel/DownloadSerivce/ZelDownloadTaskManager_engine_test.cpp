// The download task manager with the engine in-process as the application runs it: an
// "http" task from a throttled nginx on loopback goes through addTask, is reported
// about each second and finishes with the source's bytes and a finished row.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"

#include "bridge_fixture.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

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

TEST(ZelDownloadTaskManagerEngine, HttpTaskDownloadsToTheEnd) {
    bridge_test::BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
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

}  // namespace
