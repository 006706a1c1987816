// The download task manager against a scripted engine (the real proxy and message pipe,
// replies by command kind) on a virtual clock: the limit of three, the progress table,
// idle timers, free memory, network loss and return, start-up, seed queries, deletion
// and the delayed order write.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "task_manager_fixture.hpp"

#include "base/MainQueue.hpp"
#include "support/LineRecorder.hpp"
#include "support/ZelDownloadTaskManager_peer.hpp"

#include "support/NetNamespaceChild.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using task_test::entry;
using task_test::Harness;
using task_test::hashOf;
using task_test::makeTask;

std::size_t countOf(std::vector<std::string> const& names, char const* name) {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string(name)));
}

// Adds tasks 1..n (http) whose progress the engine reports as 0.
std::vector<TaskPtr> addTasks(Harness& h, int n, std::string const& type = "http") {
    std::vector<TaskPtr> out;
    for (int i = 1; i <= n; ++i) {
        h.engine.setProgress(hashOf(i), entry(hashOf(i), 0));
        out.push_back(makeTask(i, type));
        h.manager->addTask(out.back());
        h.settle();
    }
    return out;
}

TEST(ZelDownloadTaskManager, ThreeDownloadTheRestWait) {
    Harness h;
    h.start();
    auto const tasks = addTasks(h, 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tasks[i]->downloadState(), 1u) << i;
    for (int i = 3; i < 5; ++i) EXPECT_EQ(tasks[i]->downloadState(), 3u) << i;
    auto adds = h.engine.of(1);
    ASSERT_EQ(adds.size(), 3u) << "nothing is sent for a waiting task";
    EXPECT_EQ(h.row(hashOf(5))->status, 3);
    EXPECT_EQ(h.lists.allTasks().front(), tasks[4]) << "a new task goes to the top";
    EXPECT_GE(countOf(h.notifications(), AddTasksNotification), 5u);

    // Starting a waiting task displaces the one that entered downloading first.
    h.engine.clear();
    h.clearNotifications();
    h.manager->startTask(tasks[4]);
    h.settle();
    EXPECT_EQ(tasks[0]->downloadState(), 3u);
    EXPECT_EQ(tasks[4]->downloadState(), 1u);
    auto const stops = h.engine.of(3, 2);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].infohash, hashOf(1));
    ASSERT_EQ(h.engine.of(1).size(), 1u);
    EXPECT_EQ(h.engine.of(1)[0].infohash, hashOf(5));

    // A running task: nothing sent, nothing posted.
    h.engine.clear();
    h.clearNotifications();
    h.manager->startTask(tasks[4]);
    ZelDownloadTaskManager_peer::settle(*h.manager);
    platform::mainQueue().runUntilIdle();
    for (auto const& c : h.engine.commands()) EXPECT_EQ(c.cmd, 2) << c.text;
    EXPECT_TRUE(h.notifications().empty());
}

TEST(ZelDownloadTaskManager, RefusedAddFailsTheTask) {
    Harness h;
    h.start();
    h.engine.setAddError(hashOf(1), 6);
    h.engine.setAddError(hashOf(2), 1);
    auto const tasks = addTasks(h, 2);
    EXPECT_EQ(tasks[0]->downloadState(), 7u);
    EXPECT_EQ(tasks[0]->errorCodeText(), std::string(kAddTaskFailedText));
    EXPECT_EQ(h.row(hashOf(1))->status, 7);
    EXPECT_EQ(tasks[1]->downloadState(), 1u) << "error 1: the task exists, accepted";
}

