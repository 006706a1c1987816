// ZelDownLoadViewController: the downloads screen: every task of the download framework
// in the framework's queue order, one 74-point row each, under a tool bar (start-all /
// pause-all, delete), or a picture with a short text while there is no task. It keeps
// no store of its own and has no timer: AddTasksNotification reads the framework's list
// again, RefreshUINotification (whose object is the very task entity the list holds)
// refreshes that task's row. Under one task at a time the screen opens the task's file
// list as an extra entry of its table (ZelDownloadDetailView): the video files for
// playing, or all files for deleting some of them. The number of unfinished tasks goes
// to the owner (`freshendelegate`, the main screen's badge) on every table reload and
// every finished refresh.
//
// The open file list stays under its own task: whenever the list is read again (tasks
// added, a queue move) it is put back right after that task, found by identity, and
// closed when the task is gone.
//
// The tool bar starts or pauses every unfinished task and switches delete mode, in
// which rows and the select-all box tick tasks for deletion. A row deletes its task,
// or opens its file list with selection boxes to delete some files; "追加" reopens the
// task-creation dialogs for the task. Every deletion is confirmed by a new
// ZelDownloadDeleteAlert run modally; the confirmation carries its purpose (whole
// tasks, or files of one task), which decides how its answer is handled, is matched by
// identity when it closes, and its modal run is ended exactly once. Deleting a task
// first closes an open per-file deletion, so files are never taken for a task.
// A row's request that reloads the table or runs a modal window runs on the main queue
// once the row's event is over (a reload deletes the rows).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"
#include "Brivano/classes/UI/Download/DownLoadDetail/ZelDownloadDetailView.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadToolBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadTableCellView.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/NotificationCenter.hpp"
#include "ui/TableView.hpp"
#include "ui/ViewController.hpp"
#include "ui/Weakly.hpp"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// What the download screen tells its owner: the number of unfinished tasks.
class ZelDownLoadViewControllerDelegate {
public:
    virtual ~ZelDownLoadViewControllerDelegate() = default;
    virtual void freshenLeftBarDwonLoadCount(std::int64_t count) = 0;
};

