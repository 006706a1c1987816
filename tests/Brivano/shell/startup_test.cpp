// The application's start-up and shut-down with the engine in process, seen from
// outside: the start-up reports at the statistics stand-in, the not-reachable
// notification, an unfinished task of the previous run (the download task driver,
// killed mid-download) stopped or resumed by MENU_PREFERENCE_DOWNLOAD_INFO, the main
// window's close under MENU_PREFERENCE_EXIT_INFO 1 (hidden, the engine and the download
// go on, a second brivano brings the windows back) and 0 (the engine released, the run
// released once), and "退出" and SIGTERM (one shut-down, the queue order written at once).
// Every case launches the engine once, in a process of its own (see AppFixture.hpp).
#include "AppFixture.hpp"
#include "EngineTasks.hpp"

#include "Brivano/classes/main/ZelPanels.hpp"

#include "ui/Application.hpp"
#include "ui/Menu.hpp"

#include "DownloadSerivce/ZelDownloadService.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "base/NotificationCenter.hpp"

#include "served_files_fixture.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"
#include "support/ZelDownloadTaskManager_peer.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using brivano_test::AppFixture;
using brivano_test::LaunchOptions;
using brivano_test::dialogHttpTask;
using brivano_test::storedOrder;
using platform::ui::Application;
using platform::ui::Menu;

namespace {

namespace fs = std::filesystem;

// Notification names posted on the default centre while it lives, each with whether
// the main window was shown at that moment.
class PostedNames {
public:
    explicit PostedNames(std::vector<const char*> names) {
        for (const char* name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) {
                    AppDelegate* app = AppDelegate::shared();
                    const bool shown = app && app->mainWindowController && app->mainWindowController->window()->isVisible();
                    posts.push_back({n.name, shown});
                }));
    }
    ~PostedNames() {
        for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    struct Post {
        std::string name;
        bool mainWindowShown;
        bool operator==(const Post& o) const { return name == o.name && mainWindowShown == o.mainWindowShown; }
    };
    std::vector<Post> posts;

private:
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

void PrintTo(const PostedNames::Post& p, std::ostream* os) { *os << p.name << (p.mainWindowShown ? " (shown)" : ""); }

// The path of a request target ("/Tiko/boot" of "/Tiko/boot?cl=...").
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The task of this info-hash in the application's lists, or null.
TaskPtr taskWithHash(const std::string& hash) {
    for (const auto& task : ZelTaskManager::sharedInstance().allTasks())
        if (task->infoHash().value_or("") == hash) return task;
    return nullptr;
}

// The engine's own answer about one task (its record's state, speed), asked through
// the framework's service as the progress query does; none while the engine does not
// list the task.
std::optional<std::pair<std::int32_t, std::int32_t>> engineState(const std::string& hash) {
    struct Answer {
        std::mutex mutex;
        bool done = false;
        std::optional<std::pair<std::int32_t, std::int32_t>> state;
    };
    auto answer = std::make_shared<Answer>();
    ZelQueryTask item;
    item.infohash = hash;
    ZelDownloadService::sharedInstance().queryTask({item}, [answer, hash](ZelDownloadService::Replies replies) {
        std::lock_guard lock(answer->mutex);
        for (const auto& r : replies)
            if (r && r->hashId().value_or("") == hash) answer->state = std::make_pair(r->task_status(), r->download_speed());
        answer->done = true;
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        {
            std::lock_guard lock(answer->mutex);
            if (answer->done || std::chrono::steady_clock::now() > end) return answer->state;
        }
        platform::mainQueue().runFor(10ms);
    }
}

int destroyLines(const std::string& output) {
    int n = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("kxkernel destroy uses", 0) == 0) ++n;
    return n;
}

} // namespace

using StartUp = AppFixture;

// The reachability host per case: loopback is reachable; a broadcast address has no
// unicast route, so the watch finds it unreachable without any traffic.
class StartUpReachability : public AppFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StartUpReachability, ReportsInstallThenLaunchAndPostsNotReachableOnceAfterTheMainWindowOnlyWhenDown) {
    const bool reachable = GetParam();
    PostedNames posted({NETWORKMANAGER_STASTUS_NOTREACHABLE, NETWORKMANAGER_STASTUS_REACHABLE});
    LaunchOptions options;
    options.webSiteHost = reachable ? "127.0.0.1" : "255.255.255.255";
    launch(options);
    if (reachable)
        EXPECT_TRUE(posted.posts.empty());
    else
        EXPECT_EQ(posted.posts, (std::vector<PostedNames::Post>{{NETWORKMANAGER_STASTUS_NOTREACHABLE, true}}));

