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
// The tool bar's controls are built here; their clicks, delete mode and the deletion of
// tasks and files are members the delete workflow fills (the virtual ones marked so).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"
#include "Brivano/classes/UI/Download/DownLoadDetail/ZelDownloadDetailView.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadToolBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadTableCellView.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/NotificationCenter.hpp"
#include "ui/TableView.hpp"
#include "ui/ViewController.hpp"

#include <QPointer>

#include <array>
#include <cstdint>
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
                                  public ZelDownloadTableCellViewDelegate,
                                  public ZelDownloadDetailViewDelegate {
public:
    // An entry of the table: a task, or the open file list (the list object itself).
    using Entry = std::variant<TaskPtr, FileListRef>;

    ZelDownLoadViewController();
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

    // The delete workflow's members: the tool bar's clicks, delete mode, the deletion of
    // tasks and of a task's files, adding files. Nothing here yet.
    virtual void toolBarStarBtnclick() {}
    virtual void toolBarDeleteBtnclick() {}
    virtual void deleteSelectAllBtnClick(platform::ui::Button*) {}
    virtual void cancleDeleteTask() {}
    void selectedDeleteCell(bool, const TaskPtr&) override {}
    void openDeleteDetail(const TaskPtr&, const FileList&) override {}
    void deleteFileSelectAll(bool) override {}
    void deleteTaskFile() override {}
    void addTaskFile(const TaskPtr&) override {}
    void deleteSingleTask(const TaskPtr&) override {}
    void needRemoveTaskFileResps(const FileListRef&, const TaskPtr&, bool) override {}
    void deletesingleResp(const TaskPtr&, const std::shared_ptr<ZelTaskFileResp>&) override {}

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
    // datas = the framework's tasks, with the open file list put back under its task.
    void readTasks();
    // The open list's fields forgotten (the table is not reloaded).
    void forgetOpenList();
    void reloadFromRow();
    std::int64_t unfinishedCount() const;
    void tellUnfinished();

    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace brivano
