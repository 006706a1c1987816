// ZelDownloadServices: what the download list screens (and the watch-history rows)
// ask of the rest of the application: the download framework's task lists and task
// operations, the statistics reporter's task-open and resource reports, the player
// window, the file browser and the task creation entry. The application shell builds
// the record (AppDelegate::downloadServices: ZelTaskManager, ZelDownloadTaskManager,
// KXReport, its own player window, the shared workspace, its task creation entry) and
// hands it to each screen at construction, which hands it on to the rows, file lists
// and panels it makes; tests hand recording stand-ins the same way. A member left
// empty asks nothing.
// Threads: main thread only.
#pragma once

#include "DownloadSerivce/ZelTaskManager.hpp"
#include "ui/player/BaseItem.hpp"

#include <functional>
#include <memory>
#include <string>

namespace brivano {

class ZelCreateTaskCommon;

struct ZelDownloadServices {
    using Completion = std::function<void()>;

    // The download framework's task lists (ZelTaskManager::sharedInstance). Empty: no
    // task is listed.
    std::function<ZelTaskManager&()> taskList;

    std::function<void(const TaskPtr&)> startTask;
    std::function<void(const TaskPtr&)> stopTask;
    std::function<void(const TaskPtr&)> downloadTask;
    std::function<void(const TaskPtr&, Completion)> goTop;
    std::function<void(const TaskPtr&, Completion)> goUpOneStep;
    std::function<void(const TaskPtr&, Completion)> goDownOneStep;
    // Bulk start and pause, deletions: the framework calls the completion on its task
    // queue (deleteSubFileWithTask: on the main queue when only some files went).
    std::function<void(const TaskList&, Completion)> startTasks;
    std::function<void(const TaskList&, Completion)> stopTasks;
    std::function<void(const TaskList&, bool deleteFiles, Completion)> deleteTasks;
    std::function<void(const TaskPtr&, const FileList&, Completion)> deleteSubFileWithTask;
    // KXReport.openTask(infoHash, openPlayer, player).
    std::function<void(const std::string& infoHash, bool openPlayer, const std::string& player)> openTask;
    // KXReport.report(name, infoHash, reason codes, text, contact).
    std::function<void(const std::string& rname, const std::string& infohash, const std::string& retype,
                       const std::string& recontent, const std::string& contactinfo)>
        report;
    // AppDelegate.openPlayerWindow: the one player window, opened or handed the item.
    std::function<void(const platform::ui::player::BaseItemRef&)> openPlayerWindow;
    // Shows a folder in the file browser (the folder's path as one argument).
    std::function<void(const std::string& folder)> openFolder;
    // AppDelegate.taskCreation: the task creation entry that "追加" reopens the dialogs
    // through.
    std::function<ZelCreateTaskCommon&()> taskCreation;
};

// The record as the screens hold it: shared by the screen and what it makes, never
// changed through this handle.
using ZelDownloadServicesRef = std::shared_ptr<const ZelDownloadServices>;

// Shows `folder` in the file browser through services.openFolder, only when it is an
// existing directory; false (and nothing opened) otherwise.
bool openExistingFolder(const ZelDownloadServices& services, const std::string& folder);

} // namespace brivano
