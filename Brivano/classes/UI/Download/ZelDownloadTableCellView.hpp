// ZelDownloadTableCellView: one task row of the download list, 74 points high. From
// left to right: the delete-mode check box, the task name, its size and file count,
// the action strip (shown under the pointer), the play and add-files buttons, the
// state button with progress and speed or the failure text, and the operation button.
// The screen hands it the task's ZelTaskEntity with freshenData on creation and on
// each refresh notification for the task; the row keeps no copy of the numbers and
// never writes to the task.
//
// The row's actions: start, pause and retry; play (one video file of a BitTorrent task
// at once, several through the screen's file list, a task of another kind from its
// save folder); open the save folder; report; add and delete files and delete the
// task through the screen (the delegate); move the task in the queue. Task actions go
// to the download framework and show only through its next refresh. The right-click
// menu is the row's own, so a chosen item acts on the row that showed it.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadInformBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadReportPanel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/Download/ZelOpenfileBtn.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "ui/Controls.hpp"
#include "ui/Menu.hpp"
#include "ui/Window.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

class ZelDownloadTableCellView;

// What a row asks of the screen that owns it (held weakly: the screen outlives its rows).
class ZelDownloadTableCellViewDelegate {
public:
    virtual ~ZelDownloadTableCellViewDelegate() = default;
    // The list's delete-mode check box of the row changed.
    virtual void selectedDeleteCell(bool ticked, const TaskPtr& task) = 0;
    // Play on a BitTorrent task with two or more video files: those files.
    virtual void openDetail(const TaskPtr& task, const FileList& videoFiles) = 0;
    // The user asks to delete files of the task: all its files (maybe none).
    virtual void openDeleteDetail(const TaskPtr& task, const FileList& files) = 0;
    // The per-file delete bar was cancelled, or dropped before deleting the task.
    virtual void deleteTaskFileCancle(const TaskPtr& task) = 0;
    // The per-file bar's select-all box changed.
    virtual void deleteFileSelectAll(bool all) = 0;
    // The per-file bar's "删除".
    virtual void deleteTaskFile() = 0;
    // The user asks to add files to the task.
    virtual void addTaskFile(const TaskPtr& task) = 0;
    // A queue move is done.
    virtual void tableViewReloadData() = 0;
    // "删除本任务".
    virtual void deleteSingleTask(const TaskPtr& task) = 0;
};

