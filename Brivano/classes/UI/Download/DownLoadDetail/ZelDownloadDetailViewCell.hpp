// ZelDownloadDetailViewCell: one file of a task in the task's file list, 40 points
// high. Normal mode: a play button, the file name and a right-click menu ("删除文件",
// "打开文件夹"); the play button reports the opening, starts the task unless it is
// downloading or finished, and plays the file. Delete mode: a selection box in the
// play button's place and no menu; the box tells the list. The row is tinted while the
// pointer is over it.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "ui/Controls.hpp"
#include "ui/Menu.hpp"

#include <memory>
#include <optional>

namespace brivano {

class ZelDownloadDetailViewCellDelegate {
public:
    virtual ~ZelDownloadDetailViewCellDelegate() = default;
    // The selection box of this file was ticked or unticked.
    virtual void selectedDeleteFileResp(bool ticked, const std::shared_ptr<ZelTaskFileResp>& file) = 0;
    // "删除文件" was chosen for this file.
    virtual void deletesingleTaskResp(const TaskPtr& task, const std::shared_ptr<ZelTaskFileResp>& file) = 0;
};

class ZelDownloadDetailViewCell : public platform::ui::View {
public:
    // A file row asking `services` to play and open folders (its list hands on its own).
    ZelDownloadDetailViewCell(platform::ui::Rect frame, ZelDownloadServicesRef services);

    // Shows the file: its name (and tool tip), the row white.
    void freshenData(const std::shared_ptr<ZelTaskFileResp>& file);
    // true: delete mode (box shown, play button hidden, no menu).
    void displayDeleteBtn(bool on);
    // The box's image and state, without telling the delegate.
    void selectDelete(bool on);

    void loadPlayBtn();
    void loadNameLabel();
    void loadDeleteBtn();
    void loadMenu();

    // Actions.
    void videoPlay();
    void deleteBtnClick();
    void deleteTaskResp();
    void openFilePath();

    void viewDidMoveToWindow() override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;
    void scrollWheel(const platform::ui::Event& e) override;

    ZelLabel* nameLabel() const { return nameLabel_; }
    const std::shared_ptr<ZelTaskFileResp>& data() const { return data_; }
    void setData(std::shared_ptr<ZelTaskFileResp> file) { data_ = std::move(file); }
    ZelButton* playBtn() const { return playBtn_; }
    const TaskPtr& entity() const { return entity_; }
    void setEntity(TaskPtr task) { entity_ = std::move(task); }
    platform::ui::Button* deleteBtn() const { return deleteBtn_; }
    ZelDownloadDetailViewCellDelegate* delegate() const { return delegate_; }
    void setDelegate(ZelDownloadDetailViewCellDelegate* d) { delegate_ = d; }
    std::optional<int> trackingTage() const { return trackingTage_; }
    platform::ui::Menu* rightmenu() const { return rightmenu_.get(); }

private:
    ZelDownloadServicesRef services_;
    ZelLabel* nameLabel_;
    std::shared_ptr<ZelTaskFileResp> data_;
    ZelButton* playBtn_;
    TaskPtr entity_;
    platform::ui::Button* deleteBtn_ = nullptr;
    ZelDownloadDetailViewCellDelegate* delegate_ = nullptr;
    std::optional<int> trackingTage_;
    std::shared_ptr<platform::ui::Menu> rightmenu_;
};

} // namespace brivano
