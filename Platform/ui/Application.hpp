// The application's run loop over Qt's: the main-queue driver and modal sessions.
//
// MainQueueDriver drives platform_base's main queue from Qt's event loop: the
// queue's wakeup posts one event to the driver (from any thread), and one Qt
// single-shot timer is armed at the queue's next timer deadline (real clock). Under
// a VirtualClock nothing is armed: tests drive by hand with pump()/advance(), and a
// modal session moves the virtual clock itself from deadline to deadline.
//
// Modal sessions nest: runModal(window) shows the window application-modal and
// returns the response given to stopModal(code) / abortModal(); main-queue work
// keeps running inside, and the caller resumes after the stop.
//
// The application's life: finishLaunching() tells the delegate the launch is done,
// terminate() runs the will-terminate hooks once and ends run(); hide() takes every
// shown window off the screen and unhide() brings the same ones back (but those
// closed meanwhile), the key window key again. Each step posts the platform's application notification (nil sender).
// Threads: main thread only (the wakeup may fire on any thread).
#pragma once

#include "base/Clock.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace platform::ui {

class Window;

namespace notification {
inline const char* const ApplicationDidFinishLaunching = "NSApplicationDidFinishLaunchingNotification";
inline const char* const ApplicationWillTerminate = "NSApplicationWillTerminateNotification";
inline const char* const ApplicationDidHide = "NSApplicationDidHideNotification";
inline const char* const ApplicationDidUnhide = "NSApplicationDidUnhideNotification";
} // namespace notification

// Every callback is optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationDidHide() {}
    virtual void applicationDidUnhide() {}
};

// Modal responses, with the platform's values.
enum ModalResponse : long {
    ModalResponseOK = 1,
    ModalResponseCancel = 0,
    ModalResponseStop = -1000,
    ModalResponseAbort = -1001,
    ModalResponseContinue = -1002,
};

class MainQueueDriver {
public:
    // Installs the wakeup on mainQueue(); idempotent. Needs a QApplication.
    static void install();
    // Removes the wakeup and the timer (before the QApplication goes away).
    static void uninstall();
    // One round: Qt's pending events, then the main queue's ready work and due timers.
    // With `wait`, blocks for the next Qt event first (real clock only).
    static void pump(bool wait = false);
    // Tests: pumps, then drives the main queue for d of virtual time (pumping Qt events
    // between timer deadlines), ending with the clock at start + d.
    static void advance(Clock::duration d);
    // The real-clock timer's deadline while one is armed (for checks).
    static bool timerArmed();
};

class Application {
public:
    // Runs a modal session for `window`: orders it front as key window, blocks input to
    // other windows and runs the loop until stopModal/abortModal; returns the code.
    // On the real clock it installs the main-queue driver when that was not done yet.
    // Under a VirtualClock, when nothing is left that could end the session (no Qt
    // event, no main-queue work, no timer), the session ends with ModalResponseAbort
    // instead of hanging.
    static long runModal(Window& window);
    // The same for a Qt top-level widget that is not one of our windows (the file
    // panels' dialogs).
    static long runModalWidget(QWidget* widget);
    // Ends the innermost session with ModalResponseStop (or `code`) after the current
    // work returns. Without a session: nothing.
    static void stopModal(long code = ModalResponseStop);
    static void abortModal() { stopModal(ModalResponseAbort); }
    static Window* modalWindow();
    static std::size_t modalDepth();

    // Runs the main loop until quit() (the application's run).
    static void run();
    static void quit();

    static void setDelegate(ApplicationDelegate* delegate);
    static ApplicationDelegate* delegate();
    // The launch is done: the delegate's applicationDidFinishLaunching, then the
    // notification. Once per process; later calls do nothing.
    static void finishLaunching();
    // Ends the application: the delegate's applicationWillTerminate, the notification,
    // then quit(). Runs once; a second call (from a hook, a signal, a close) does nothing.
    // Asked while modal sessions run (a stop signal while an alert waits for its
    // button), it first ends every session as aborted (ModalResponseAbort), lets their
    // callers go on, and refuses new sessions (runModal answers ModalResponseAbort at
    // once); the shut-down then runs from the main queue once the last session has
    // returned.
    static void terminate();
    static bool isTerminating();
    // Forgets that the launch and the termination happened, for a process that runs
    // the application's life more than once (test fixtures).
    static void resetLifecycle();
    static void hide();
    static void unhide();
    static bool isHidden();
    // Where the application keeps its own files: $XDG_DATA_HOME (when absolute, else
    // $HOME/.local/share) and the application's name (Qt's applicationName).
    static std::string dataFolder();
    // Qt's own texts (the stock file dialogs' titles, buttons and columns) in the
    // language `locale` names ("zh_CN"): Qt's translation file qtbase_<locale> from Qt's
    // translations folder, installed on the application once; later calls do nothing.
    // Needs a QApplication. Returns whether the translation is installed.
    static bool installQtTranslations(const std::string& locale);
};

// A program's guard against ends that bypass its own (made first thing in main, before
// the QApplication, and kept until main returns): an exit() while it is armed (Qt's own
// exit(1) when the X11 connection breaks, a library that gives up, exit() on any
// thread) ends the process with the exit's status right after the exit handlers
// registered after the guard (the engine's stop among them), without the destructors
// of the static objects that live Qt objects and running threads still use (with the X
// server gone they crash). A fatal Qt message (qFatal: a display that cannot be
// reached, a broken platform plugin) is written to stderr and ends the process the
// same way with exit(1), in place of abort() and its core. Files are never left half
// written by it: what the program keeps is written whole, by replacement.
// Threads: made and destroyed on the main thread; the exit may come from any thread.
class AbruptExitGuard {
public:
    AbruptExitGuard();
    // Disarms: the exit that follows main's return is the normal one.
    ~AbruptExitGuard();
    AbruptExitGuard(const AbruptExitGuard&) = delete;
    AbruptExitGuard& operator=(const AbruptExitGuard&) = delete;
    // Whether a guard is armed now (for checks).
    static bool armed();
};

} // namespace platform::ui
