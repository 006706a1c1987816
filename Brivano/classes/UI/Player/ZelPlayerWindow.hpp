// The player window and its window controller. The window makes the player controller
// for the item it is opened for (whose view build starts the playback) and, on close,
// saves the watch position and stops the player 0.2 s later. The application shell
// opens one window and hands later items to it; the window reaches the shell only
// through the services record it is handed (ZelPlayerServices).
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Player/ZelPlayerServices.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "ui/Window.hpp"
#include "ui/player/BaseItem.hpp"

#include <memory>
#include <string>

class ZelPlayerWindow : public platform::ui::Window, public std::enable_shared_from_this<ZelPlayerWindow> {
public:
    // The only initialiser: the window, its controller (given this window, the item and
    // the subtitle name and the shell's services) and the controller's view as content,
    // which starts playback; the watch positions and the play list are loaded when not
    // in memory yet.
    ZelPlayerWindow(platform::ui::Rect contentRect, unsigned styleMask, const platform::ui::player::BaseItemRef& playItem,
                    const std::string& subtitleName, ZelPlayerServices services);
    ~ZelPlayerWindow() override;

    // Closes as a window does and tells the shell to forget this window at once (an
    // item opened meanwhile gets a new window); closeAction follows 0.2 s later, the
    // window kept alive until then.
    void close() override;
    // Ends the playback (stall report, watch position, player stopped, video window
    // closed), then clears the shell's player window fields that still name this one.
    void closeAction();

    std::shared_ptr<ZelPlayerViewController> playerViewController;

private:
    ZelPlayerServices services_;
};

class ZelPlayerWindowController : public platform::ui::WindowDelegate {
public:
    explicit ZelPlayerWindowController(ZelPlayerWindow* window) : window_(window) {}
    ZelPlayerWindow* window() const { return window_; }
    void showWindow();
    bool windowShouldClose(platform::ui::Window&) override { return true; }
    bool windowShouldZoom(platform::ui::Window&, platform::ui::Rect) override { return true; }

private:
    ZelPlayerWindow* window_;
};
