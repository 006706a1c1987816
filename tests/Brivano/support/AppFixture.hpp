// The application under test, inside the test process: the fixture every screen's tests
// build on.
//
// Two ways to launch:
//  - With the engine (launch()): the real start-up of `brivano`. The main-queue driver on
//    the real clock, the one-instance socket in this process's runtime folder, the
//    stop-signal thread (SIGTERM and SIGINT terminate the application; the test main
//    blocks them first, see StopSignals.hpp), the application delegate and its
//    start-up sequence: the engine in process (its local
//    server on 127.0.0.1), the database in ~/Documents, the main menu and main window,
//    the start-up reports. Statistics go to a Python request recorder on loopback (the
//    user-defaults "StatisticsHost" and the engine's "statistics_host" both name it);
//    peers on 127.0.0.0/8 are allowed on request. Waits follow events (runUntil), with
//    a generous bound only as a safety net.
//  - Without the engine (launchScreens()): the screen parts of the start-up (the
//    default preferences, the main menu, the main window) on a VirtualClock that the
//    test moves (advance()); nothing touches the network.
// TearDown ends the application as quitting does (the shut-down sequence, once) and
// forgets the launch.
//
// The engine, the database and the statistics reporter are process-wide and bind to the
// HOME of their first use, so a process launches the engine once: a second launch()
// in the same process, and any fixture test after it, is skipped. ctest runs every
// case in a process of its own, but for the suites a program names as sharing one
// (their cases make no engine; launch() fails there); the test main gives each process
// a temporary HOME with its own XDG folders (config, data, cache, runtime) and
// offscreen Qt.
//
// Input goes through Qt's window events, at points of a window in its own coordinates
// (bottom-left origin, as the windows' and views' frames): clicks, double clicks, right
// clicks, drags, wheel notches and keys (the platform's key codes and modifier flags).
// Call them from the test body (a click queued as main-queue work inside
// Application::run() left that run waiting). Views are found by their object name,
// which screens set to the name of the property that holds the view ("closeBtn",
// "btnsView", ...).
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/SingleInstance.hpp"
#include "Brivano/classes/main/StopSignals.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"

#include "ui/Event.hpp"
#include "ui/Geometry.hpp"
#include "ui/View.hpp"
#include "ui/Window.hpp"

#include "base/Clock.hpp"
#include "base/JsonValue.hpp"

#include "support/Golden.hpp"
#include "support/RequestRecorder.hpp"

#include "UpdateStandIn.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano_test {

// The download list's services record as the application shell makes it, for a screen
// or row a test builds itself.
inline brivano::ZelDownloadServicesRef shellDownloadServices() {
    return AppDelegate::standardDownloadServices();
}

struct LaunchOptions {
    // Values stored in the user defaults (the real file) before the start-up runs.
    std::map<std::string, platform::JsonValue> defaults;
    // "WebSiteHost", the host the reachability watch asks about ("" keeps the default
    // placeholder, for which the watch asks about the network as a whole).
    std::string webSiteHost;
    // The engine's "deployment.allow_loopback_peers": peers learnt from trackers, the
    // DHT and peer exchange may be on 127.0.0.0/8.
    bool allowLoopbackPeers = false;
};

class AppFixture : public ::testing::Test {
public:
    // The real start-up with the engine (see the file comment). Fails the test when the
    // start-up did not end with the main window shown.
    void launch(const LaunchOptions& options = {});
    // The screen parts of the start-up on the fixture's VirtualClock, no engine.
    void launchScreens(const LaunchOptions& options = {});

    AppDelegate& app() { return *app_; }
    ZelMainWindow& mainWindow() { return *app_->mainWindowController->window(); }
    // The statistics stand-in (launch() only), and the request targets it saw whose
    // path starts with `prefix`, in arrival order.
    support::RequestRecorder& statistics() { return *statistics_; }
    // The update server stand-in (launch() only): "UpdateHost" names it from before the
    // start-up, so the automatic upgrade check asks it.
    UpdateStandIn& update() { return *update_; }
    // What the main screen's stand-in services were asked (launchScreens() only), in
    // order: "save" for a queue-order save, "report <event> <location>" for a click report.
    std::vector<std::string>& mainScreenEvents() { return mainScreenEvents_; }
    std::vector<std::string> statisticsTargets(const std::string& prefix = "/Tiko/") const;
    // Where the engine's local server listens (0 before it does) and whether its
    // "/hello" answers 200 now.
    static int enginePort();
    static bool helloAnswers();
    // The database file of the application ("kestrel.sqlite" in ~/Documents).
    static std::string databasePath();

    // Runs Qt's events and the main queue until `done` holds; false when `limit` (real
    // time, a safety net) passed first. With the engine.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(3));
    // Moves the VirtualClock, running what falls due. Without the engine.
    void advance(platform::Clock::duration d);
    // Runs what is queued now: Qt's pending events and the main queue's ready work.
    static void settle();

    // Input at points of `window` (bottom-left origin). Each call ends with settle().
    void moveTo(platform::ui::Window& window, platform::ui::Point p);
    void click(platform::ui::Window& window, platform::ui::Point p, std::uint32_t modifiers = 0);
    void doubleClick(platform::ui::Window& window, platform::ui::Point p);
    void rightClick(platform::ui::Window& window, platform::ui::Point p);
    // Press at `from`, moves in `steps` equal steps, release at `to`.
    void drag(platform::ui::Window& window, platform::ui::Point from, platform::ui::Point to, int steps = 4);
    // Wheel notches at `p`: positive `notches` scroll the content down (the wheel
    // turned away from the user), as Event::deltaY counts them.
    void wheel(platform::ui::Window& window, platform::ui::Point p, int notches, bool horizontal = false);
    // A key press and release (the platform's key code, see ui/Event.hpp) to the
    // window's focused view; `characters` for keys without a code of their own.
    void key(platform::ui::Window& window, int keyCode, std::uint32_t modifiers = 0);
    void type(platform::ui::Window& window, const std::string& characters);
    // The middle of a view in its window's coordinates.
    static platform::ui::Point centreOf(const platform::ui::View& view);
    // Clicks the middle of a view.
    void click(const platform::ui::View& view);

    // The view of that object name in the window (its content and everything below),
    // or null.
    static platform::ui::View* view(const platform::ui::Window& window, const std::string& objectName);
    template <class T>
    static T* view(const platform::ui::Window& window, const std::string& objectName) {
        return dynamic_cast<T*>(view(window, objectName));
    }

    // The window drawn over white at its size, and the screenshot check against a golden
    // (`goldenPath` relative to the source tree).
    static QImage shot(const platform::ui::Window& window);
    static ::testing::AssertionResult matchesGolden(const platform::ui::Window& window, const std::string& goldenPath,
                                                    support::GoldenTolerance tolerance = {});

    // Quits as "退出" does (Application::terminate: the shut-down sequence once) and
    // runs what that queued. TearDown does it when the test did not.
    void quit();

protected:
    // Skips the test in a process that launched the engine before.
    void SetUp() override;
    void TearDown() override;

private:
    void prepare(const LaunchOptions& options);

    std::unique_ptr<support::RequestRecorder> statistics_;
    std::unique_ptr<UpdateStandIn> update_;
    std::vector<std::string> mainScreenEvents_;
    std::optional<platform::VirtualClock> clock_;
    std::optional<platform::ScopedClock> scopedClock_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<StopSignals> stopSignals_;
    std::unique_ptr<AppDelegate> app_;
    bool engine_ = false;
};

} // namespace brivano_test
