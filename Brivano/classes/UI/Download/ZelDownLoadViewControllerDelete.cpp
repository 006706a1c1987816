// The downloads screen's tool bar actions, delete mode, the deletion of tasks and of a
// task's files through the confirmation, and adding files to a task.
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"

#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "base/MainQueue.hpp"
#include "ui/Application.hpp"

#include <algorithm>
#include <cctype>

namespace brivano {

namespace ui = platform::ui;

namespace {
const char* const kStartAll = "全部开始";
const char* const kPauseAll = "全部暂停";
const char* const kDelete = "删除";

// The tool bar button and the per-file delete button share this title: 0 gives "删除", 3 gives
// "删除(3)".
std::string counted(std::size_t n) { return n == 0 ? std::string(kDelete) : "删除(" + std::to_string(n) + ")"; }

// Sets state and image together, because the image does not follow the state by itself; setting
// just one would show a tick that the state does not hold, or the reverse.
void showBox(ui::Button* box, bool on) {
    box->setState(on ? 1 : 0);
    box->setImage(ui::Image::named(on ? "select_true.png" : "select_false.png"));
}

// A software task: its resource type is present and contains "soft".
bool isSoftware(const TaskPtr& task) {
    // A null task or an absent resource type counts as not software. The search is case-sensitive
    // and matches anywhere in the text.
    if (!task) return false;
    const auto rtype = task->rtype();
    return rtype && rtype->find("soft") != std::string::npos;
}

// The bytes go through unsigned char because std::tolower is undefined for negative values, which
// a plain char may hold.
std::string loweredType(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
} // namespace

// The confirmation's delegate: hands the answer to the screen while the screen lives
// and the confirmation is still the screen's latest one.
class ZelDownLoadViewController::DeleteAnswer : public ZelDownloadDeleteAlertDelegate {
public:
    // The panel is held as a bare pointer and used just for comparison: the panel owns this
    // delegate, so a shared pointer back would keep both alive for ever. An answer from a
    // confirmation that openDeletePanel has since replaced is dropped.
    DeleteAnswer(ZelDownLoadViewController* screen, const ZelDownloadDeleteAlert* panel)
        : answer_(ui::weakly(screen, [panel](ZelDownLoadViewController& s, bool ok, bool deleteLocal) {
              if (s.deletePanel.get() != panel) return;
              s.deletePanelBtnClick(ok, deleteLocal);
          })) {}
    void deletePanelBtnClick(bool ok, bool deleteLocal) override { answer_(ok, deleteLocal); }

private:
    std::function<void(bool ok, bool deleteLocal)> answer_;
};

// Puts the work off to a later turn of the main queue, so that the row's own event handling has
// returned before the table is reloaded or a modal run starts. The work is dropped if the screen
// has gone by then, which is what lets callers capture a bare this.
void ZelDownLoadViewController::afterRowEvent(std::function<void()> work) {
    platform::mainQueue().async(
        ui::weakly(this, [work = std::move(work)](ZelDownLoadViewController&) { work(); }));
}

// Finds the cell of the task whose file list is open by searching the subviews of row PreClickRow.
// Gives null when no list is open, the table has no such row or the row holds no task cell, so
// callers must check.
ZelDownloadTableCellView* ZelDownLoadViewController::openTaskRow() {
    if (!PreClickRow || !tableView) return nullptr;
    ui::TableRowView* row = tableView->rowViewAtRow(*PreClickRow, true);
    if (!row) return nullptr;
    for (ui::View* v : row->subviews())
        if (auto* cell = dynamic_cast<ZelDownloadTableCellView*>(v)) return cell;
    return nullptr;
}

void ZelDownLoadViewController::turnSelectAllOff() { showBox(deleteSelectAllBtn, false); }

// ---- start all, pause all ----

void ZelDownLoadViewController::toolBarStarBtnclick() {
    // An unset service gives an empty task list instead of calling an empty std::function, which
    // would throw.
    const TaskList tasks = services_->taskList ? services_->taskList().downloadUnFinishedTasks() : TaskList{};
    // Stays disabled until goOn runs, so a second click cannot ask for the opposite operation
    // while the first is under way.
    starBtn->setEnabled(false);
    // The framework calls back on its task queue; the screen goes on on the main queue.
    auto goOn = ui::weakly(this, [](ZelDownLoadViewController& s) {
        // The view may have been unloaded while the framework worked; its buttons must not be
        // touched then.
        if (!s.isViewLoaded()) return;
        s.starBtn->setEnabled(true);
        s.addDownloadTask();
    });
    ZelDownloadServices::Completion done = [goOn] { platform::mainQueue().async(goOn); };
    const ZelDownloadServices& services = *services_;
    // The title is the state: "全部开始" means that this click starts the tasks. It must be read
    // before the next line swaps it for the title of the opposite action.
    const bool start = starBtn->label()->stringValue() == kStartAll;
    starBtn->loadViewWithBtnTitle(start ? kPauseAll : kStartAll);
    const auto& operation = start ? services.startTasks : services.stopTasks;
    // With no operation set, done is called directly, so the button is enabled again by the same
    // path.
    if (operation)
        operation(tasks, done);
    else
        done();
}

// ---- delete mode ----

void ZelDownLoadViewController::toolBarDeleteBtnclick() {
    // One click enters delete mode and the next leaves it; the leaving click asks for confirmation
    // if tasks are ticked. Example: the first click drops the old choice, two ticks fill
    // deleteTaskArray with 2 tasks, and the second click finds them and opens the confirmation.
    deleteBtn->btnClick();
    // A per-file deletion still under way is cancelled first, so that its chosen files do not mix
    // with the ticked tasks.
    if (PreClickRow || needRemoveEntity || needRemoveFileResps) cancleDeleteResps();
    if (isDisplayDelete) {
        isDisplayDelete = false;
        hiddenStarBtn(false);
    } else {
        isDisplayDelete = true;
        resumeCellDeleteBtnsState();
        turnSelectAllOff();
        hiddenStarBtn(true);
        // Reset rather than cleared: "no choice made yet" is told apart from "everything
        // unticked", and freshenDeleteBtnLabel and windowWillClose treat the two differently. It
        // also keeps the check below from opening a confirmation on entering.
        deleteTaskArray.reset();
    }
    if (deleteTaskArray && !deleteTaskArray->empty()) openDeletePanel(DeletePurpose::Tasks, false);
    loadNODownLoadView();
    tableView->reloadData();
}

// Keeps deleteTaskArray in step with one row's box. Unticking a row also unticks "select all",
// since not all tasks are chosen any more; ticking the last open row does not tick it. Unticking
// removes every entry equal to the task.
void ZelDownLoadViewController::selectedDeleteCell(bool ticked, const TaskPtr& task) {
    if (ticked) {
        if (!deleteTaskArray) deleteTaskArray.emplace();
        deleteTaskArray->push_back(task);
    } else {
        turnSelectAllOff();
        if (deleteTaskArray)
            deleteTaskArray->erase(std::remove(deleteTaskArray->begin(), deleteTaskArray->end(), task),
                                   deleteTaskArray->end());
    }
    freshenDeleteBtnLabel();
}

// Before the first tick there is no array and the title stays as it is. The absent image name
// shows the title alone, as delete mode does.
void ZelDownLoadViewController::freshenDeleteBtnLabel() {
    if (!deleteTaskArray) return;
    deleteBtn->loadViewWithBtnTitle(counted(deleteTaskArray->size()), std::nullopt);
}

// Reads the state the box already has and brings the rest in line with it: its image, the boxes of
// the rows and the chosen tasks. A null box stands for the screen's own "select all" box.
void ZelDownLoadViewController::deleteSelectAllBtnClick(ui::Button* box) {
    if (!box) box = deleteSelectAllBtn;
    const bool on = box->state() != 0;
    box->setImage(ui::Image::named(on ? "select_true.png" : "select_false.png"));
    if (tableView->numberOfRows() == 0) return;
    // Only realized rows have views to update, and passing false avoids creating more. The choice
    // itself is built from datas below, so tasks scrolled out of sight are included.
    for (long i : tableView->realizedRows()) {
        ui::TableRowView* row = tableView->rowViewAtRow(i, false);
        if (!row) continue;
        for (ui::View* v : row->subviews())
            if (auto* cell = dynamic_cast<ZelDownloadTableCellView*>(v)) showBox(cell->deleteBtn(), on);
    }
    // Rebuilt from nothing, so tasks ticked one by one before do not appear twice. File lists
    // among the entries are skipped: with a task, a file list and a task in datas, two tasks are
    // chosen and the title becomes "删除(2)".
    if (!deleteTaskArray) deleteTaskArray.emplace();
    deleteTaskArray->clear();
    if (on && datas)
        for (const auto& entry : *datas)
            if (const auto* task = std::get_if<TaskPtr>(&entry)) deleteTaskArray->push_back(*task);
    freshenDeleteBtnLabel();
}

// Unticks the boxes of realized rows only and leaves deleteTaskArray alone; callers clear the
// choice themselves where they need to.
void ZelDownLoadViewController::resumeCellDeleteBtnsState() {
    for (long i : tableView->realizedRows()) {
        ui::TableRowView* row = tableView->rowViewAtRow(i, false);
        if (!row) continue;
        for (ui::View* v : row->subviews())
            if (auto* cell = dynamic_cast<ZelDownloadTableCellView*>(v)) showBox(cell->deleteBtn(), false);
    }
}

// The choice must be emptied before the toggle is called: toolBarDeleteBtnclick would otherwise
// take the ticked tasks for a deletion and open the confirmation.
void ZelDownLoadViewController::cancleDeleteTask() {
    if (!isDisplayDelete) return; // only delete mode has a "取消"
    if (deleteTaskArray) deleteTaskArray->clear();
    resumeCellDeleteBtnsState();
    toolBarDeleteBtnclick(); // leaves delete mode; nothing chosen, nothing asked
    turnSelectAllOff();
}

// btnClick is a toggle, so it is called only while the button is on; a deletion started from a
// single row comes here with the button off, and an unguarded call would turn it on.
void ZelDownLoadViewController::leaveDeleteModeLook() {
    isDisplayDelete = false;
    if (deleteBtn->btnOn()) deleteBtn->btnClick();
    hiddenStarBtn(false);
}

void ZelDownLoadViewController::deleteSingleTask(const TaskPtr& task) {
    afterRowEvent([this, task] {
        // Neither ticked tasks nor ticked files go with this confirmation.
        if (isDisplayDelete) cancleDeleteTask();
        if (PreClickRow || needRemoveEntity || needRemoveFileResps) cancleDeleteResps();
        // Set after both cancellations, because cancleDeleteTask empties this same array.
        deleteTaskArray = TaskList{task};
        openDeletePanel(DeletePurpose::Tasks, false);
    });
}

// ---- the confirmation ----

void ZelDownLoadViewController::openDeletePanel(DeletePurpose purpose, bool forceLocal) {
    // Shows the confirmation and does not return until its modal run ends. The answer arrives
    // inside runModal through DeleteAnswer, and a close through windowWillClose, so the purpose,
    // the pending flag and the running panel must be set before the run starts.
    auto panel = std::make_shared<ZelDownloadDeleteAlert>(ui::Rect{0, 0, 450, 150},
                                                          ui::WindowStyleTitled | ui::WindowStyleClosable);
    panel->center();
    panel->setTitle("提示");
    if (forceLocal) panel->defaultDeleteLocal();
    panel->setDeleteDelegate(std::make_shared<DeleteAnswer>(this, panel.get()));
    // As window delegate the screen also learns of a close through the title bar, which gives no
    // answer through the delete delegate.
    panel->setDelegate(this);
    deletePanel = panel;
    deletePurpose_ = purpose;
    fileDeletionPending_ = false;
    runningDeletePanel_ = panel.get();
    // The screen may go while the confirmation runs.
    const auto screen = lifetimeWatch();
    ui::Application::runModal(*panel);
    if (screen.expired()) return;
    // endDeleteSession has usually cleared this already. The comparison keeps the entry of another
    // confirmation opened during the run.
    if (runningDeletePanel_ == panel.get()) runningDeletePanel_ = nullptr;
}

// The purpose stored by openDeletePanel picks the path. The check box plays no part for files,
// whose confirmation is opened with the box forced on.
void ZelDownLoadViewController::deletePanelBtnClick(bool ok, bool removeFiles) {
    if (deletePurpose_ == DeletePurpose::Files)
        answerFiles(ok);
    else
        answerTasks(ok, removeFiles);
}

// Closing leads to windowWillClose, which does the clean-up. The visibility check keeps a panel
// that is already closed from being closed again.
void ZelDownLoadViewController::closeDeletePanel() {
    const auto panel = deletePanel; // kept while it closes
    if (panel && panel->isVisible()) panel->close();
}

// Ends the modal run once, although both the close and the answer lead here: the first call clears
// runningDeletePanel_ and later ones return at once. stopModal is called only if this panel is the
// current modal window, so that the run of another window is not ended in its place.
void ZelDownLoadViewController::endDeleteSession() {
    ZelDownloadDeleteAlert* panel = runningDeletePanel_;
    if (!panel) return;
    runningDeletePanel_ = nullptr;
    if (ui::Application::modalWindow() == panel) ui::Application::stopModal();
}

// With "确定" the rows go first, then the framework is asked to delete, and tasksDeleted follows
// when it is done. With "取消" only the choice is dropped. Both ways end the modal run, leave delete
// mode and reload the table.
void ZelDownLoadViewController::answerTasks(bool ok, bool removeFiles) {
    if (ok) {
        // A software task of a per-file deletion with no file: the task itself.
        if (isSoftware(needRemoveEntity) && (!deleteTaskArray || deleteTaskArray->empty()))
            deleteTaskArray = TaskList{needRemoveEntity};
        if (deleteTaskArray) {
            // A copy, so that clearing deleteTaskArray below does not empty the list used for
            // removing rows and handed to the framework.
            const TaskList chosen = *deleteTaskArray;
            // The tasks leave the list at once, before the framework has done anything.
            if (datas) {
                auto& d = *datas;
                d.erase(std::remove_if(d.begin(), d.end(),
                                       [&](const Entry& e) {
                                           const auto* t = std::get_if<TaskPtr>(&e);
                                           return t && std::find(chosen.begin(), chosen.end(), *t) != chosen.end();
                                       }),
                        d.end());
            }
            // An open file list under a task that left goes with it; one under another
            // task stays there.
            if (openTaskArray) {
                // Erasing tasks has moved the rows, so the open list is found again by pointer.
                // Example: with tasks A and B and the list of B at rows 0, 1 and 2, deleting A
                // puts the list at 1 and PreClickRow becomes 0.
                std::optional<long> at;
                for (std::size_t i = 0; datas && i < datas->size(); ++i) {
                    const auto* l = std::get_if<FileListRef>(&(*datas)[i]);
                    if (l && *l == openTaskArray) at = long(i);
                }
                if (at && *at > 0 && taskAt(*at - 1)) {
                    PreClickRow = *at - 1;
                } else {
                    if (at) datas->erase(datas->begin() + *at);
                    forgetOpenList();
                }
            }
            const ZelDownloadServices& services = *services_;
            auto deleted = ui::weakly(this, [](ZelDownLoadViewController& s) { s.tasksDeleted(); });
            if (services.deleteTasks)
                services.deleteTasks(chosen, removeFiles, [deleted] { platform::mainQueue().async(deleted); });
            // Emptied before the panel closes, so windowWillClose does not take the answered
            // choice for an abandoned one.
            deleteTaskArray->clear();
        }
        closeDeletePanel();
    } else {
        closeDeletePanel();
        if (deleteTaskArray) deleteTaskArray->clear();
        resumeCellDeleteBtnsState();
    }
    endDeleteSession();
    leaveDeleteModeLook();
    loadNODownLoadView();
    turnSelectAllOff();
    tableView->reloadData();
}

// Second part of answerTasks, run on the main queue once the framework is done. The rows have left
// the table by then, so the list is worked on again only if a file list is open.
void ZelDownLoadViewController::tasksDeleted() {
    if (!isViewLoaded()) return;
    if (PreClickRow) {
        forgetOpenList();
        addDownloadTask();
    }
    resumeCellDeleteBtnsState();
    tellUnfinished();
}

// Runs for a close through the title bar as well as through closeDeletePanel. Chosen files mean a
// per-file deletion, which is cancelled; tasks still chosen mean no "确定" was given, so they are
// dropped. An empty array needs no work here. Ending the session matters for the title bar, where
// no answer would stop the modal run.
void ZelDownLoadViewController::windowWillClose(ui::Window& window) {
    if (!deletePanel || &window != deletePanel.get()) return;
    if (needRemoveFileResps) {
        cancleDeleteResps();
    } else if (!deleteTaskArray) {
        loadNODownLoadView();
        tableView->reloadData();
    } else if (!deleteTaskArray->empty()) {
        deleteTaskArray->clear();
        loadNODownLoadView();
        tableView->reloadData();
    }
    endDeleteSession();
}

// ---- a task's files ----

void ZelDownLoadViewController::openDeleteDetail(const TaskPtr& task, const FileList& files) {
    // Two or more files open a list under the task for choosing; fewer go straight to the
    // confirmation. Example: a task at row 4 with 3 files gets its list at row 5, and PreClickRow
    // becomes 4.
    afterRowEvent([this, task, files] {
        if (isDisplayDelete) cancleDeleteTask();
        if (PreClickRow || needRemoveEntity || needRemoveFileResps) cancleDeleteResps();
        needRemoveEntity = task;
        if (files.size() < 2) {
            // One file (or none): straight to the confirmation, no per-file bar.
            needRemoveFileResps = std::make_shared<FileList>(files);
            deleteTaskFileNow();
            return;
        }
        // Looked up after the cancellations above, which may have taken another file list out and
        // moved the rows.
        const auto found = indexOf(task);
        if (!found) return;
        auto list = std::make_shared<FileList>(files);
        datas->insert(datas->begin() + *found + 1, list);
        PreClickRow = *found;
        // The same shared list as the entry in datas: answerFiles erases files through this
        // pointer and the table's entry changes with it, and answerTasks finds the entry by
        // comparing pointers.
        openTaskArray = list;
        isDisplayDeleteSingle = true;
        tableView->reloadData();
    });
}

// Stores the choice even when the row cannot be found; only the box and the count on the button
// need the row. A null list counts as 0 files.
void ZelDownLoadViewController::needRemoveTaskFileResps(const FileListRef& files, const TaskPtr& task, bool all) {
    needRemoveFileResps = files;
    needRemoveEntity = task;
    if (ZelDownloadTableCellView* row = openTaskRow()) {
        showBox(row->deleteSelectAllBtn(), all);
        row->deleteTaskBtn()->setButtonTitle(counted(files ? files->size() : 0), ui::Color::white(), ui::Font::system(12));
    }
}

// "All" hands the view a copy of its file list, so that unticking a file later does not remove it
// from the files shown. Afterwards needRemoveFileResps is the view's own chosen list, not a second
// copy.
void ZelDownLoadViewController::deleteFileSelectAll(bool all) {
    ZelDownloadDetailView* detail = downloadDetailView.data();
    if (!detail) return;
    if (all)
        detail->setDeleteDatas(std::make_shared<FileList>(*detail->datas()));
    else
        detail->deleteDatas()->clear();
    detail->tableView()->reloadData();
    needRemoveFileResps = detail->deleteDatas();
    needRemoveEntity = detail->entity();
}

// The list is made new with just this file, so files ticked elsewhere do not go with it.
void ZelDownLoadViewController::deletesingleResp(const TaskPtr& task, const std::shared_ptr<ZelTaskFileResp>& file) {
    afterRowEvent([this, task, file] {
        needRemoveFileResps = std::make_shared<FileList>(FileList{file});
        needRemoveEntity = task;
        openDeletePanel(DeletePurpose::Files, true);
    });
}

void ZelDownLoadViewController::deleteTaskFile() {
    afterRowEvent([this] { deleteTaskFileNow(); });
}

// Chosen files lead to the file confirmation. With none chosen, a software task is confirmed as a
// whole, and answerTasks then takes it from needRemoveEntity; for other tasks there is nothing to
// delete and the choice is closed.
void ZelDownLoadViewController::deleteTaskFileNow() {
    if (!needRemoveFileResps || needRemoveFileResps->empty()) {
        if (!isSoftware(needRemoveEntity)) {
            removeDeleteDetailView();
            return;
        }
        // A software task with no file chosen: the whole task, files removed.
        openDeletePanel(DeletePurpose::Tasks, true);
        return;
    }
    openDeletePanel(DeletePurpose::Files, true);
}

void ZelDownLoadViewController::removeDeleteDetailView() {
    if (ZelDownloadTableCellView* row = openTaskRow()) {
        row->deleteOperationView()->setHidden(true);
        if (row->data()) deleteTaskFileCancle(row->data());
        showBox(row->deleteSelectAllBtn(), false);
    }
    // Without a file list there is no row to reset; the chosen task is forgotten too.
    needRemoveEntity.reset();
    needRemoveFileResps.reset();
}

void ZelDownLoadViewController::answerFiles(bool ok) {
    if (fileDeletionPending_) return;
    if (!ok) {
        closeDeletePanel(); // closes the file list and forgets the chosen files
        endDeleteSession();
        return;
    }
    // A copy, because the loop below erases from openTaskArray and must not walk a list that it
    // may be changing.
    const FileList chosen = needRemoveFileResps ? *needRemoveFileResps : FileList{};
    if (openTaskArray)
        for (const auto& file : chosen)
            openTaskArray->erase(std::remove(openTaskArray->begin(), openTaskArray->end(), file), openTaskArray->end());
    // The confirmation stays open until the framework is done; it takes no second answer.
    fileDeletionPending_ = true;
    // Kept alive until filesDeleted has run, so that its comparison by address cannot match a
    // later panel at the same address.
    const std::shared_ptr<ZelDownloadDeleteAlert> panel = deletePanel;
    panel->OKBtn()->btn()->setEnabled(false);
    panel->cancelBtn()->btn()->setEnabled(false);
    const ZelDownloadServices& services = *services_;
    if (!services.deleteSubFileWithTask) return;
    auto deleted = ui::weakly(this, [panel](ZelDownLoadViewController& s) { s.filesDeleted(panel); });
    services.deleteSubFileWithTask(needRemoveEntity, chosen, [deleted] { platform::mainQueue().async(deleted); });
}

void ZelDownLoadViewController::filesDeleted(const std::shared_ptr<ZelDownloadDeleteAlert>& panel) {
    if (!isViewLoaded()) return;
    // Only the latest confirmation may release the flag; a late completion of an earlier one must
    // not let a newer one take a second answer.
    if (panel == deletePanel) fileDeletionPending_ = false;
    if (panel != deletePanel || runningDeletePanel_ != panel.get()) {
        // Closed while it waited: the file list is closed already; show the tasks now.
        readTasks();
        loadNODownLoadView();
        tableView->reloadData();
        return;
    }
    // A file list needs at least two files, as in openDeleteDetail. Of 3 files with 1 deleted, 2
    // remain and the table is not read anew; of 2 with 1 deleted, the list goes and the tasks are
    // read again. A deletion without an open list takes the second path too.
    if (openTaskArray && openTaskArray->size() >= 2) {
        isDisplayDeleteSingle = false;
    } else {
        removeDeletecCell();
        forgetOpenList();
        readTasks();
        loadNODownLoadView();
        tableView->reloadData();
    }
    needRemoveEntity.reset();
    tableView->reloadData();
    closeDeletePanel(); // closes a file list still open
    endDeleteSession();
}

// ---- adding files ----

void ZelDownLoadViewController::addTaskFile(const TaskPtr& task) {
    // Marks the task for rebuilding and opens the creation window that fits its type. Without a
    // task or the creation service nothing happens.
    afterRowEvent([this, task] {
        if (!task || !services_->taskCreation) return;
        task->setReBuildTask(true);
        auto& creation = services_->taskCreation();
        // May be called long after this method has returned, so it shows the success message only
        // while the screen and its view are there.
        auto added = ui::weakly(this, [](ZelDownLoadViewController& s) {
            if (!s.isViewLoaded()) return;
            ZelAddSuccessAlert::showInOwnerView(*s.view());
        });
        creation.setReportParams("", "", std::string(), std::move(added));
        // Lowered first, so "BT" and "bt" are the same. An absent type becomes an empty text,
        // which matches no branch and opens nothing.
        const std::string type = loweredType(task->type().value_or(""));
        if (type == "bt" || type == "magnet" || type == "local_bt")
            creation.createTaskAlert(task);
        else if (type == "http" || type == "ftp" || type == "zel")
            creation.createTaskPanel(task, std::nullopt);
    });
}

} // namespace brivano