class ZelDownloadTableCellView : public platform::ui::View,
                                 public ZelDownLoadInformBtnDelegate,
                                 public platform::ui::WindowDelegate {
public:
    using Constraints = std::vector<platform::ui::ConstraintRef>;

    // A row asking `services` for its actions (the list screen hands on its own).
    ZelDownloadTableCellView(platform::ui::Rect frame, ZelDownloadServicesRef services);
    ~ZelDownloadTableCellView() override;

    // Shows the task (kept in `data`).
    void freshenData(const std::shared_ptr<ZelTaskEntity>& task);
    // The finished look: no state button, no failure text; a non-BitTorrent task
    // whose cacheurl ends in a video extension (case kept) gets the play button.
    void downLoadCompleted(const std::shared_ptr<ZelTaskEntity>& task);
    // Anchors the action strip 27 points after `anchor`, centred on it.
    void loadoperationViewConstraints(platform::ui::View* anchor);
    // hidden false: the list's delete mode (check box shown, name moved right).
    void setDeleteBtnHidden(bool hidden);

    // Construction steps, in stacking order.
    void loadPlayBtn();
    void loadAddDownloadTaskBtn();
    void loadNameLabel();
    void loadSizeLabel();
    void loadFileCountBtn();
    void loadOperationView();
    void loadOpenFilePathBtn();
    void loadReportButton();
    void loadAddButton();
    void loadRemoveButton();
    void loadDeleteOperationView();
    void loaddownLoadInfBtn();
    void loadDownloadOperationBtn();
    void loadFailLabel();
    void loadGrayLine();
    void loadDeleteBtn();
    void loadMenu();

    void viewDidMoveToWindow() override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void scrollWheel(const platform::ui::Event& e) override;

    // Actions: the state button's delegate, the buttons' and the menu's (virtual, so
    // tests may count them).
    void starTask() override;
    void stopTask() override;
    virtual void videoPlay();
    virtual void addDownLoadFile();
    virtual void removeDownLoadFile();
    virtual void openDocument();
    virtual void report();
    virtual void downloadOperationBtnClick();
    virtual void deleteSelectAllBtnClick(platform::ui::Button* sender);
    virtual void deleteCancle();
    virtual void deleteTaskResp();
    virtual void deleteBtnClick();
    virtual void rightClickdeleteTask();
    virtual void moveToTop();
    virtual void moveToUp();
    virtual void moveToDown();
    // The report panel closing ends its modal run (matched by identity).
    void windowWillClose(platform::ui::Window& window) override;

    // Fields.
    ZelLabel* nameLabel() const { return nameLabel_; }
    ZelLabel* sizeLabel() const { return sizeLabel_; }
    ZelLabel* fileCountLabel() const { return fileCountLabel_; }
    ZelMouseChangeBtn* reportBtn() const { return reportBtn_; }
    ZelMouseChangeBtn* addBtn() const { return addBtn_; }
    ZelMouseChangeBtn* removeBtn() const { return removeBtn_; }
    ZelDownLoadInformBtn* downloadInfBtn() const { return downloadInfBtn_; }
    platform::ui::Button* deleteBtn() const { return deleteBtn_; }
    const platform::ui::ConstraintRef& nameLabelLeadingConstraint() const { return nameLabelLeadingConstraint_; }
    const Constraints& FileCountConstraints() const { return fileCountConstraints_; }
    const std::shared_ptr<ZelTaskEntity>& data() const { return data_; }
    void setData(std::shared_ptr<ZelTaskEntity> task) { data_ = std::move(task); }
    ZelDownloadTableCellViewDelegate* delegate() const { return delegate_; }
    void setDelegate(ZelDownloadTableCellViewDelegate* d) { delegate_ = d; }
    ZelPointButton* playBtn() const { return playBtn_; }
    ZelPointButton* downloadOperationBtn() const { return downloadOperationBtn_; }
    ZelPointButton* addDwonLoadTFileBtn() const { return addDwonLoadTFileBtn_; }
    ZelLabel* failLabel() const { return failLabel_; }
    const std::optional<std::string>& filePath() const { return filePath_; }
    const std::array<const char*, 13>& typeArray() const { return typeArray_; }
    ZelOpenfileBtn* openFilePathBtn() const { return openFilePathBtn_; }
    platform::ui::View* operationView() const { return operationView_; }
    platform::ui::View* deleteOperationView() const { return deleteOperationView_; }
    const Constraints& operationViewConstraints() const { return operationViewConstraints_; }
    ZelBlueButton* deleteTaskBtn() const { return deleteTaskBtn_; }
    platform::ui::Button* deleteSelectAllBtn() const { return deleteSelectAllBtn_; }
    std::optional<int> trackingTage() const { return trackingTage_; }
    platform::ui::MenuItem* moveUpItem() const { return moveUpItem_.get(); }
    platform::ui::MenuItem* moveDownItem() const { return moveDownItem_.get(); }
    platform::ui::MenuItem* moveTopItem() const { return moveTopItem_.get(); }
    platform::ui::MenuItem* removeItem() const { return removeItem_.get(); }
    platform::ui::MenuItem* addItem() const { return addItem_.get(); }
    platform::ui::MenuItem* rightClickDeleteTaskItem() const { return rightClickDeleteTaskItem_.get(); }
    ZelLabel* operationViewSeparatorView1() const { return operationViewSeparatorView1_; }
    ZelLabel* operationViewSeparatorView2() const { return operationViewSeparatorView2_; }
    platform::ui::View* grayLine() const { return grayLine_; }
    platform::ui::Menu* rowMenu() const { return menu_.get(); }
    ZelDownLoadReportPanel* reportPanel() const { return reportPanel_.get(); }

private:
    void pin(platform::ui::View* v, const Constraints& cs);
    void turnSelectAllOff();
    void moveInQueue(const std::function<void(const TaskPtr&, ZelDownloadServices::Completion)> ZelDownloadServices::*operation);
    void showFileCount(std::size_t files);
    void placeStripItems(bool withFiles);
    // The menu item's action: this row's member, or none (the item shows disabled).
    void setItemAction(const std::shared_ptr<platform::ui::MenuItem>& item, void (ZelDownloadTableCellView::*member)());
    bool isVideoName(const std::string& fileName) const;
    ZelLabel* makeSeparator();

    ZelDownloadServicesRef services_;
    ZelLabel* nameLabel_;
    ZelLabel* sizeLabel_;
    ZelLabel* fileCountLabel_;
    ZelMouseChangeBtn* reportBtn_;
    ZelMouseChangeBtn* addBtn_;
    ZelMouseChangeBtn* removeBtn_;
    ZelDownLoadInformBtn* downloadInfBtn_;
    platform::ui::Button* deleteBtn_ = nullptr;
    platform::ui::ConstraintRef nameLabelLeadingConstraint_;
    Constraints fileCountConstraints_;
    std::shared_ptr<ZelTaskEntity> data_;
    ZelDownloadTableCellViewDelegate* delegate_ = nullptr;
    ZelPointButton* playBtn_;
    ZelPointButton* downloadOperationBtn_;
    ZelPointButton* addDwonLoadTFileBtn_;
    ZelLabel* failLabel_;
    std::optional<std::string> filePath_;
    std::array<const char*, 13> typeArray_;
    ZelOpenfileBtn* openFilePathBtn_;
    platform::ui::View* operationView_;
    platform::ui::View* deleteOperationView_;
    Constraints operationViewConstraints_;
    ZelBlueButton* deleteTaskBtn_ = nullptr;
    platform::ui::Button* deleteSelectAllBtn_ = nullptr;
    std::optional<int> trackingTage_;
    std::shared_ptr<platform::ui::MenuItem> moveUpItem_, moveDownItem_, moveTopItem_, removeItem_, addItem_,
        rightClickDeleteTaskItem_;
    ZelLabel* operationViewSeparatorView1_ = nullptr;
    ZelLabel* operationViewSeparatorView2_ = nullptr;
    ZelLabel* firstSeparator_ = nullptr;
    platform::ui::View* grayLine_ = nullptr;
    std::shared_ptr<platform::ui::Menu> menu_;
    std::shared_ptr<ZelDownLoadReportPanel> reportPanel_;
};

} // namespace brivano
