// ZelCreateTaskPanel: the "新建任务" panel in which the user confirms a new download:
// the task's icon, name and size, the save-folder menu (one row, "下载 " at first, the
// user's Downloads folder) with the folder-choice button, the disk warning
// "磁盘空间不足", for torrent-like tasks the file-choice table, and "立即下载", which
// is blue when the choice can be handed over and grey otherwise (the colour is the
// only mark: the click repeats the checks). The hand-over gives the entity to the
// download framework (addTask:, or downloadTask: for a rebuilt task with its earlier
// files), reports the creation ("addtask" with result 0 or 3), bookmarks the task
// folder, closes the panel and runs the creator's completion.
//
// Layout: from W and H, the panel's frame with its title bar
// (Window::frameRectForContentRect); the table only when the content is taller than
// 200 (the creator's 375 against 158).
//
// Choices and safe forms:
//  - The free space is that of the file system holding the task's save folder (its
//    nearest existing ancestor), for the warning and for the check: the save folder is
//    often on another disk than "/".
//  - The checks come first; only a click that hands over makes the task folder
//    (createFileFolder), inside the folder the user chose. A refused click changes
//    nothing, so the next click starts again from the same folder.
//  - The hand-over stops the application's modal run only when this panel is the
//    modal window.
//  - A file size that is not a finite number counts 0; one beyond the signed 64-bit
//    range is clamped to it; sums are clamped as well.
//  - Downloads is StandardFolders::downloads(); the menu offers only the "下载 " row.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTableView.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/Controls.hpp"
#include "ui/Panels.hpp"
#include "ui/PopUpButton.hpp"
#include "ui/Window.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

// What the panel hands the finished task to. The application shell builds it
// (AppDelegate::standardTaskHandOver: the process's task manager, the folder bookmarks,
// freeSpaceOfFolder); tests hand stand-ins.
struct ZelTaskHandOver {
    std::function<void(const std::shared_ptr<ZelTaskEntity>&)> addTask;
    std::function<void(const std::shared_ptr<ZelTaskEntity>&)> downloadTask;
    std::function<void(const std::string& folder)> addBookmark;
    // Free bytes of the file system that holds `folder`.
    std::function<std::int64_t(const std::string& folder)> freeSpace;
};

class ZelCreateTaskPanel : public platform::ui::Window {
public:
    static constexpr double kIconSize = 22;

    ZelCreateTaskPanel(platform::ui::Rect contentRect, unsigned styleMask,
                       ZelTaskHandOver handOver, corbelle::KXReport* report = nullptr);
    ~ZelCreateTaskPanel() override;

    std::string siteName;
    std::string mname;
    std::string keyword;
    std::function<void()> downloadCompleteHandler;
    std::vector<std::string> pathlist;
    std::vector<std::string> pathTemplist;

    const std::shared_ptr<ZelTaskEntity>& taskEntity() const { return taskEntity_; }
    // Stores the entity and shows it (size, name, save folder, the table's files).
    void setTaskEntity(std::shared_ptr<ZelTaskEntity> entity);
    const std::optional<FileList>& existFilelist() const { return existFilelist_; }
    // Also the table's existFilelist.
    void setExistFilelist(std::optional<FileList> list);

    platform::ui::ImageView* imgView();
    ZelLabel* nameLabel();
    ZelLabel* sizeLabel();
    ZelLabel* diskWarnLabel();
    platform::ui::PopUpButton* popUpbutton();
    ZelButton* openFolder();
    ZelFolderTableView* folderList();
    ZelBlueButton* downloadButton();
    bool isTall() const;

    void openFolderForChoose();
    // The chosen folder's answer of the folder chooser (ModalResponseOK and its path).
    void folderChosen(long response, const std::vector<std::string>& urls);
    void unEnableFileBtn(const std::string& title);
    void popUpbuttonChange();
    void downloadButtonClicked();
    // The user closes the panel: the code-1 report when the entity is known; YES.
    bool windowShouldClose();
    void downloadStateChange();
    std::int64_t taskTotalSize();

    // A file's size in whole bytes, and the total of a list (see the file comment).
    static std::int64_t fileBytes(double size);
    static std::int64_t needDownloadFileSize(const FileList& files);
    // Free bytes of the file system holding `folder` or its nearest existing ancestor.
    static std::int64_t freeSpaceOfFolder(const std::string& folder);
    // The open folder chooser, while it runs.
    platform::ui::OpenPanel* folderChooser() const { return chooser_.get(); }

private:
    platform::ui::Rect panelFrame() const;
    bool isTorrentLike() const;
    std::int64_t freeSpace() const;
    void sendCreateReport(corbelle::KXReportCommon::CreateTask result);

    ZelTaskHandOver handOver_;
    corbelle::KXReport* report_;
    std::shared_ptr<ZelTaskEntity> taskEntity_;
    std::optional<FileList> existFilelist_;
    platform::ui::View* rootView_ = nullptr;
    platform::ui::ImageView* imgView_ = nullptr;
    ZelLabel* nameLabel_ = nullptr;
    ZelLabel* sizeLabel_ = nullptr;
    ZelLabel* diskWarnLabel_ = nullptr;
    platform::ui::PopUpButton* popUpbutton_ = nullptr;
    ZelButton* openFolder_ = nullptr;
    ZelFolderTableView* folderList_ = nullptr;
    ZelBlueButton* downloadButton_ = nullptr;
    std::unique_ptr<platform::ui::OpenPanel> chooser_;
    bool handedOver_ = false;
};

} // namespace brivano
