// A virtual X display of the test's own: Xvfb on a free display number (it names the
// number itself, -displayfd), optionally with openbox as its window manager, both ended
// with the object. The window manager counts as running once it has announced itself on
// the root window (_NET_SUPPORTING_WM_CHECK), so a test starts on a managed display. A test reads the
// manager's stacking order and clicks as a user does (the server's test extension).
// A program that cannot be started, or a display or manager that does not come up
// within the bound, is an error (std::runtime_error): the set-up script installs both.
//
// Use it before the process's Qt application exists (Qt connects to one display for
// its life): `apply()` points DISPLAY at it and chooses Qt's xcb platform.
// Threads: make and destroy on one thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace support {

class XDisplay {
public:
    enum class Manager { None, Openbox };

    explicit XDisplay(Manager manager, int width = 1400, int height = 900);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // ":<n>"
    const std::string& name() const { return name_; }
    // Sets DISPLAY to this display and QT_QPA_PLATFORM to "xcb"; unsets WAYLAND_DISPLAY.
    void apply() const;
    // Whether a window manager has announced itself on the display's root window now.
    bool managed() const;
    // A real click at (x, y) of the screen (top-left origin) with a button (1 left, 3
    // right), through the X server's test extension: the window manager and the
    // programs see it as a user's click. Returns once the server has taken the events.
    void click(int x, int y, int button = 1) const;
    // The pointer moves to (x, y) of the screen, as the user moves it.
    void moveTo(int x, int y) const;
    // A key typed as the user types it (test extension): the keys of `modifiers` (key
    // symbols, e.g. 0xffe9 Alt_L, 0xffe3 Control_L) go down, then the key of `keysym`
    // (0xff1b Escape, 0xffc1 F4, 0x77 w) is pressed and released, then the modifiers
    // come up. A symbol the server's keyboard map lacks is an error.
    void typeKey(unsigned keysym, std::initializer_list<unsigned> modifiers = {}) const;
    // Asks the window manager to activate window `id` as a task bar or Alt-Tab does
    // (a _NET_ACTIVE_WINDOW message to the root window, from a pager).
    void activate(unsigned long id) const;
    // The names of what the window manager allows on window `id` now
    // (_NET_WM_ALLOWED_ACTIONS, e.g. "_NET_WM_ACTION_MAXIMIZE_HORZ"); empty without a
    // manager or before it managed the window.
    std::vector<std::string> allowedActions(unsigned long id) const;
    // Where the X server has window `id` now: its left, top, width and height on the
    // screen (all 0 when it has no such window). A program's own record of a window's
    // geometry runs ahead of the window manager's answer to it.
    std::array<int, 4> geometry(unsigned long id) const;
    // The managed client windows from the bottom of the stack to its top, as the window
    // manager lists them (_NET_CLIENT_LIST_STACKING); empty without a manager.
    std::vector<unsigned long> stacking() const;
    // The client window the window manager shows active now (_NET_ACTIVE_WINDOW on the
    // root window); 0 without a manager or when none is.
    unsigned long activeWindow() const;

private:
    void stop(pid_t& pid);
    pid_t xvfb_ = -1;
    pid_t manager_ = -1;
    std::string name_;
};

} // namespace support