// One downloading task ("http" or a "bt" task with two files); each case gives the
// engine's entry for it on the next tick.
TEST(ZelDownloadTaskManager, ProgressTable) {
    struct Case {
        char const* what;
        std::string type;
        std::optional<std::string> entry;   // none: no entry for the task
        bool silent;                        // the query gets no answer
        std::uint64_t state;
        std::int64_t rowStatus, rowProgress;
        std::size_t refresh, disk;
        int addsOrSetFiles;                 // commands sending the task again
    };
    std::vector<std::string> const files = {"a.mkv", "b.srt"};
    std::vector<Case> const cases = {
        {"half", "bt", entry(hashOf(1), 500, 0, files, 20), false, 1, 1, 500, 1, 0, 0},
        {"done", "http", entry(hashOf(1), 1000), false, 4, 4, 1000, 1, 0, 0},
        {"disk full", "http", entry(hashOf(1), 300, 2), false, 5, 5, 0, 1, 1, 0},
        {"other error", "http", entry(hashOf(1), 300, 7), false, 7, 7, 0, 1, 0, 0},
        // The engine holds the task for want of a network: the row says so (not failed),
        // the task is neither stopped nor sent again.
        {"network down", "bt", entry(hashOf(1), 0, 11, files), false, 6, 1, 0, 1, 0, 0},
        {"unknown http", "http", std::nullopt, false, 1, 1, 0, 0, 0, 1},
        {"unknown bt", "bt", std::nullopt, false, 1, 1, 0, 0, 0, 1},
        {"no answer", "http", entry(hashOf(1), 600), true, 1, 1, 0, 0, 0, 0},
    };
    for (auto const& c : cases) {
        Harness h;
        h.start();
        h.engine.setProgress(hashOf(1), entry(hashOf(1), 0, 0, files));
        auto const task = makeTask(1, c.type, files);
        h.manager->addTask(task);
        h.settle();
        ASSERT_EQ(task->downloadState(), 1u) << c.what;
        h.engine.clear();
        h.store.clear();
        h.clearNotifications();
        h.engine.setProgress(hashOf(1), c.entry);
        if (c.silent) h.engine.setSilent({2});
        h.advance(1s);
        h.engine.setSilent({});
        EXPECT_EQ(task->downloadState(), c.state) << c.what;
        auto const row = h.row(hashOf(1));
        ASSERT_TRUE(row) << c.what;
        EXPECT_EQ(row->status, c.rowStatus) << c.what;
        if (c.state != 5 && c.state != 7) {
            EXPECT_EQ(row->progress, c.rowProgress) << c.what;
        }
        auto const names = h.notifications();
        EXPECT_EQ(countOf(names, RefreshUINotification), c.refresh) << c.what;
        EXPECT_EQ(countOf(names, NotEnoughDiskNotification), c.disk) << c.what;
        int resent = static_cast<int>(h.engine.of(1).size() + h.engine.of(3, 8).size());
        EXPECT_EQ(resent, c.addsOrSetFiles) << c.what;
        if (c.state == 5 || c.state == 7) {
            EXPECT_EQ(h.engine.of(3, 2).size(), 1u) << c.what << ": a stop";
            EXPECT_EQ(task->last_error(), c.state == 5 ? 2u : 7u) << c.what << ": the engine's error kept";
        } else {
            EXPECT_EQ(h.engine.of(3, 2).size(), 0u) << c.what << ": no stop";
        }
        if (std::string(c.what) == "half") {
            EXPECT_EQ(h.store.blobWrites(), 1) << "FILE_LIST written when its fields change";
            EXPECT_EQ(task->file_list().size(), 2u);
            h.store.clear();
            h.advance(1s);
            EXPECT_EQ(h.store.blobWrites(), 0) << "same files: FILE_LIST not written again";
        }
    }
}

// A start or pause the engine does not take, by an error reply or no answer (the
// refused exchange of a 400), leaves the task as the engine has it: its state, its
// lists and its row; the row is told (a refresh with commandRefused) and the task goes
// on following the engine's progress. A later command taken ends the notice.
TEST(ZelDownloadTaskManager, ARefusedStartOrPauseLeavesTheTaskAsTheEngineHasIt) {
    struct Case {
        char const* what;
        std::uint64_t from;   // 1 downloading, 2 paused before the command
        std::function<void(Harness&)> refuse;
        std::function<void(Harness&, TaskPtr const&)> ask;
    };
    auto const pause = [](Harness& h, TaskPtr const& t) { h.manager->stopTask(t); };
    auto const pauseAll = [](Harness& h, TaskPtr const& t) { h.manager->stopTasks({t}, [] {}); };
    auto const start = [](Harness& h, TaskPtr const& t) { h.manager->startTask(t); };
    auto const startAll = [](Harness& h, TaskPtr const& t) { h.manager->startTasks({t}, [] {}); };
    auto const silent = [](std::set<int> cmds) { return [cmds](Harness& h) { h.engine.setSilent(cmds); }; };
    auto const error = [](int key) { return [key](Harness& h) { h.engine.setManageError(key, 5); }; };
    std::vector<Case> const cases = {
        {"pause, no answer", 1, silent({3}), pause},
        {"pause, an error reply", 1, error(2), pause},
        {"pause all, no answer", 1, silent({3}), pauseAll},
        {"start, the add not answered", 2, silent({1, 3}), start},
        {"start, the start refused", 2, error(1), start},
        {"start all, no answer", 2, silent({1, 3}), startAll},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.start();
        auto const tasks = addTasks(h, 1);
        auto const& task = tasks[0];
        if (c.from == 2) {
            h.manager->stopTask(task);
            h.settle();
        }
        ASSERT_EQ(task->downloadState(), c.from);
        h.clearNotifications();
        c.refuse(h);
        c.ask(h, task);
        h.settle();
        EXPECT_EQ(task->downloadState(), c.from);
        EXPECT_TRUE(task->commandRefused());
        EXPECT_EQ(h.row(hashOf(1))->status, static_cast<std::int64_t>(c.from));
        EXPECT_EQ(h.lists.pausedTasks().size(), c.from == 2 ? 1u : 0u);
        EXPECT_EQ(h.lists.downloadingTasks().size(), c.from == 1 ? 1u : 0u);
        EXPECT_GE(countOf(h.notifications(), RefreshUINotification), 1u);

        // The engine answers again.
        h.engine.setSilent({});
        h.engine.setManageError(1, 0);
        h.engine.setManageError(2, 0);
        h.engine.setProgress(hashOf(1), entry(hashOf(1), 400));
        h.advance(1s);
        if (c.from == 1) {
            EXPECT_EQ(task->downloadProgress(), 400) << "the progress follows the engine";
            EXPECT_TRUE(task->commandRefused()) << "until a command is taken";
        }
        c.ask(h, task);
        h.settle();
        EXPECT_EQ(task->downloadState(), c.from == 1 ? 2u : 1u);
        EXPECT_FALSE(task->commandRefused());
    }
}

