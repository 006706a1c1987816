// ZelDownloadAlert: the small modal "提示" panel about a download task problem, with
// the views of three layouts of which showAlert(type) shows one: task creation failed
// (icon, "很遗憾,任务创建失败!", "重试"), disk full (the disk-space ring, "磁盘空间不足,
// 剩余<size>" with the size red but its last letter, "请及时清理磁盘后重新开始下载",
// "关闭") and task exists (icon, "任务已存在,是否需要重新下载?", "确定" and "取消").
// The owners (the application shell's disk-full handler, the task creation entry)
// open the disk-full layout 451 x 148 and run it modally; "关闭" and "取消" stop the
// modal run and close the panel.
//
// Layout: nine views in one white root view, computed once from the panel's frame
// with its title bar (Window::frameRectForContentRect). The free space of the disk-full
// line is read when the panel is built; later layouts show the same number.
//
// The task-creation-failed layout is opened for a chosen source that cannot become a
// task (ZelCreateTaskCommon::createFailAlert); its "重试" ends the alert as "关闭" does,
// since trying again cannot mend that. "确定" of the task-exists layout does nothing
// (no code opens that layout).
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelRoundView.hpp"

#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <memory>

namespace brivano {

enum class ZelDownloadAlertType { Exist = 0, Fail = 1, Memory = 2 };

class ZelDownloadAlert : public platform::ui::Window {
public:
    ZelDownloadAlert(platform::ui::Rect contentRect, unsigned styleMask,
                     ZelDiskSpace disk = ZelDiskSpace::startupDisk());

    // The task the alert is about, for an owner that wishes to keep it; not read here.
    std::shared_ptr<ZelTaskEntity> taskEnity;

    platform::ui::View* rootView() const { return rootView_; }
    platform::ui::ImageView* failImgView();
    ZelLabel* taskLabel();
    ZelBlueButton* retryButton();
    ZelBlueButton* cancelButton();
    ZelBlueButton* closeButton();
    ZelRoundView* roundView();
    ZelLabel* diskAlertTitle();
    ZelLabel* diskAlertSubTitle();

    // Hides every view of the root view, then shows those of the layout.
    void showAlert(ZelDownloadAlertType type);

    void retryButtonClicked();
    // Stops the application's modal run, then closes the panel.
    void closeButtonClicked();
    void cancelButtonClicked();

    // "磁盘空间不足,剩余" + the size text, the size red except its last character.
    static platform::ui::AttributedString freeSpaceText(std::int64_t freeBytes);

private:
    platform::ui::Rect panelFrame() const;
    void styleLabel(ZelLabel* label, double fontSize, platform::ui::Color color);

    ZelDiskSpace disk_;
    platform::ui::View* rootView_ = nullptr;
    platform::ui::ImageView* failImgView_ = nullptr;
    ZelLabel* taskLabel_ = nullptr;
    ZelBlueButton* retryButton_ = nullptr;
    ZelBlueButton* cancelButton_ = nullptr;
    ZelBlueButton* closeButton_ = nullptr;
    ZelRoundView* roundView_ = nullptr;
    ZelLabel* diskAlertTitle_ = nullptr;
    ZelLabel* diskAlertSubTitle_ = nullptr;
    ZelDownloadAlertType shown_ = ZelDownloadAlertType::Memory;
};

} // namespace brivano
