// The main window: no title bar, key-capable, moved by its background, with the three
// standard window buttons in a 72 x 30 group at its top-left corner that light up
// together while the pointer is over their 54 x 16 area; a right click on the group
// pops the main menu up. Closing it ends the application. Its controller is its
// delegate: full-screen titles of the window menu's item (through the function the
// shell hands it), what closing means (MENU_PREFERENCE_EXIT_INFO), and the end of a
// live resize.
//
// Threads: main thread only.
#pragma once

#include "ui/Window.hpp"

#include <functional>
#include <memory>
#include <string>

class ZelMainViewController;
struct ZelMainScreenServices;

class ZelMainWindow : public platform::ui::Window {
public:
    // The main screen is made with `services`.
    ZelMainWindow(platform::ui::Rect contentRect, unsigned styleMask, const ZelMainScreenServices& services);
    ~ZelMainWindow() override;

    bool canBecomeKeyWindow() const override { return true; }
    void becomeKeyWindow() override;
    void resignKeyWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    // Terminates the application: the window never closes on its own.
    void close() override;

    // The main screen, whose view is the content view.
    std::unique_ptr<ZelMainViewController> mainViewController;
    platform::ui::View* btnsView = nullptr;
    platform::ui::WindowButton* closeBtn = nullptr;
    platform::ui::WindowButton* miniBtn = nullptr;
    platform::ui::WindowButton* zoomBtn = nullptr;

private:
    void addBtnsView();
    void addWindownBtnConstraint();
    void redrawButtons();
};

class ZelMainWindowController : public platform::ui::WindowDelegate {
public:
    // Retitles the window menu's full-screen item; empty: nothing is retitled.
    using FullScreenTitle = std::function<void(const std::string& title)>;

    ZelMainWindowController(std::unique_ptr<ZelMainWindow> window, FullScreenTitle fullScreenTitle);
    ~ZelMainWindowController() override;
    ZelMainWindow* window() const { return window_.get(); }
    void showWindow();

    // "退出全屏" entering full screen, "进入全屏" leaving it.
    void windowWillEnterFullScreen(platform::ui::Window&) override;
    void windowWillExitFullScreen(platform::ui::Window&) override;
    // MENU_PREFERENCE_EXIT_INFO 1: hides the application and refuses; otherwise
    // releases the engine and agrees.
    bool windowShouldClose(platform::ui::Window&) override;
    bool windowShouldZoom(platform::ui::Window&, platform::ui::Rect) override { return true; }
    void windowDidEndLiveResize(platform::ui::Window&) override;

private:
    std::unique_ptr<ZelMainWindow> window_;
    FullScreenTitle fullScreenTitle_;
};