// A tick's file replies onto the task's files by name: each file of the task, in its
// order, takes every reply of its name in the reply's order; files without a reply drop
// out. The sizes tell the replies apart.
TEST(ZelDownloadTaskManager, FileRepliesMapOntoTheTasksFilesByName) {
    using Files = std::vector<std::pair<std::string, int>>;
    struct Case {
        char const* what;
        std::vector<std::string> task;
        Files reply, expected;
    };
    std::vector<Case> const cases = {
        {"in place", {"a", "b"}, {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
        {"reordered", {"a", "b"}, {{"b", 2}, {"a", 1}}, {{"a", 1}, {"b", 2}}},
        {"a name replied twice", {"a", "b"}, {{"a", 1}, {"a", 3}, {"b", 2}}, {{"a", 1}, {"a", 3}, {"b", 2}}},
        {"in place, names repeated", {"a", "a"}, {{"a", 1}, {"a", 3}}, {{"a", 1}, {"a", 3}, {"a", 1}, {"a", 3}}},
        {"in place, one name differs", {"a", "b"}, {{"a", 1}, {"c", 4}}, {{"a", 1}}},
        {"a file without reply", {"a", "b"}, {{"a", 1}}, {{"a", 1}}},
    };
    for (auto const& c : cases) {
        Harness h;
        h.start();
        std::string list;
        for (auto const& [name, size] : c.reply)
            list += (list.empty() ? "" : ",") + std::string(R"({"file_name":")") + name + R"(","file_size":)" +
                    std::to_string(size) + "}";
        h.engine.setProgress(hashOf(1), R"({"infohash":")" + hashOf(1) +
                                            R"(","download_progress":500,"last_error":0,"file_list":[)" + list + "]}");
        auto const task = makeTask(1, "bt", c.task);
        h.manager->addTask(task);
        h.settle();   // the first tick, right after the start
        ASSERT_EQ(task->downloadState(), 1u) << c.what;
        Files got;
        for (auto const& file : task->file_list())
            got.emplace_back(file->file_name().value_or("<none>"), static_cast<int>(file->file_size()));
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Each tick's progress of each downloading task is a line of the diagnostic log's task
// manager module; the terminal (standard error and output) gets none of them.
TEST(ZelDownloadTaskManager, TickProgressGoesToTheDiagnosticLogNotTheTerminal) {
    Harness h;
    h.start();
    addTasks(h, 2);
    h.engine.setProgress(hashOf(1), entry(hashOf(1), 250));
    libvelmora::logger::testing::line_recorder recorder;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    h.advance(1s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("download_progress"), std::string::npos) << err;
    EXPECT_EQ(out.find("download_progress"), std::string::npos) << out;
    EXPECT_TRUE(recorder.has_line(11, "download_progress -- 250|"));
    EXPECT_TRUE(recorder.has_line(11, "download_progress -- 0|"));
}

TEST(ZelDownloadTaskManager, FinishingStartsTheFirstWaitingTaskAndIdleStopsTimers) {
    Harness h;
    h.start();
    auto const tasks = addTasks(h, 4);
    ASSERT_EQ(tasks[3]->downloadState(), 3u);
    h.engine.setProgress(hashOf(1), entry(hashOf(1), 1000));
    h.advance(1s);
    EXPECT_EQ(tasks[0]->downloadState(), 4u);
    EXPECT_EQ(tasks[3]->downloadState(), 1u);
    // The disk-full task does not start the waiting queue.
    for (int i = 2; i <= 4; ++i) h.engine.setProgress(hashOf(i), entry(hashOf(i), 1000));
    h.advance(1s);
    EXPECT_TRUE(h.lists.downloadingTasks().empty());
    EXPECT_TRUE(ZelDownloadTaskManager_peer::isQueryTimerRunning(*h.manager)) << "the next tick finds nothing";
    h.advance(1s);
    EXPECT_FALSE(ZelDownloadTaskManager_peer::isQueryTimerRunning(*h.manager));
    EXPECT_FALSE(ZelDownloadTaskManager_peer::isMemoryTimerRunning(*h.manager));
    h.engine.clear();
    h.advance(5s);
    EXPECT_TRUE(h.engine.of(2).empty()) << "no query while idle";
    // The next accepted task starts both again.
    h.engine.setProgress(hashOf(9), entry(hashOf(9), 0));
    h.manager->addTask(makeTask(9));
    h.settle();
    EXPECT_TRUE(ZelDownloadTaskManager_peer::isQueryTimerRunning(*h.manager));
    EXPECT_TRUE(ZelDownloadTaskManager_peer::isMemoryTimerRunning(*h.manager));
}

TEST(ZelDownloadTaskManager, FreeMemoryEachMinuteSaturated) {
    Harness h;
    h.start();
    addTasks(h, 1);
    auto memory = h.engine.of(4, 5);
    ASSERT_EQ(memory.size(), 1u) << "first tick at once";
    EXPECT_EQ(memory[0].value, 4294967295) << "5 TiB in KiB saturates";
    h.advance(59s);
    EXPECT_EQ(h.engine.of(4, 5).size(), 1u);
    h.freeBytes = 2048 * 1024;
    h.advance(1s);
    memory = h.engine.of(4, 5);
    ASSERT_EQ(memory.size(), 2u);
    EXPECT_EQ(memory[1].value, 2048);
    EXPECT_EQ(ZelDownloadTaskManager::freeMemoryKiB(0), 0u);
    EXPECT_EQ(ZelDownloadTaskManager::freeMemoryKiB((1ull << 42) - 1), 4294967295u);
    EXPECT_EQ(ZelDownloadTaskManager::freeMemoryKiB(1ull << 42), 4294967295u);
    EXPECT_EQ(ZelDownloadTaskManager::freeMemoryKiB(~0ull), 4294967295u);
    EXPECT_EQ(ZelDownloadTaskManager::localIPAddressStringToInt("10.0.0.200"), 3355443210u);
    EXPECT_EQ(ZelDownloadTaskManager::localIPAddressStringToInt(""), 0u);
    EXPECT_EQ(ZelDownloadTaskManager::localIPAddressStringToInt("10.0.0"), 0u);
}

TEST(ZelDownloadTaskManager, NetworkLossAndReturn) {
    Harness h;
    h.start();
    auto const tasks = addTasks(h, 4);
    h.engine.clear();
    h.store.clear();
    h.clearNotifications();
    h.manager->listenNetwork(false);
    h.settle();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tasks[i]->downloadState(), 6u) << i;
    EXPECT_EQ(h.engine.of(3, 2).size(), 3u);
    ASSERT_EQ(h.engine.of(4, 3).size(), 1u);
    EXPECT_EQ(h.engine.of(4, 3)[0].value, 3);
    EXPECT_TRUE(h.store.writesOf("DLD_STATUS").empty()) << "no row written";
    EXPECT_TRUE(h.notifications().empty());

    h.engine.clear();
    h.ipAddress = "10.0.0.200";
    h.manager->listenNetwork(true);
    h.settle();
    ASSERT_EQ(h.engine.of(4, 4).size(), 1u);
    EXPECT_EQ(h.engine.of(4, 4)[0].value, 3355443210);
    ASSERT_EQ(h.engine.of(4, 3).size(), 1u);
    EXPECT_EQ(h.engine.of(4, 3)[0].value, 1);
    EXPECT_EQ(h.engine.of(1).size(), 3u) << "each task sent again";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tasks[i]->downloadState(), 1u) << i;
    EXPECT_EQ(tasks[3]->downloadState(), 3u);
}

// The global parameters the engine was told (network type 3, address 4), in order,
// as "id=value".
std::vector<std::string> networkReports(Harness const& h) {
    std::vector<std::string> out;
    for (auto const& c : h.engine.of(4))
        if (c.key == 3 || c.key == 4) out.push_back(std::to_string(c.key) + "=" + std::to_string(c.value));
    return out;
}

// Waits (bounded, real time) until the engine was told at least `n` of them.
std::vector<std::string> waitForNetworkReports(Harness const& h, std::size_t n) {
    auto const end = std::chrono::steady_clock::now() + 30s;
    while (networkReports(h).size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return networkReports(h);
}

void shell(std::string const& command) {
    int rc = -1;
    std::string const output = support::runCommand(command + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << command << ": " << output;
}

// The manager's own reachability listener in a private network namespace whose default
// route the test adds and removes: from its creation on, the engine hears the network
// type (and a changed address) as the network is at the start and as it changes.
TEST(ZelDownloadTaskManager, TheEngineHearsTheNetworkFromTheStart) {
    std::string const route = std::string(" default via 192.0.2.254 dev ") + support::kDummyInterface;
    std::string const addDefault = "ip route add" + route;
    std::string const replaceDefault = "ip route replace" + route;
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);

    struct Step {
        std::string command;             // run in the namespace
        std::string newAddress;          // the local address from then on ("" keeps it)
        std::vector<std::string> told;   // what the engine hears after it, in order
    };
    struct Case {
        char const* name;
        bool routeAtStart;
        std::vector<std::string> toldAtStart;
        std::vector<Step> steps;
    };
    std::vector<Case> const cases = {
        {"reachable at the start", true, {"3=1"}, {}},
        {"unreachable at the start, then a default route on a new address", false, {"3=3"},
         {{addDefault, "10.0.0.200", {"4=3355443210", "3=1"}}}},
        {"reachable, lost, regained", true, {"3=1"},
         {{"ip route del default", "", {"3=3"}}, {addDefault, "", {"3=1"}}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        shell(c.routeAtStart ? replaceDefault : "ip route del default 2>/dev/null; true");
        Harness h(true);
        std::vector<std::string> told = c.toldAtStart;
        // The start is told before any change.
        EXPECT_EQ(waitForNetworkReports(h, told.size()), told);
        for (auto const& step : c.steps) {
            // The address is read on the task queue: changed there.
            if (!step.newAddress.empty())
                ZelDownloadTaskManager_peer::taskQueue(*h.manager).sync([&] { h.ipAddress = step.newAddress; });
            shell(step.command);
            told.insert(told.end(), step.told.begin(), step.told.end());
            EXPECT_EQ(waitForNetworkReports(h, told.size()), told) << "after " << step.command;
        }
        h.settle();
        EXPECT_EQ(networkReports(h), told) << "nothing more";
    }
}

void storeRow(Harness& h, int n, std::int64_t sid, std::int64_t status) {
    h.store.addDownloadTask(hashOf(n), "", "http", "t", "", "http://127.0.0.1:1/x", "/save", 1000, 0, status, {});
    h.store.addIntColumnNameForTable(sid, hashOf(n), "TASK_S_ID");
    h.engine.setProgress(hashOf(n), entry(hashOf(n), 0));
}

TEST(ZelDownloadTaskManager, StartUpWithTheFlagSet) {
    Harness h;
    storeRow(h, 1, 2, 1);
    storeRow(h, 2, 0, 1);
    storeRow(h, 3, 1, 1);
    storeRow(h, 4, 3, 1);
    storeRow(h, 5, 4, 7);
    h.engine.setProgress(hashOf(77), entry(hashOf(77), 10, 0, {"left.bin"}));   // unknown to the lists
    h.start(true);
    auto const all = h.lists.allTasks();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]->infoHash(), hashOf(2));
    EXPECT_EQ(all[2]->infoHash(), hashOf(1));
    EXPECT_EQ(h.lists.downloadingTasks().size(), 3u);
    EXPECT_EQ(h.lists.findTaskWithHashId(hashOf(4))->downloadState(), 3u);
    auto const deletes = h.engine.of(3, 4);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].infohash, hashOf(77));
    EXPECT_TRUE(h.engine.of(1).empty()) << "downloading tasks are not sent again";
    // Queried from the first second.
    auto const queries = h.engine.of(2);
    ASSERT_GE(queries.size(), 2u);
    EXPECT_TRUE(ZelDownloadTaskManager_peer::isQueryTimerRunning(*h.manager));
    EXPECT_GE(countOf(h.notifications(), AddTasksNotification), 1u);
}

