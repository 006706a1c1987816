// ZelTaskManager: every download task of the application in memory, sorted into five
// lists (all, downloading, paused, finished, unfinished), the moves between them, and
// each task's row of the store's Download table.
//
// Threads: the download task manager calls every changing operation on its task queue.
// The lists change only under the object's own lock and every list getter returns a
// snapshot, so the application's main thread may read them (and the reorder operations
// may change allTasks) at any time. No engine command and no store statement runs under
// the lock. Before loadAllTasks the lists are absent: getters give empty lists and list
// operations do nothing.
#pragma once

#include "ZelTaskEntity.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corbelle {
class KXDataBase;
}

using TaskPtr = std::shared_ptr<ZelTaskEntity>;
using TaskList = std::vector<TaskPtr>;

class ZelTaskManager {
public:
    // The process-wide lists, on the process's store.
    static ZelTaskManager& sharedInstance();
    // Lists on the given store (the shared instance's is the process's store); the
    // store outlives the object.
    explicit ZelTaskManager(corbelle::KXDataBase& store);

    // Replaces the six lists with empty ones (the lists now exist).
    void loadAllTasks();
    bool isLoaded() const;
    // Reads every row of the Download table into the lists (sid order; at most three
    // stay downloading); then the completion, if any.
    void queryTaskFromDatabase(std::function<void()> completion = {});

    // Places one task by its state; true when it was new to allTasks.
    bool addTask(TaskPtr const& task);
    // A new task at the top, renumbered and stored; a known info-hash is left alone.
    void saveTask(TaskPtr const& task);
    // Out of every list, its row deleted.
    void deleteTask(TaskPtr const& task);

    // The list moves; each writes DLD_STATUS.
    void startTask(TaskPtr const& task);
    void stopTask(TaskPtr const& task);
    void waitingTask(TaskPtr const& task);
    void downloadTaskFinished(TaskPtr const& task);
    void downloadTaskFailed(TaskPtr const& task, std::uint64_t downloadState);
    // downloadTask: of the manager for a finished task downloaded again: out of the
    // finished list, into downloading and unfinished, state 1, DLD_STATUS written.
    void restartFinishedTask(TaskPtr const& task);
    // The task stays in downloadingTasks (inserted when missing) with no state written:
    // the network-loss and disk-full restarts.
    void keepDownloading(TaskPtr const& task);

    void updateDownloadProgress(TaskPtr const& task);
    static void setErrorText(TaskPtr const& task);
    // downloadingTasks holds three or more.
    bool isOverMaxNumOfDownloadingTask() const;

    TaskPtr findTaskWithHashId(std::string const& hashId) const;
    static std::shared_ptr<ZelTaskFileResp> findThisFileRespWithFileName(std::string const& name,
                                                                         FileList const& files);
    static bool isContainTaskEntity(TaskPtr const& task, TaskList const& list);

    // Reordering of allTasks (the caller's thread). Each answers whether it moved the
    // task: an unknown task, or a move past an end, changes nothing.
    bool moveTask(TaskPtr const& task, int step);
    bool moveToTop(TaskPtr const& task);

    // TASK_S_ID of every marked task.
    void updateSubAllTaskSid();

    // Column writers.
    void updateTaskDownloadProgressInDatabase(TaskPtr const& task);
    void updateTaskSIDInDatabase(TaskPtr const& task);
    void updateTaskDownloadStateInDatabase(TaskPtr const& task);
    void updateTaskDownloadFilelistInDataBase(TaskPtr const& task);
    void saveTaskToDatabase(TaskPtr const& task);
    void deleteTaskFromDatabase(TaskPtr const& task);
    // Runs `writes` (column writers above) on the store's thread as one transaction: one
    // journal sync for all of them instead of one per statement. `writes` only writes.
    void writeTogether(std::function<void()> const& writes);

    static void notifyUIRefresh(TaskPtr const& task);
    static void notifyAddTasks();

    // Snapshots of the lists.
    TaskList allTasks() const;
    TaskList downloadingTasks() const;
    TaskList pausedTasks() const;
    TaskList downloadFinishedTasks() const;
    TaskList downloadUnFinishedTasks() const;

private:
    struct Lists {
        TaskList all, downloading, paused, finished, unfinished;
    };
    // With the lock held.
    // `unique`: the caller knows the task is in no list yet (the start-up load into empty
    // lists), so the duplicate scan is skipped.
    static bool insertFront(TaskPtr const& task, TaskList& list, bool unique = false);
    static bool removeFrom(TaskPtr const& task, TaskList& list);
    bool placeLocked(TaskPtr const& task, bool unique = false);
    TaskList snapshot(TaskList Lists::*list) const;
    // Changes the lists under the lock, then writes the task's DLD_STATUS; false (nothing
    // done) before loading.
    bool moveLists(TaskPtr const& task, std::function<void(Lists&)> const& change);

    corbelle::KXDataBase& store_;
    mutable std::mutex mutex_;
    std::optional<Lists> lists_;
};

// Info-hashes equal without regard to ASCII letter case; absent ones never equal.
bool sameHash(OptionalText const& a, OptionalText const& b);