namespace brivano {

class ZelDownLoadViewController : public platform::ui::ViewController,
                                  public platform::ui::Lifetime,
                                  public ZelDownloadTableCellViewDelegate,
                                  public ZelDownloadDetailViewDelegate,
                                  public platform::ui::WindowDelegate {
public:
    // An entry of the table: a task, or the open file list (the list object itself).
    using Entry = std::variant<TaskPtr, FileListRef>;

    // The screen with the services the shell (or a test) hands it; its rows, file lists
    // and panels share them.
    explicit ZelDownLoadViewController(ZelDownloadServicesRef services);
    ~ZelDownLoadViewController() override;

    void loadView() override;
    void loadTableView();
    void loadScrollView();
    void loadDownloadBar();
    void addLineView();
    void addNotifications();
    // Reads the framework's list again (AddTasksNotification, and after bulk actions).
    void addDownloadTask();
    // Refreshes the notification's task (RefreshUINotification).
    void refreshDownloadTask(const platform::Notification& notification);
    // The empty-list view, or the tool bar and its line.
    void loadNODownLoadView();
    void setAllStarBtnWhenLoadView();
    void refreshDownloadAllBtn();
    // starBtn hidden = hidden; the three delete-mode controls the other way.
    void hiddenStarBtn(bool hidden);
    // Close the open file list and leave single-task delete mode.
    void cancleDeleteResps();
    void removeDeletecCell();

    // The table's data source and delegate.
    long numberOfRowsInTableView();
    double heightOfRow(long row) const;
    platform::ui::View* viewForRow(platform::ui::TableView& table, const std::string& column, long row);

    // The rows' delegate: the file list opened and closed, queue moves.
    void openDetail(const TaskPtr& task, const FileList& videoFiles) override;
    void deleteTaskFileCancle(const TaskPtr& task) override;
    void tableViewReloadData() override;

    // ---- the tool bar, delete mode and the deletion of tasks ----
    // Starts every unfinished task, or pauses them ("全部开始" / "全部暂停"); the button
    // is disabled until the framework's completion reached the main queue.
    void toolBarStarBtnclick();
    // Enters delete mode, or leaves it and confirms the deletion of the ticked tasks.
    void toolBarDeleteBtnclick();
    void deleteSelectAllBtnClick(platform::ui::Button* box);
    // Leaves delete mode without deleting ("取消").
    void cancleDeleteTask();
    void freshenDeleteBtnLabel();
    // Unticks the check box of every row the table holds.
    void resumeCellDeleteBtnsState();
    void selectedDeleteCell(bool ticked, const TaskPtr& task) override;
    // "删除本任务" of a row: closes an open per-file deletion and delete mode first,
    // then confirms the deletion of that task alone.
    void deleteSingleTask(const TaskPtr& task) override;

    // ---- the deletion of a task's files, adding files ----
    void openDeleteDetail(const TaskPtr& task, const FileList& files) override;
    void needRemoveTaskFileResps(const FileListRef& files, const TaskPtr& task, bool all) override;
    void deleteFileSelectAll(bool all) override;
    void deletesingleResp(const TaskPtr& task, const std::shared_ptr<ZelTaskFileResp>& file) override;
    // The per-file bar's "删除": confirms the ticked files (a software task with none:
    // the whole task), or ends the per-file deletion when nothing is ticked.
    void deleteTaskFile() override;
    void removeDeleteDetailView();
    // Reopens the task-creation dialogs for the task; the toast follows the hand-over.
    void addTaskFile(const TaskPtr& task) override;

    // ---- the confirmation ----
    // What a confirmation asks: the deletion of whole tasks (deleteTaskArray, or the
    // software task of a per-file deletion), or of the chosen files of one task.
    enum class DeletePurpose { Tasks, Files };
    // Opens a new confirmation for `purpose` and runs it modally; returns when its
    // run has ended. Files always go from disk with `forceLocal`.
    void openDeletePanel(DeletePurpose purpose, bool forceLocal);
    // The answer of the open confirmation, handled by its purpose.
    void deletePanelBtnClick(bool ok, bool removeFiles);
    // The confirmation closes (by the screen or its title bar); other windows are
    // ignored (matched by identity).
    void windowWillClose(platform::ui::Window& window) override;
    DeletePurpose deletePurpose() const { return deletePurpose_; }
    // True while a confirmed file deletion waits for the framework.
    bool fileDeletionPending() const { return fileDeletionPending_; }

    // Fields.
    platform::ui::TableView* tableView = nullptr;
    platform::ui::ScrollView* tableViewScrollView = nullptr;
    std::optional<std::vector<Entry>> datas;
    ZelDownLoadToolBtn* starBtn = nullptr;
    ZelDownloadDeleteBtn* deleteBtn = nullptr;
    bool isDisplayDelete = false;
    bool isDisplayDeleteSingle = false;
    std::optional<TaskList> deleteTaskArray;
    ZelDownLoadViewControllerDelegate* freshendelegate = nullptr;
    std::shared_ptr<ZelDownloadDeleteAlert> deletePanel;
    std::optional<long> PreClickRow;
    platform::ui::Button* deleteSelectAllBtn = nullptr;
    ZelLabel* deleteSelectAllLabel = nullptr;
    ZelMouseChangeBtn* deleteCancleBtn = nullptr;
    FileListRef openTaskArray;
    platform::ui::View* noDownLoadView = nullptr;
    platform::ui::View* lineView = nullptr;
    platform::ui::View* toolBar = nullptr;
    const std::array<const char*, 13> typeArray;
    FileListRef needRemoveFileResps;
    TaskPtr needRemoveEntity;
    QPointer<ZelDownloadDetailView> downloadDetailView;

    // The task of entry `i`, or null for the file-list entry or a row out of range.
    TaskPtr taskAt(long i) const;
    // The index of `task` in datas, or none.
    std::optional<long> indexOf(const TaskPtr& task) const;

private:
    ZelDownloadServicesRef services_;
    class DeleteAnswer;
    // deleteTaskFile's work, on the main queue.
    void deleteTaskFileNow();
    // The confirmation of whole tasks answered.
    void answerTasks(bool ok, bool removeFiles);
    // The confirmation of files answered.
    void answerFiles(bool ok);
    // The framework deleted the tasks / the files (on the main queue).
    void tasksDeleted();
    void filesDeleted(const std::shared_ptr<ZelDownloadDeleteAlert>& panel);
    // Closes the confirmation when it is still open (its windowWillClose runs).
    void closeDeletePanel();
    // Ends the confirmation's modal run, once per confirmation.
    void endDeleteSession();
    // Leaves delete mode in the tool bar's controls and the rows.
    void leaveDeleteModeLook();
    void turnSelectAllOff();
    // Runs `work` on the main queue once the current event is over (a row's request
    // that reloads the table or runs a modal window: a reload deletes the rows).
    void afterRowEvent(std::function<void()> work);
    // The row of the open file list's task, or null.
    ZelDownloadTableCellView* openTaskRow();

    // datas = the framework's tasks, with the open file list put back under its task.
    void readTasks();
    // The open list's fields forgotten (the table is not reloaded).
    void forgetOpenList();
    void reloadFromRow();
    std::int64_t unfinishedCount() const;
    void tellUnfinished();

    DeletePurpose deletePurpose_ = DeletePurpose::Tasks;
    // The confirmation whose modal run has not been ended yet.
    ZelDownloadDeleteAlert* runningDeletePanel_ = nullptr;
    bool fileDeletionPending_ = false;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
};

} // namespace brivano