TEST(ZelDownloadTaskManager, StartUpWithTheFlagClear) {
    Harness h;
    storeRow(h, 1, 0, 1);
    storeRow(h, 2, 1, 7);
    storeRow(h, 3, 2, 4);
    h.start(false);
    EXPECT_EQ(h.lists.findTaskWithHashId(hashOf(1))->downloadState(), 2u);
    EXPECT_EQ(h.lists.findTaskWithHashId(hashOf(2))->downloadState(), 2u) << "failed ones too";
    EXPECT_EQ(h.lists.findTaskWithHashId(hashOf(3))->downloadState(), 4u);
    EXPECT_EQ(h.engine.of(3, 2).size(), 2u);
    EXPECT_EQ(h.row(hashOf(2))->status, 2);
    EXPECT_EQ(h.lists.pausedTasks().size(), 2u);
}

std::string seedReply(std::string const& hash, int torrentStatus, std::vector<std::string> files = {}) {
    std::string list;
    for (auto const& f : files) list += (list.empty() ? "" : ",") + std::string(R"({"file_name":")") + f + R"(","file_size":3})";
    return R"({"cmd":102,"status":0,"data":{"task_info_list":[{"infohash":")" + hash +
           R"(","torrent_status":)" + std::to_string(torrentStatus) + R"(,"file_list":[)" + list + "]}]}}";
}

