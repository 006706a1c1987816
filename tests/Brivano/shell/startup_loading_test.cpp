// The application's start with saved tasks while the engine is slow to answer: the
// engine's answers go through the task manager tests' scripted engine, whose answer to
// the start-up's full query is kept back. The main window shows and the main thread
// goes on serving events (a click that switches screens and writes the queue order, a
// block on the main queue) while the load waits; once the engine answers, the list is
// complete: every saved task in its saved order, the first three sent to the engine
// after the query, the others waiting. The case launches the engine once, in a process
// of its own (see AppFixture.hpp).
#include "AppFixture.hpp"
#include "EngineTasks.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "base/MainQueue.hpp"

#include "task_manager_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using brivano_test::AppFixture;
using brivano_test::storedOrder;

namespace {

constexpr int kSavedTasks = 8;

std::map<std::string, std::int64_t> listedOrder() {
    std::map<std::string, std::int64_t> out;
    for (const auto& task : ZelTaskManager::sharedInstance().allTasks()) out[task->infoHash().value_or("")] = task->sid();
    return out;
}

// Releases the engine's kept-back answers when the main thread has not shown, within a
// generous bound from the start-up's full query on (the proxy itself gives up on an
// answer after a minute), that it serves events: a start-up that waits for the engine
// then ends instead of hanging, and the test fails.
class Watchdog {
public:
    explicit Watchdog(task_test::ScriptedEngine& engine)
        : engine_(engine), thread_([this] {
              std::unique_lock lock(mutex_);
              // Until the full query arrives (the test ends the wait when it never does).
              while (!served_ && engine_.of(2).empty()) changed_.wait_for(lock, 20ms);
              if (!changed_.wait_for(lock, 45s, [this] { return served_; })) {
                  stalled_ = true;
                  lock.unlock();
                  engine_.releaseHeld();
              }
          }) {}
    ~Watchdog() {
        served();
        join();
    }
    // The main thread served its events while the answer was kept back.
    void served() {
        std::lock_guard lock(mutex_);
        served_ = true;
        changed_.notify_all();
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool stalled() {
        std::lock_guard lock(mutex_);
        return stalled_;
    }

private:
    task_test::ScriptedEngine& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool served_ = false;
    bool stalled_ = false;
    std::thread thread_;
};

} // namespace

class SlowEngineStart : public AppFixture {
protected:
    // Lives until after the fixture's shut-down: every command of this run goes to it.
    task_test::ScriptedEngine engine;
};

TEST_F(SlowEngineStart, TheWindowServesEventsWhileTheListWaitsForTheEngineThenTheListIsComplete) {
    // Tasks of a previous run, paused, in the store of this HOME; the engine knows them.
    std::vector<std::string> savedHashes;
    {
        corbelle::KXDataBase store(databasePath());
        ZelTaskManager previous(store);
        previous.loadAllTasks();
        for (int n = 0; n < kSavedTasks; ++n) {
            auto task = task_test::makeTask(n);
            task->setDownloadState(DownloadTaskStatePaused);
            previous.saveTask(task);
            engine.setProgress(task_test::hashOf(n), task_test::entry(task_test::hashOf(n), 0));
        }
        for (const auto& task : previous.allTasks()) savedHashes.push_back(*task->infoHash());
        store.closeDatabase();
    }
    ASSERT_EQ(storedOrder().size(), std::size_t(kSavedTasks));

    engine.holdReplies({2}); // the start-up's full query is answered only later
    Watchdog watchdog(engine);
    launch();
    ASSERT_TRUE(runUntil([&] { return !engine.of(2).empty(); }, 120s)) << "the start-up never asked the engine";
    EXPECT_TRUE(mainWindow().isVisible());

    // While the answer is kept back: a switch to the download list writes the queue
    // order at once, and main-queue work runs.
    auto& screen = *mainWindow().mainViewController;
    ASSERT_TRUE(ZelTaskManager::sharedInstance().moveTask(ZelTaskManager::sharedInstance().allTasks().at(0), 1));
    const auto moved = listedOrder();
    click(*screen.downLoadBtn);
    bool ran = false;
    platform::mainQueue().async([&] { ran = true; });
    ASSERT_TRUE(runUntil([&] { return ran; }, 60s));
    watchdog.served();
    watchdog.join();
    EXPECT_FALSE(watchdog.stalled()) << "the main thread waited for the engine's answer";
    EXPECT_EQ(storedOrder(), moved);
    auto* downloads = dynamic_cast<brivano::ZelDownLoadViewController*>(screen.downloadVC.get());
    ASSERT_NE(downloads, nullptr);
    EXPECT_EQ(screen.currntViewController, downloads);

    // The engine answers: the load goes on in the order it always has (the full query,
    // then the first three tasks sent), and the list shows every task in its order.
    engine.releaseHeld();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    ASSERT_TRUE(runUntil([&] { return manager.taskManager() && manager.taskManager()->downloadingTasks().size() == 3; }, 120s));
    dispatch_get_task_queue().sync([] {});
    settle();
    const auto all = ZelTaskManager::sharedInstance().allTasks();
    ASSERT_EQ(all.size(), std::size_t(kSavedTasks));
    ASSERT_EQ(downloads->numberOfRowsInTableView(), kSavedTasks);
    EXPECT_EQ(downloads->tableView->numberOfRows(), kSavedTasks);
    std::vector<std::string> shown;
    for (long i = 0; i < kSavedTasks; ++i) {
        const TaskPtr task = downloads->taskAt(i);
        ASSERT_TRUE(task) << i;
        EXPECT_EQ(task, all[std::size_t(i)]) << i;
        EXPECT_EQ(task->sid(), i);
        shown.push_back(*task->infoHash());
    }
    std::vector<std::string> expected = savedHashes;
    std::swap(expected[0], expected[1]); // the move made while the list loaded
    EXPECT_EQ(shown, expected);
    // Three in the downloading places (their state follows the machine's network), the
    // others waiting.
    EXPECT_EQ(manager.taskManager()->downloadingTasks().size(), 3u);
    int waiting = 0;
    for (const auto& task : all) waiting += task->downloadState() == DownloadTaskStateWaiting;
    EXPECT_EQ(waiting, kSavedTasks - 3);

    std::vector<int> kinds;
    for (const auto& command : engine.commands())
        if (command.cmd == 1 || command.cmd == 2) kinds.push_back(command.cmd);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 4), (std::vector<int>{2, 1, 1, 1}));
}
