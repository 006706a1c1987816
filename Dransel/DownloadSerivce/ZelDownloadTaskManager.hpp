// ZelDownloadTaskManager: the object through which the application drives its
// downloads. It owns the serial task queue, keeps at most three tasks downloading (the
// others wait), turns each decision into an engine command through ZelDownloadService,
// asks the engine once a second for the progress of the downloading tasks, reports the
// free memory once a minute, follows network changes, and serves the seed queries,
// deletions, reorders and file lookups of single screens.
//
// Threads:
//  - The task queue (dispatch_get_task_queue for the shared instance) runs every
//    operation that changes the lists and sends every engine command. "async"
//    operations queue their body and return at once; downloadTask and listenNetwork
//    run on the queue too (in place when called on it, queued otherwise);
//    rightNowUpdateAllTaskSid writes on the caller's thread and never waits for the
//    queue (the main thread calls it while the start-up's load may still hold the
//    queue with engine commands). queryTaskFileId queues its query and waits for the
//    answer at most `fileQueryWait` on the manager's clock (the screen that asks is on
//    the main thread); its completion runs on the caller's thread, and an answer that
//    comes later is dropped.
//  - The timers (1 s progress query, 60 s free-memory report, 8 s delayed order write,
//    500 ms seed-query retry) are timers of the task queue and follow its clock: the
//    clock given to the manager for a queue of its own, else the given queue's.
//  - Reorders change allTasks under the lists' lock on the caller's thread and call
//    their completion there.
//  - Notifications and the seed queries' completions go to the main queue.
#pragma once

#include "ZelTaskManager.hpp"

#include "base/Timer.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class Clock;
class SerialQueue;
}  // namespace platform

class NetworkManager;
class ZelDownloadService;

// The task queue of the process's download task manager.
platform::SerialQueue& dispatch_get_task_queue();

class ZelDownloadTaskManager {
public:
    // What a manager is built on; empty members take the process's own.
    struct Options {
        platform::Clock* clock = nullptr;              // clock of the own queue's timers and the waits (the queue's)
        platform::SerialQueue* queue = nullptr;        // task queue (a queue of its own)
        ZelTaskManager* lists = nullptr;               // task lists (ZelTaskManager::sharedInstance)
        std::function<std::uint64_t()> freeMemory;     // free bytes (ZelDeviceInfo)
        std::function<std::string()> ipAddress;        // local IPv4, dotted (ZelDeviceInfo)
        bool listenNetwork = true;                     // install the reachability listener
        // How long queryTaskFileId waits for the engine's answer (the manager's clock).
        std::chrono::nanoseconds fileQueryWait = std::chrono::seconds(3);
    };

    using Completion = std::function<void()>;
    using EntityCompletion = std::function<void(TaskPtr)>;
    using FilesCompletion = std::function<void(FileList)>;

    // The process-wide manager on the task queue of dispatch_get_task_queue; creating it
    // starts the engine.
    static ZelDownloadTaskManager& sharedInstance();
    explicit ZelDownloadTaskManager(Options options);
    // Stops the timers and the listener, then lets the queue finish its blocks.
    ~ZelDownloadTaskManager();
    ZelDownloadTaskManager(const ZelDownloadTaskManager&) = delete;
    ZelDownloadTaskManager& operator=(const ZelDownloadTaskManager&) = delete;

    // ---- start-up, adding, starting, stopping ----
    void loadAllTaskStartDownload(bool startUnfinished);             // async
    void addTask(TaskPtr const& task);                               // async
    void downloadTask(TaskPtr const& task);                          // on the queue
    void startTask(TaskPtr const& task);                             // async
    void startTaskWithInfoHash(std::string const& infoHash);         // caller, then async
    void startTasks(TaskList tasks, Completion completion);          // async
    void stopTask(TaskPtr const& task);                              // async
    void stopTasks(TaskList tasks, Completion completion);           // async
    // Stops both timers, then shuts the engine down.
    void release_kernel();
    // Network reachability changed (the listener calls it); on the queue.
    void listenNetwork(bool reachable);