TEST(ZelDownloadTaskManager, SeedQueryAsksUntilTheFilesAreKnown) {
    Harness h;
    h.start();
    h.engine.setSeedReplies({seedReply(hashOf(1), 0), seedReply(hashOf(1), 0), seedReply(hashOf(1), 1, {"a", "b"})});
    h.engine.clear();
    auto const task = makeTask(1, "magnet");
    std::optional<TaskPtr> got;
    h.manager->addSeedTask(task, [&](TaskPtr t) {
        EXPECT_TRUE(platform::mainQueue().isCurrent());
        got = t;
    });
    h.settle();
    EXPECT_FALSE(got);
    EXPECT_EQ(h.engine.of(2).size(), 1u);
    ASSERT_EQ(h.engine.of(3, 1).size(), 1u) << "started as seed";
    h.advance(500ms);
    EXPECT_EQ(h.engine.of(2).size(), 2u);
    EXPECT_FALSE(got);
    h.advance(500ms);
    EXPECT_EQ(h.engine.of(2).size(), 3u);
    ASSERT_TRUE(got);
    EXPECT_EQ(task->seed_list().size(), 2u);
    EXPECT_TRUE(h.lists.allTasks().empty()) << "the seed add is not in the lists";

    // Status 3: completion without a list.
    auto const other = makeTask(2, "magnet");
    h.engine.setSeedReplies({seedReply(hashOf(2), 3, {"x"})});
    got.reset();
    h.manager->addSeedTask(other, [&](TaskPtr t) { got = t; });
    h.settle();
    ASSERT_TRUE(got);
    EXPECT_TRUE(other->seed_list().empty());

    // Refused add: completion at once, on the task queue.
    h.engine.setAddError(hashOf(3), 6);
    got.reset();
    auto const refused = makeTask(3, "magnet");
    h.manager->addSeedTask(refused, [&](TaskPtr t) {
        EXPECT_TRUE(ZelDownloadTaskManager_peer::taskQueue(*h.manager).isCurrent());
        got = t;
    });
    h.settle();
    EXPECT_TRUE(got);
}

