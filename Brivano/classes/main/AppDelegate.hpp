// The application delegate of Brivano: the start-up sequence when the launch is done,
// the shut-down sequence when the application terminates, the default preferences,
// the reachability watch, the main menu and the main window. The application-wide
// user-defaults keys and notification names are in AppNames.hpp.
//
// Threads: main thread only; the reachability listener is queued onto the main queue.
#pragma once

#include "Brivano/classes/UI/Player/ZelPlayerServices.hpp"
#include "Brivano/classes/main/AppNames.hpp"
#include "Brivano/classes/main/ZelMainScreenServices.hpp"

#include "ui/Application.hpp"
#include "ui/Menu.hpp"
#include "ui/Window.hpp"
#include "ui/player/BaseItem.hpp"

#include "base/NotificationCenter.hpp"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class ReachabilityMonitor;
namespace ui {
class OpenPanel;
}
} // namespace platform

class ZelMainWindowController;
class ZelPlayerWindow;
class ZelPlayerWindowController;
namespace brivano {
class ZelCreateTaskCommon;
struct ZelDownloadServices;
struct ZelSeedFramework;
struct ZelSnifferServices;
struct ZelTaskHandOver;
} // namespace brivano

class AppDelegate : public platform::ui::ApplicationDelegate, public platform::ui::WindowDelegate {
public:
    // Creates the reachability monitor for the web site host ("WebSiteHost" in the
    // user defaults); while that is the ".invalid" placeholder, for the network as a
    // whole (the general probe address). Nothing starts here.
    AppDelegate();
    ~AppDelegate() override;

    // The application's delegate when it is this class.
    static AppDelegate* shared();

    // The start-up sequence. When the engine does not start because another process of
    // this HOME runs one (a second start from another session, whose hand-over socket
    // lies elsewhere), the sequence ends after the engine's start: no menu, window or
    // start-up report; engineHeldByAnother() then tells the program to end.
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool engineHeldByAnother() const { return engineHeldByAnother_; }
    // The application hid (the main window closed with "关闭窗口时，不退出程序" on): an
    // open player window closes as its close box closes it (the watch position saved,
    // the player stopped). Hidden with the rest, it would play on unseen through its
    // play list, and the next start's hand-over would bring it back with another item:
    // a hidden application here has no dock to show it from.
    void applicationDidHide() override;

    // Writes each of the three preferences whose stored value is not an integer.
    static void setUserDefaults();
    void loadMainMenu();
    // "关于Brivano" and "偏好设置": the panel, a child above the key window when that is the
    // main or the player window, else above the main window (no window of ours key: the
    // window system may have activated none yet). While an about
    // or preferences panel is open no second one opens: the open one comes back to the
    // front (out of the dock when minimised) and becomes key, so that the command is not
    // dead while the panel is out of sight.
    void aboutAPP();
    void preferencesSetting();
    // Whether an about or preferences panel is on screen (a child of the main or the
    // player window, or of none).
    bool IsPanelOpen() const;
    // That panel, or null.
    platform::ui::Window* shownPanel() const;
    // "打开": one video file (the 13 types) in an open panel, a sheet on the key window
    // (application-modal without one); the chosen file joins the recent documents and
    // plays.
    void openDocument();
    // The recent-files submenu: the first five recent documents, a separator when
    // there is one, and "清除".
    void loadRecentOpen();
    void clearRecentOpen();
    // Plays the recent document at the position of `sender` in the submenu, read afresh;
    // nothing when there is no such entry or its file is gone.
    void playLocalVedio(platform::ui::MenuItem& sender);
    // The open panel of the last "打开" (kept until the next one: it answers later).
    platform::ui::OpenPanel* openPanel() const { return openPanel_.get(); }
    void loadWindowController();
    // "缩放": zoom of the main window when it is key, else full screen of the key window.
    void enterFullScreen();