    // ---- seed queries, deletion, reordering, file lookup ----
    void addSeedTask(TaskPtr const& task, EntityCompletion completion);     // async
    void addLocalBtTask(TaskPtr const& task, EntityCompletion completion);  // async
    // Asks for the file list of the entity's torrent until the engine knows it: every
    // 500 ms on the task queue while "torrent_status" is 0, at most 120 s; the completion
    // runs on the main queue (on time-out without a new seed_list).
    void querySeedInfo(std::vector<ZelQueryTask> items, TaskPtr const& task, EntityCompletion completion);
    // Ends the seed query of this entity: no completion is called for it.
    void cancelSeedQuery(TaskPtr const& task);
    // The file list of the task with this info-hash, from the engine's answer to one
    // query: the completion runs before the call returns, and only when the engine
    // answered with a task within `fileQueryWait` (no answer by then: not called).
    void queryTaskFileId(std::string const& infoHash, FilesCompletion completion);   // waits, bounded
    // With deleteFiles the engine removes the tasks' files, and the folder each task made
    // for itself (ZelTaskEntity::ownFileFolder) goes when that leaves it empty.
    void deleteTask(TaskPtr const& task, bool deleteFiles, Completion completion);    // async
    void deleteTasks(TaskList tasks, bool deleteFiles, Completion completion);        // async
    // Deletes these files (by name) from the task; every file of the task named: the
    // whole task with its files (completion on the task queue), else the set-files
    // command with the rest (completion on the main queue once the engine answered).
    void deleteSubFileWithTask(TaskPtr const& task, FileList files, Completion completion);
    void goUpOneStep(TaskPtr const& task, Completion completion);
    void goDownOneStep(TaskPtr const& task, Completion completion);
    void goTop(TaskPtr const& task, Completion completion);
    void rightNowUpdateAllTaskSid();

    // ---- inside the framework (on the task queue) ----
    // Starts the task, or makes it wait when three download. False when the engine did
    // not answer the start (the lists say downloading all the same).
    bool prepareDownloadTask(TaskPtr const& task);
    // The task downloads: the lists say so and the engine is told to start it. False
    // when the engine did not take the start.
    bool runingTask(TaskPtr const& task);
    void startWatingTask();
    void startFailedTask();
    void queryTask();
    void sendKernelMacMemory();
    void updateAllTaskSid();

    // Free bytes as the engine's global parameter 5 takes them: KiB, saturated at
    // 4294967295.
    static std::uint32_t freeMemoryKiB(std::uint64_t bytes);
    // Dotted IPv4 → 32-bit number in network byte order; 0 for absent, empty or
    // malformed text.
    static std::uint32_t localIPAddressStringToInt(std::string const& address);

    // The lists, once the start-up's load attached them; null before.
    ZelTaskManager* taskManager() const { return attached_.load() ? lists_ : nullptr; }

private:
    friend struct ZelDownloadTaskManager_peer;

    struct SeedQuery;
    // Runs on the queue: in place when on it, else queued.
    void onQueue(std::function<void()> body);
    bool attached() const { return attached_.load(); }
    // Hands the task to the engine and starts it there. False when the engine did not
    // answer (a refused or failed exchange); a task the engine answered it could not
    // take has failed (failTaskToStart).
    bool downloadTaskOnQueue(TaskPtr const& task);
    void failTaskToStart(TaskPtr const& task);
    // A start or pause the user asked for that the engine did not take: the task stands
    // as the engine has it, `state` the one it had before the command, and the row is
    // told so (commandRefused) until a later start or pause of the task is taken or
    // the engine reports it finished or failed. A downloading task goes on following
    // the engine's progress meanwhile.
    void refuseCommand(TaskPtr const& task, std::uint64_t state);
    // A start the user asked for: prepareDownloadTask, then the notice cleared when the
    // engine took it, else refuseCommand. False when refused (the row is told then).
    bool startAsked(TaskPtr const& task);
    // A pause the user asked for, the engine sent the stop when `tellEngine`: the task
    // pauses and the notice clears, unless it downloads and the engine did not take the
    // stop (refuseCommand; false).
    bool pauseAsked(TaskPtr const& task, bool tellEngine);
    void startTaskOnQueue(TaskPtr const& task);
    void startTimers();
    void stopTimers();
    void startQueryTimer();
    void stopQueryTimer();
    void deleteTasksOnQueue(TaskList const& tasks, bool deleteFiles, Completion const& completion);
    void seedAttempt(std::shared_ptr<SeedQuery> const& query);
    void afterReorder(bool moved, Completion const& completion);

    Options options_;
    std::unique_ptr<platform::SerialQueue> ownQueue_;
    platform::SerialQueue* queue_;
    platform::Clock& clock_;
    ZelTaskManager* lists_;
    ZelDownloadService& downloadService_;
    std::string currentIpAddress_;
    std::atomic<bool> attached_{false};
    std::atomic<bool> isUpdating_{false};
    // The task queue's timers; the handles are guarded by timerMutex_ (they start and
    // stop on the queue, on a reordering caller's thread and at release_kernel).
    mutable std::mutex timerMutex_;
    platform::Timer queryTimer_;
    platform::Timer memoryTimer_;
    platform::Timer orderTimer_;
    std::vector<platform::Timer> seedTimers_;  // seed-query retries not yet run
    std::unique_ptr<NetworkManager> netManager_;
    std::mutex seedMutex_;
    std::set<ZelTaskEntity const*> cancelledSeeds_;
};
