// The application delegate of Brivano: the start-up sequence when the launch is done,
// the shut-down sequence when the application terminates, the default preferences,
// the reachability watch, the main menu and the main window. Owns the application-wide
// user-defaults keys and notification names.
//
// Threads: main thread only; the reachability listener is queued onto the main queue.
#pragma once

#include "ui/Application.hpp"
#include "ui/Menu.hpp"

#include <memory>

namespace platform {
class ReachabilityMonitor;
}

class ZelMainWindowController;

// User-defaults keys (integers; only exactly 1 means on).
inline const char* const MENU_PREFERENCE_FULLSCREEN_INFO = "MENU_PREFERENCE_FULLSCREEN_INFO";
inline const char* const MENU_PREFERENCE_DOWNLOAD_INFO = "MENU_PREFERENCE_DOWNLOAD_INFO";
inline const char* const MENU_PREFERENCE_EXIT_INFO = "MENU_PREFERENCE_EXIT_INFO";
// Notifications (nil object) on the default notification centre.
inline const char* const NETWORKMANAGER_STASTUS_REACHABLE = "NETWORKMANAGER_STASTUS_REACHABLE";
inline const char* const NETWORKMANAGER_STASTUS_NOTREACHABLE = "NETWORKMANAGER_STASTUS_NOTREACHABLE";
inline const char* const UPGRADE_ZELABOUTAPPPANEL = "UPGRADE_ZELABOUTAPPPANEL";
inline const char* const ZEL_WindowDidEndResizeNoti = "ZEL_WindowDidEndResizeNoti";

class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    // Creates the reachability monitor for the web site host ("WebSiteHost" in the
    // user defaults); while that is the ".invalid" placeholder, for the network as a
    // whole (the general probe address). Nothing starts here.
    AppDelegate();
    ~AppDelegate() override;

    // The application's delegate when it is this class.
    static AppDelegate* shared();

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    // Writes each of the three preferences whose stored value is not an integer.
    static void setUserDefaults();
    void loadMainMenu();
    void loadWindowController();
    // "缩放": zoom of the main window when it is key, else full screen of the key window.
    void enterFullScreen();

    std::unique_ptr<ZelMainWindowController> mainWindowController;
    std::shared_ptr<platform::ui::Menu> recentDocMenu;
    std::shared_ptr<platform::ui::MenuItem> enterFullScreenItem;
    std::unique_ptr<platform::ReachabilityMonitor> NetworkManager;

private:
    void reachabilityChanged(bool reachable);
};