    // A fresh installation: the install report, then the start report, in that order.
    ASSERT_TRUE(runUntil([&] { return statisticsTargets().size() >= 2; }, 60s)) << statistics().requests().size();
    const auto targets = statisticsTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(pathOf(targets[0]), "/Tiko/install");
    EXPECT_EQ(pathOf(targets[1]), "/Tiko/boot");
    EXPECT_NE(targets[1].find("btype=0"), std::string::npos) << targets[1];
    EXPECT_NE(targets[1].find("result=0"), std::string::npos) << targets[1];
    EXPECT_TRUE(runUntil([] { return helloAnswers(); }, 60s));
}

INSTANTIATE_TEST_SUITE_P(Hosts, StartUpReachability, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Reachable" : "Unreachable"; });

// An unfinished "http" task of the previous run: the driver downloads it from a
// throttled nginx in this HOME and is killed half-way. MENU_PREFERENCE_DOWNLOAD_INFO 1
// resumes it (a partial request, the source's bytes at the end); 2 leaves it stopped,
// in the lists, the database and the engine alike.
class PreviousRunTask : public AppFixture, public ::testing::WithParamInterface<int> {};

TEST_P(PreviousRunTask, DownloadInfoOneResumesItAnythingElseLeavesItStopped) {
    const int downloadInfo = GetParam();
    served_files_test::ServedFiles files({{"movie.bin", std::size_t(4) << 20}}, "sendfile off; limit_rate 512k;", true);
    const std::string url = files.url("movie.bin");
    const std::string hash = served_files_test::httpTaskHash(url);
    {
        const std::string log = files.dir().file("previous.out");
        support::ChildProcess previous({DOWNLOAD_TASK_DRIVER, files.save(), url}, log);
        const std::regex midway("progress " + hash + " state=1 progress=([0-9]+)");
        bool underWay = false;
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!underWay && previous.running() && std::chrono::steady_clock::now() < end) {
            std::istringstream in(served_files_test::readAll(log));
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (std::regex_search(line, m, midway) && std::stoi(m[1]) >= 50 && std::stoi(m[1]) < 700) underWay = true;
            }
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(underWay) << served_files_test::readAll(log);
        ASSERT_EQ(::kill(previous.pid(), SIGKILL), 0);
        previous.stop();
    }

    LaunchOptions options;
    options.defaults[MENU_PREFERENCE_DOWNLOAD_INFO] = platform::JsonValue(downloadInfo);
    launch(options);
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    ASSERT_TRUE(runUntil([&] { return taskWithHash(hash) != nullptr; }, 60s)) << "the task was not loaded";
    const TaskPtr task = taskWithHash(hash);
    if (downloadInfo == 1) {
        ASSERT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
            << "state " << task->downloadState() << " progress " << task->downloadProgress();
        std::string saved;
        for (const auto& e : fs::recursive_directory_iterator(files.save()))
            if (e.is_regular_file() && e.file_size() == files.sources()[0].size())
                saved = served_files_test::readAll(e.path().string());
        EXPECT_EQ(served_files_test::sha1Hex(saved), served_files_test::sha1Hex(files.sources()[0]));
        // Resumed from where the previous run got to, not started over.
        EXPECT_TRUE(std::regex_search(served_files_test::readAll(files.accessLog()),
                                      std::regex("GET /movie\\.bin HTTP/1\\.1\" 206 ")))
            << served_files_test::readAll(files.accessLog());
    } else {
        dispatch_get_task_queue().sync([] {}); // the load and its stop commands are done
        settle();
        EXPECT_EQ(task->downloadState(), DownloadTaskStatePaused);
        EXPECT_TRUE(manager.taskManager()->downloadingTasks().empty());
        // The engine lists the task (once its own loader has read the record) as stopped.
        std::optional<std::pair<std::int32_t, std::int32_t>> engine;
        ASSERT_TRUE(runUntil([&] { return (engine = engineState(hash)).has_value(); }, 60s)) << "the engine lost the task";
        EXPECT_NE(engine->first, 1281) << "running in the engine";
        EXPECT_NE(engine->first, 1283) << "running in the engine";
        EXPECT_EQ(engine->second, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(DownloadInfo, PreviousRunTask, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Value" + std::to_string(info.param); });

TEST_F(StartUp, ClosingUnderExitInfo1HidesEveryWindowTheDownloadGoesOnAndASecondBrivanoBringsThemBack) {
    served_files_test::ServedFiles files({{"movie.bin", std::size_t(3) << 20}}, "sendfile off; limit_rate 512k;");
    launch();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const TaskPtr task = dialogHttpTask(files.url("movie.bin"), files.save());
    manager.addTask(task);
    Menu::mainMenu()->itemWithTitle("Brivano")->submenu()->itemWithTitle("关于Brivano")->perform();
    platform::ui::Window* about = nullptr;
    for (platform::ui::Window* w : mainWindow().childWindows())
        if (dynamic_cast<ZelAboutAppPanel*>(w)) about = w;
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(runUntil([&] { return task->downloadProgress() > 0; })) << "state " << task->downloadState();

    auto* closeBtn = view(mainWindow(), "closeBtn");
    ASSERT_NE(closeBtn, nullptr);
    click(*closeBtn);
    const int progressAtClose = task->downloadProgress();
    EXPECT_TRUE(Application::isHidden());
    EXPECT_FALSE(Application::isTerminating());
    EXPECT_FALSE(mainWindow().isVisible());
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(helloAnswers());
    ASSERT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
        << "progress " << task->downloadProgress() << " since " << progressAtClose;
    EXPECT_LT(progressAtClose, 1000);

    // A second brivano hands nothing over: the windows come back, the main window key.
    std::atomic<bool> secondDone{false};
    int secondExit = -1;
    std::string secondOutput;
    std::thread second([&] {
        secondOutput = support::runCommand(std::string(BRIVANO_PROGRAM) + " 2>&1", &secondExit);
        secondDone = true;
    });
    const bool back = runUntil([&] { return secondDone.load() && !Application::isHidden(); }, 120s);
    second.join();
    ASSERT_TRUE(back) << secondOutput;
    EXPECT_EQ(secondExit, 0) << secondOutput;
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(mainWindow().isKeyWindow() || about->isKeyWindow());
}

TEST_F(StartUp, ClosingUnderExitInfo0ReleasesTheEngineOnceAndTerminates) {
    LaunchOptions options;
    options.defaults[MENU_PREFERENCE_EXIT_INFO] = platform::JsonValue(0);
    launch(options);
    ASSERT_TRUE(runUntil([] { return helloAnswers(); }, 60s));
    auto* closeBtn = view(mainWindow(), "closeBtn");
    ASSERT_NE(closeBtn, nullptr);
    ::testing::internal::CaptureStdout();
    click(*closeBtn);
    std::fflush(stdout);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Application::isTerminating());
    EXPECT_EQ(destroyLines(output), 1) << output;
    EXPECT_FALSE(helloAnswers());
}

// "退出" and SIGTERM (through the stop-signal thread, as brivano takes it), each followed
// by the other way: one shut-down, which writes the queue order of a move made just
// before, while the delayed write of that order is still to come.
class Quitting : public AppFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(Quitting, RunsTheShutDownOnceAndWritesTheQueueOrderAtOnce) {
    const bool bySignal = GetParam();
    served_files_test::ServedFiles files({{"a.bin", std::size_t(2) << 20}, {"b.bin", std::size_t(2) << 20}},
                                         "sendfile off; limit_rate 256k;");
    launch();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const TaskPtr a = dialogHttpTask(files.url("a.bin"), files.save());
    const TaskPtr b = dialogHttpTask(files.url("b.bin"), files.save());
    manager.addTask(a);
    manager.addTask(b); // the newer one on top
    const std::string ha = *a->infoHash(), hb = *b->infoHash();
    const std::map<std::string, std::int64_t> added{{hb, 0}, {ha, 1}};
    ASSERT_TRUE(runUntil([&] { return storedOrder() == added; }, 60s));

    bool moved = false;
    manager.goTop(a, [&] { moved = true; });
    ASSERT_TRUE(runUntil([&] { return moved; }, 30s));
    ASSERT_TRUE(ZelDownloadTaskManager_peer::isUpdating(manager)) << "the delayed order write is still to come";
    ::testing::internal::CaptureStdout();
    auto& quitItem = *Menu::mainMenu()->itemWithTitle("Brivano")->submenu()->itemWithTitle("退出");
    if (bySignal) {
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(runUntil([] { return Application::isTerminating(); }, 60s));
        quitItem.perform();
    } else {
        quitItem.perform();
        // What the stop-signal thread queues for a signal after "退出".
        Application::terminate();
    }
    settle();
    std::fflush(stdout);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Application::isTerminating());
    EXPECT_EQ(destroyLines(output), 1) << output;
    EXPECT_EQ(storedOrder(), (std::map<std::string, std::int64_t>{{ha, 0}, {hb, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, Quitting, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sigterm" : "QuitItem"; });
