// ZelCreateTaskCommon: the one entry that turns a task entity into a download. Torrent
// and magnet tasks ("bt", "magnet", "local_bt") first go to the metadata wait dialog,
// run modally, whose file list comes back through the hand-over; plain URL tasks
// ("http", "ftp", "zel") go straight to the new-task panel, which is never modal. It
// carries the report values (site name, media name, keyword) and the completion the
// panel runs, keeps the one open wait dialog and the one open panel, and is the
// window delegate of every window it opens. While the panel is open, any request only
// brings it to the front.
//
// Panel height: 158 when the seed list holds exactly one file, else 375 for a
// torrent-like type, else 158.
//
// Safe forms:
//  - The hand-over acts only when the calling dialog is the one in taskAlert.
//  - windowWillClose clears only the closing window's slot and stops the modal run
//    only when that window is the modal one (identity, not class name).
//  - A closed window is released at the entry's next request or when its modal run
//    has returned, never inside its own close.
//
// What the dialogs talk to comes at construction: the wait dialog's framework and the
// panel's hand-over (each a record of functions defined beside its dialog) and the
// reporter (empty: the dialogs send no report). The application shell makes the process's one entry with its own records
// (AppDelegate::taskCreation) and hands it to the screens through their services;
// tests make entries with stand-ins.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskPanel.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDownloadAlert.hpp"

#include "ui/Weakly.hpp"
#include "ui/Window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

class ZelCreateTaskCommon : public platform::ui::WindowDelegate, public platform::ui::Lifetime {
public:
    explicit ZelCreateTaskCommon(ZelSeedFramework framework = {}, ZelTaskHandOver handOver = {},
                                 std::function<corbelle::KXReport&()> reporter = {});
    ~ZelCreateTaskCommon() override;

    std::string siteName;
    std::string mname;
    std::string keyword;
    std::function<void()> createComplete;

    // What the dialogs talk to, as given at construction.
    ZelSeedFramework seedFramework;
    ZelTaskHandOver handOver;
    // Where the dialogs' reports go, asked as each dialog is made (empty: none is sent).
    std::function<corbelle::KXReport&()> reporter;

    ZelCreateTaskPanel* taskPanel() const { return taskPanel_.get(); }
    ZelCreateTaskAlert* taskAlert() const { return taskAlert_.get(); }
    ZelDownloadAlert* diskAlert() const { return diskAlert_.get(); }

    // Keyword: the given one when present and not empty, else the media name.
    void setReportParams(const std::string& site, const std::string& mediaName,
                         const std::optional<std::string>& searchKeyword, std::function<void()> completion);
    // Opens the wait dialog and runs it modally; returns when the run ends.
    void createTaskAlert(std::shared_ptr<ZelTaskEntity> entity);
    // Opens the new-task panel (not modal) and returns at once.
    void createTaskPanel(std::shared_ptr<ZelTaskEntity> entity, std::optional<FileList> existFilelist);
    // Opens the disk-full alert and runs it modally.
    void createAlert();
    // Opens the alert "很遗憾,任务创建失败!" (a chosen source that cannot become a task)
    // the same way; its "重试" closes it, as its close box does.
    void createFailAlert();
    // The panel's height for an entity.
    static double panelHeight(const ZelTaskEntity& entity);

    bool windowShouldClose(platform::ui::Window& window) override;
    void windowWillClose(platform::ui::Window& window) override;

private:
    // Builds the 451 x 148 alert with this layout and runs it modally.
    void runAlert(ZelDownloadAlertType type);
    // Keeps a closed window until no close or modal run of it is under way any more.
    void release(std::unique_ptr<platform::ui::Window> window);
    // Deletes the kept windows, but one that is the current modal window.
    void sweep();

    std::unique_ptr<ZelCreateTaskPanel> taskPanel_;
    std::unique_ptr<ZelCreateTaskAlert> taskAlert_;
    std::unique_ptr<ZelDownloadAlert> diskAlert_;
    std::vector<std::unique_ptr<platform::ui::Window>> closed_;
};

} // namespace brivano