    // On each NotEnoughDiskNotification: shows the disk-full alert as the application's
    // modal window and returns when its run ends. While one is shown, a further
    // notification opens none.
    void showAlertDisk();
    // The alert's window delegate: its close (button or close box) ends its modal run.
    // Matched by identity, so one window's close never ends another's run.
    void windowWillClose(platform::ui::Window& window) override;
    // On UPGRADE_ZELABOUTAPPPANEL: an upgrade check the user asked for.
    void manualUpGrade();
    // After the latest-version notice: the player window becomes key when one is open,
    // else the main window (the application delegate of the moment's; nothing without
    // one). What the upgrade check is handed.
    static void returnFocus();

    // Files handed over by a second `brivano [files]` (or none, a reactivation): the
    // application and its main window come back, and the first file plays.
    void applicationOpenFiles(const std::vector<std::string>& paths);
    // Opens the one player window for `item`, or hands the item to the open one.
    void openPlayerWindow(const platform::ui::player::BaseItemRef& item);

    // The screens' services records, built here: the download list's (the download
    // framework's task operations, the statistics reports, this application's player
    // window, the file browser; a new record each call), the player's (this
    // application's player window and its forgetting, the full-screen preference), the
    // search result page's (the installed web view's check), the hot-word posters' and
    // the ranking page's (the shared HTTP client) and the main screen's (the download
    // framework's unfinished count and queue-order save, the click reports, the given
    // download list's record and the other records above that it hands on). The shell's
    // own parts go to the application delegate of the moment, so a record outliving it
    // asks nothing.
    static std::shared_ptr<brivano::ZelDownloadServices> standardDownloadServices();
    static ZelPlayerServices standardPlayerServices();
    static brivano::ZelSearchResultServices standardSearchResultServices();
    static brivano::ZelHotPosterServices standardHotPosterServices();
    static brivano::ZelRankingServices standardRankingServices();
    static ZelMainScreenServices standardMainScreenServices(std::shared_ptr<brivano::ZelDownloadServices> downloads);
    // The task creation dialogs' records: the wait dialog's (the download framework's
    // metadata and local-torrent adds, the seed query's cancel, the shared HTTP client)
    // and the new-task panel's (the framework's add and download, the folder bookmarks,
    // the disk's free space).
    static brivano::ZelSeedFramework standardSeedFramework();
    static brivano::ZelTaskHandOver standardTaskHandOver();
    // The sniffer panel's record (inside the search result page's): taskCreation below
    // and the process's task list.
    static brivano::ZelSnifferServices standardSnifferServices();
    // The process's one task creation entry, made at its first use with the records
    // above; it lives for the whole run (a dialog it opened may outlive any window). The
    // screens reach it through their services (the download list's taskCreation, the
    // sniffer panel's).
    static brivano::ZelCreateTaskCommon& taskCreation();
    // The download list's record that the screens this shell makes share (the main
    // screen's record carries this one).
    std::shared_ptr<brivano::ZelDownloadServices> downloadServices;
    // The player's record each player window this shell opens is handed (tests change
    // it before a window opens: their player maker, their reporter).
    ZelPlayerServices playerServices;
    // The main screen's record, handed to the main screen of each main window
    // loadWindowController makes; it hands on downloadServices.
    ZelMainScreenServices mainScreenServices;

    std::unique_ptr<ZelMainWindowController> mainWindowController;
    std::shared_ptr<platform::ui::Menu> recentDocMenu;
    std::shared_ptr<platform::ui::MenuItem> enterFullScreenItem;
    std::unique_ptr<platform::ReachabilityMonitor> NetworkManager;
    // The open player window and its controller; both absent while none is open.
    std::shared_ptr<ZelPlayerWindow> playerWindow;
    std::shared_ptr<ZelPlayerWindowController> playerWindowController;
    platform::ui::Window* diskAlert = nullptr; // while shown

private:
    void reachabilityChanged(bool reachable);
    // Where a new about or preferences panel goes (see aboutAPP).
    platform::ui::Window* panelParent() const;
    std::shared_ptr<platform::ui::OpenPanel> openPanel_;
    platform::NotificationCenter::ObserverToken diskObserver_{};
    platform::NotificationCenter::ObserverToken upgradeObserver_{};
    bool engineHeldByAnother_ = false;
};
