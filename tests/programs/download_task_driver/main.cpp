// A small program that runs the download task manager the way the application does
// (the engine in-process, the task lists on the store in HOME's documents folder), for
// the test that kills it with SIGKILL mid-download and starts it again on the same HOME.
//
// Usage:
//   download_task_driver SAVE_DIR [--start] [--exit-at PERMILLE [--exit-on-thread]] [URL]...
//
// HOME is the process's home folder (the store, the engine's task records). The manager
// loads the saved tasks; with --start the unfinished ones start again (the
// application's start flag), without it they are stopped. Each URL is then added as an
// "http" task saving into SAVE_DIR, its info-hash the upper-case SHA-1 of the URL.
// With --exit-at, the first progress of PERMILLE or more of a running task makes the
// main thread call exit(1) right there, the engine still running and no shut-down
// done (an end that bypasses the application's, as a library's exit() would); with
// --exit-on-thread a thread of its own calls it while the main thread goes on.
//
// Standard output, one line each, flushed at once (the test reads them while the
// program runs):
//   "loaded <n>"                                   the saved tasks are in the lists
//   "task <hash> sid=<s> state=<st> progress=<p>"  one per loaded task, allTasks order
//   "progress <hash> state=<st> progress=<p>"      every RefreshUI notification
//   "finished"                                     every task is in state 4
//   "driver exit"                                  after the engine's release
//   "exit 1"                                       just before --exit-at's exit(1)
// It exits 0 after "finished", 1 when 120 s pass first.
//
// Threads: main runs the main queue (the manager's notifications arrive there); the
// manager's task queue and the engine run on their own threads.
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <any>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string hashOfUrl(std::string const& url) {
    Poco::SHA1Engine sha;
    sha.update(url);
    std::string hash = Poco::DigestEngine::digestToHex(sha.digest());
    for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hash;
}

void say(std::string const& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string describe(TaskPtr const& task) {
    return task->infoHash().value_or("-") + " state=" + std::to_string(task->downloadState()) +
           " progress=" + std::to_string(task->downloadProgress());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: download_task_driver SAVE_DIR [--start] [URL]...\n");
        return 2;
    }
    std::string const save = argv[1];
    bool start = false;
    int exitAt = -1;
    bool exitOnThread = false;
    std::vector<std::string> urls;
    for (int i = 2; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--start")
            start = true;
        else if (arg == "--exit-at" && i + 1 < argc)
            exitAt = std::stoi(argv[++i]);
        else if (arg == "--exit-on-thread")
            exitOnThread = true;
        else
            urls.push_back(arg);
    }

    // The engine's task threads format their reports with boost::format, which reads the
    // global locale's ctype<char>::narrow; libstdc++ fills that table lazily, a race
    // ThreadSanitizer reports. Filling it here, before any engine thread, leaves only reads.
    auto const& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '?');

    auto& center = platform::NotificationCenter::defaultCenter();
    bool exiting = false;
    auto const token = center.addObserver(RefreshUINotification, [exitAt, exitOnThread, &exiting](platform::Notification const& n) {
        auto const found = n.userInfo.find("object");
        if (found == n.userInfo.end()) return;
        auto const* task = std::any_cast<TaskPtr>(&found->second);
        if (!task || !*task) return;
        say("progress " + describe(*task));
        if (exitAt >= 0 && !exiting && (*task)->downloadState() == DownloadTaskStateDownloading &&
            (*task)->downloadProgress() >= exitAt) {
            exiting = true;
            say("exit 1");
            if (!exitOnThread) std::exit(1);
            std::thread([] { std::exit(1); }).detach();
        }
    });

    ZelTaskManager& lists = ZelTaskManager::sharedInstance();
    int code = 1;
    {
        // The manager's task queue, the driver's own so that it can wait for the queue.
        platform::SerialQueue taskQueue("task queue");
        ZelDownloadTaskManager::Options options;
        options.lists = &lists;
        options.queue = &taskQueue;
        options.listenNetwork = false;
        ZelDownloadTaskManager manager(std::move(options));
        manager.loadAllTaskStartDownload(start);
        taskQueue.sync([] {});
        auto const loaded = lists.allTasks();
        say("loaded " + std::to_string(loaded.size()));
        for (auto const& task : loaded)
            say("task " + task->infoHash().value_or("-") + " sid=" + std::to_string(task->sid()) + " state=" +
                std::to_string(task->downloadState()) + " progress=" + std::to_string(task->downloadProgress()));
        for (auto const& url : urls) {
            auto task = std::make_shared<ZelTaskEntity>();
            task->setInfoHash(hashOfUrl(url));
            task->setType("http");
            task->setName(url.substr(url.rfind('/') + 1));
            task->setCacheurl(url);
            task->setSave_Path(save);
            manager.addTask(task);
        }
        taskQueue.sync([] {});

        auto const deadline = std::chrono::steady_clock::now() + 120s;
        auto allFinished = [&] {
            auto const all = lists.allTasks();
            if (all.empty()) return false;
            for (auto const& task : all)
                if (task->downloadState() != DownloadTaskStateFinished) return false;
            return true;
        };
        while (!allFinished() && std::chrono::steady_clock::now() < deadline) platform::mainQueue().runFor(100ms);
        taskQueue.sync([] {});   // the rows are written after the state changes
        platform::mainQueue().runUntilIdle();
        if (allFinished()) {
            say("finished");
            code = 0;
        } else {
            for (auto const& task : lists.allTasks()) say("unfinished " + describe(task));
        }
        manager.release_kernel();
    }
    center.removeObserver(token);
    say("driver exit");
    return code;
}