TEST(ZelDownloadTaskManager, SeedQueryEndsOnCancelAndTimeOut) {
    Harness h;
    h.start();
    h.engine.setSeedReplies({seedReply(hashOf(1), 0)});
    auto const task = makeTask(1, "magnet");
    int calls = 0;
    h.manager->addSeedTask(task, [&](TaskPtr) { ++calls; });
    h.settle();
    h.manager->cancelSeedQuery(task);
    h.advance(500ms);
    auto const asked = h.engine.of(2).size();
    h.advance(5s);
    EXPECT_EQ(h.engine.of(2).size(), asked) << "cancelled: no more asks";
    EXPECT_EQ(calls, 0);

    auto const second = makeTask(2, "magnet");
    h.manager->addSeedTask(second, [&](TaskPtr) { ++calls; });
    h.settle();
    for (int i = 0; i < 250 && calls == 0; ++i) h.advance(500ms);
    EXPECT_EQ(calls, 1) << "ended after 120 s";
    EXPECT_LE(h.engine.of(2).size() - asked, 242u);
}

TEST(ZelDownloadTaskManager, LocalTorrentTakesTheEngineHash) {
    Harness h;
    h.start();
    std::string const engineHash = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    h.engine.setLocalHash(engineHash);
    h.engine.setSeedReplies({seedReply(engineHash, 1, {"one", "two"})});
    auto task = makeTask(1, "local_bt");
    task->setInfoHash(std::nullopt);
    std::optional<TaskPtr> got;
    h.manager->addLocalBtTask(task, [&](TaskPtr t) { got = t; });
    h.settle();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(task->infoHash(), engineHash);
    EXPECT_EQ(task->seed_list().size(), 2u);
    ASSERT_EQ(h.engine.of(1).size(), 1u);
    EXPECT_EQ(h.engine.of(1)[0].key, 10);

    // Chosen files, then added: sent like a torrent (set-files, then start).
    h.engine.setSeedReplies({});
    h.engine.setProgress(engineHash, entry(engineHash, 0, 0, {"two"}));
    task->setFile_list({task->seed_list()[1]});
    h.engine.clear();
    h.manager->addTask(task);
    h.settle();
    auto const setFiles = h.engine.of(3, 8);
    ASSERT_EQ(setFiles.size(), 1u);
    EXPECT_EQ(setFiles[0].files, (std::vector<std::string>{"two"}));
    EXPECT_EQ(h.engine.of(3, 1).size(), 1u);
    EXPECT_EQ(task->downloadState(), 1u);

    // A refused local add: completion with none.
    h.engine.setAddError("", 6);
    got.reset();
    h.manager->addLocalBtTask(makeTask(2, "local_bt"), [&](TaskPtr t) { got = t; });
    h.settle();
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST(ZelDownloadTaskManager, DeletingTasksAndFiles) {
    struct Case {
        char const* what;
        std::vector<std::string> remove;
        int setFilesError;
        bool taskGone;
        std::vector<std::string> sent;   // file names of the set-files command
        std::vector<std::string> kept;   // the task's list afterwards
    };
    std::vector<std::string> const three = {"a", "b", "c"};
    std::vector<Case> const cases = {
        {"two of three", {"a", "c"}, 0, false, {"b"}, {"b"}},
        {"all three", {"c", "a", "b"}, 0, true, {}, {}},
        {"three other names", {"x", "y", "z"}, 0, false, three, three},
        {"refused", {"a"}, 8, false, {"b", "c"}, three},
    };
    for (auto const& c : cases) {
        Harness h;
        h.start();
        h.engine.setProgress(hashOf(1), entry(hashOf(1), 0, 0, three));
        auto const task = makeTask(1, "bt", three);
        h.manager->addTask(task);
        h.settle();
        h.engine.clear();
        h.engine.setSetFilesError(c.setFilesError);
        FileList remove;
        for (auto const& name : c.remove) {
            auto f = std::make_shared<ZelTaskFileResp>();
            f->setFile_name(name);
            remove.push_back(f);
        }
        bool done = false;
        h.manager->deleteSubFileWithTask(task, remove, [&] { done = true; });
        h.settle();
        EXPECT_TRUE(done) << c.what;
        EXPECT_EQ(!h.lists.findTaskWithHashId(hashOf(1)), c.taskGone) << c.what;
        EXPECT_EQ(!h.row(hashOf(1)), c.taskGone) << c.what;
        if (c.taskGone) {
            EXPECT_EQ(h.engine.of(3, 5).size(), 1u) << c.what;
            continue;
        }
        auto const setFiles = h.engine.of(3, 8);
        ASSERT_EQ(setFiles.size(), 1u) << c.what;
        EXPECT_EQ(setFiles[0].files, c.sent) << c.what;
        std::vector<std::string> kept;
        for (auto const& f : task->file_list()) kept.push_back(f->file_name().value_or(""));
        EXPECT_EQ(kept, c.kept) << c.what;
    }

    // Deleting whole tasks: manage 4 or 5, row gone, the query timer restarted and then
    // stopped by the next tick.
    Harness h;
    h.start();
    auto const tasks = addTasks(h, 2);
    h.engine.clear();
    h.manager->deleteTask(tasks[0], false, {});
    h.manager->deleteTasks({tasks[1]}, true, nullptr);
    h.settle();
    EXPECT_EQ(h.engine.of(3, 4).size(), 1u);
    EXPECT_EQ(h.engine.of(3, 5).size(), 1u);
    EXPECT_FALSE(h.row(hashOf(1)));
    EXPECT_TRUE(h.lists.allTasks().empty());
    EXPECT_FALSE(ZelDownloadTaskManager_peer::isQueryTimerRunning(*h.manager))
        << "the restarted timer's first tick found nothing";
}

TEST(ZelDownloadTaskManager, OrderWritesAreDelayedAndJoined) {
    Harness h;
    h.start();
    for (int n = 3; n >= 0; --n) {
        h.engine.setProgress(hashOf(n), entry(hashOf(n), 0));
        auto t = makeTask(n);
        t->setDownloadState(2);
        h.lists.saveTask(t);
    }
    h.store.clear();
    auto const all = h.lists.allTasks();
    int completions = 0;
    h.manager->goUpOneStep(all[2], [&] { ++completions; });
    h.manager->goDownOneStep(all[0], [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(ZelDownloadTaskManager_peer::isUpdating(*h.manager));
    h.advance(7s);
    EXPECT_TRUE(h.store.writesOf("TASK_S_ID").empty());
    h.advance(1s);
    auto const first = h.store.writesOf("TASK_S_ID").size();
    EXPECT_GE(first, 3u);
    EXPECT_FALSE(ZelDownloadTaskManager_peer::isUpdating(*h.manager));
    h.store.clear();
    h.manager->goTop(all[3], [&] { ++completions; });
    h.advance(8s);
    EXPECT_EQ(h.store.writesOf("TASK_S_ID").size(), 4u) << "a second delayed write";
    // Past the end: nothing moves, the completion runs.
    h.store.clear();
    h.manager->goUpOneStep(h.lists.allTasks().front(), [&] { ++completions; });
    EXPECT_EQ(completions, 4);
    EXPECT_FALSE(ZelDownloadTaskManager_peer::isUpdating(*h.manager));
    h.manager->rightNowUpdateAllTaskSid();
    EXPECT_EQ(h.store.writesOf("TASK_S_ID").size(), 4u) << "written at once";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(h.row(hashOf(static_cast<int>(i)))->sid, h.lists.findTaskWithHashId(hashOf(static_cast<int>(i)))->sid());
}

// The order written at once (the main screen asks for it when it is built and at every
// switch) while the start-up's load still waits on the engine's answer: it is written
// on the caller's thread without waiting for the task queue.
TEST(ZelDownloadTaskManager, OrderWriteAtOnceDoesNotWaitForTheStartUpLoad) {
    Harness h;
    h.lists.loadAllTasks();
    for (int n = 4; n >= 0; --n) {
        h.engine.setProgress(hashOf(n), entry(hashOf(n), 0));
        auto t = makeTask(n);
        t->setDownloadState(2);
        h.lists.saveTask(t);
    }
    // The engine is slow to answer the start-up's full query.
    h.engine.holdReplies({2});
    h.manager->loadAllTaskStartDownload(true);
    h.engine.waitForHeld(1);
    auto const all = h.lists.allTasks();
    ASSERT_EQ(all.size(), 5u) << "the saved tasks are loaded before the engine is asked";
    ASSERT_TRUE(h.lists.moveTask(all[0], 1));

    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    std::thread caller([&] {
        h.manager->rightNowUpdateAllTaskSid();
        std::lock_guard lock(mutex);
        written = true;
        changed.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        // A generous real-time bound, a safety net only: a caller that waits for the
        // queue would wait for the engine's answer, which comes only after it.
        inTime = changed.wait_for(lock, 30s, [&] { return written; });
    }
    if (!inTime) h.engine.releaseHeld();
    caller.join();
    EXPECT_TRUE(inTime) << "the order write waited for the task queue";
    for (auto const& task : h.lists.allTasks())
        EXPECT_EQ(h.row(*task->infoHash())->sid, task->sid()) << *task->infoHash();

    // The load goes on once the engine answers: the query first, then the first three
    // tasks sent, the others waiting, in the lists and in their rows.
    h.engine.releaseHeld();
    h.settle();
    auto const commands = h.engine.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front().cmd, 2);
    EXPECT_TRUE(commands.front().infohash.empty());
    auto const unfinished = h.lists.downloadUnFinishedTasks();
    ASSERT_EQ(unfinished.size(), 5u);
    auto const adds = h.engine.of(1);
    ASSERT_EQ(adds.size(), 3u);
    for (std::size_t i = 0; i < unfinished.size(); ++i) {
        auto const hash = *unfinished[i]->infoHash();
        auto const state = i < 3 ? DownloadTaskStateDownloading : DownloadTaskStateWaiting;
        if (i < 3) EXPECT_EQ(adds[i].infohash, hash) << "sent front first";
        EXPECT_EQ(unfinished[i]->downloadState(), state) << hash;
        EXPECT_EQ(h.row(hash)->status, static_cast<std::int64_t>(state)) << hash;
    }
    EXPECT_EQ(h.lists.downloadingTasks().size(), 3u);
}

TEST(ZelDownloadTaskManager, FileLookupRunsOnTheCallersThread) {
    Harness h;
    h.start();
    h.engine.setProgress(hashOf(1), entry(hashOf(1), 0, 0, {"m.mkv"}));
    std::optional<FileList> files;
    h.manager->queryTaskFileId(hashOf(1), [&](FileList f) { files = f; });
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0]->file_name(), "m.mkv");
    files.reset();
    h.manager->queryTaskFileId(hashOf(2), [&](FileList f) { files = f; });
    EXPECT_FALSE(files) << "an empty answer calls nothing";
}

// The lookup waits for the engine at most fileQueryWait of the manager's clock: an
// answer kept back ends the wait once it comes; one that does not come by then leaves
// the caller (the screen on the main thread) without a completion, and its late
// arrival calls nothing. The queue serves the next lookup as usual.
TEST(ZelDownloadTaskManager, FileLookupWaitsForTheEngineOnlySoLong) {
    Harness h;
    h.start();
    h.engine.setProgress(hashOf(1), entry(hashOf(1), 0, 0, {"m.mkv"}));
    int completions = 0;
    std::optional<FileList> files;
    auto lookup = [&] {
        h.manager->queryTaskFileId(hashOf(1), [&](FileList f) {
            ++completions;
            files = std::move(f);
        });
    };

    // Answered while the caller waits.
    h.engine.holdReplies({2});
    std::thread engine([&] {
        h.engine.waitForHeld(1);
        h.engine.releaseHeld();
    });
    lookup();
    engine.join();
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);

    // Not answered within the wait: the clock moves on by the wait once the caller
    // sleeps on it, and the call returns without the answer.
    files.reset();
    h.engine.holdReplies({2});
    bool sleptOnClock = false;
    std::thread clock([&] {
        h.engine.waitForHeld(1);
        // A caller held until the answer never sleeps on the clock: the engine answers
        // after a generous real-time bound (a safety net only) so the test ends.
        auto const end = std::chrono::steady_clock::now() + 30s;
        while (h.clock.sleepers() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        sleptOnClock = h.clock.sleepers() > 0;
        if (sleptOnClock)
            h.clock.advance(ZelDownloadTaskManager::Options{}.fileQueryWait);
        else
            h.engine.releaseHeld();
    });
    lookup();
    clock.join();
    EXPECT_TRUE(sleptOnClock) << "the caller waited for the engine, not for the bound";
    EXPECT_EQ(completions, 1) << "no completion without an answer";
    h.engine.releaseHeld();
    ZelDownloadTaskManager_peer::taskQueue(*h.manager).sync([] {});
    EXPECT_EQ(completions, 1) << "the late answer calls nothing";
    EXPECT_FALSE(files);

    lookup();
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(files);
}

// Main-thread reads and reorders while the queue ticks (run under TSan for races).
TEST(ZelDownloadTaskManager, MainThreadReadsDuringTicks) {
    Harness h;
    h.start();
    auto const tasks = addTasks(h, 5);
    for (int i = 0; i < 1000; ++i) {
        h.clock.advance(1s);
        for (auto const& t : h.lists.allTasks()) (void)t->downloadProgress();
        h.manager->goTop(tasks[static_cast<std::size_t>(i % 5)], [] {});
        (void)h.lists.downloadingTasks().size();
    }
    h.settle();
    EXPECT_EQ(h.lists.allTasks().size(), 5u);
}

}  // namespace
