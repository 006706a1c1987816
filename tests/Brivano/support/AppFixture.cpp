// The application fixture (see AppFixture.hpp).
#include "AppFixture.hpp"

#include "ui/Application.hpp"
#include "ui/Menu.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelCustomeSerialize.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/logger/profile.hpp"

#include "base/MainQueue.hpp"
#include "base/StandardFolders.hpp"
#include "base/UserDefaults.hpp"

#include "support/RawHttp.hpp"
#include "support/downloader_scheduler_peer.hpp"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <locale>

namespace brivano_test {

using platform::ui::Application;
using platform::ui::Point;
using platform::ui::View;
using platform::ui::Window;

namespace {

// The engine, the database and the reporter bind to the process (see the header).
bool g_engineLaunched = false;

// The engine's threads format their reports with boost::format, which reads the global
// locale's ctype<char>::narrow; libstdc++ fills that table lazily, a race
// ThreadSanitizer reports. Filling it before any engine thread leaves only reads.
void fillNarrowTable() {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    // The counter is an int because a char could not reach 256; the cast then covers each of the
    // 256 char values once.
    for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '?');
}

// The input helpers give QTest the QWindow rather than a widget, so Qt itself finds the child
// under the point. windowHandle() is null until the widget has a native window, so the window must
// have been shown or created first.
QWindow* handle(const Window& window) { return window.widget()->windowHandle(); }

// A point of the window (bottom-left origin, points) in Qt's top-left pixels.
QPoint qtPoint(const Window& window, Point p) { return QPoint(int(p.x), int(window.frame().height - p.y)); }

// The platform's modifier flags as Qt's (the command key is Ctrl, see ui/Event.hpp).
Qt::KeyboardModifiers qtModifiers(std::uint32_t flags) {
    // Flags combine, so Shift with Command gives ShiftModifier | ControlModifier. Command already
    // takes Qt's Control, which is why the platform's Control has to go to Meta.
    Qt::KeyboardModifiers m;
    if (flags & platform::ui::ModifierShift) m |= Qt::ShiftModifier;
    if (flags & platform::ui::ModifierCommand) m |= Qt::ControlModifier;
    if (flags & platform::ui::ModifierControl) m |= Qt::MetaModifier;
    if (flags & platform::ui::ModifierOption) m |= Qt::AltModifier;
    return m;
}

} // namespace

void AppFixture::SetUp() {
    // A skip here keeps the test body from running, but gtest still calls TearDown(), which finds
    // no app_ and returns at once.
    if (g_engineLaunched) GTEST_SKIP() << "this process launched the engine already: run each case alone (ctest does)";
}

void AppFixture::prepare(const LaunchOptions& options) {
    auto& defaults = platform::UserDefaults::standard();
    // The map is stored first, so a non-empty webSiteHost wins over an entry of the same key in
    // it.
    for (const auto& [key, value] : options.defaults) defaults.set(key, value);
    if (!options.webSiteHost.empty())
        defaults.set(corbelle::ZelCustomeSerialize::kWebSiteHostKey, platform::JsonValue(options.webSiteHost));
}

void AppFixture::launch(const LaunchOptions& options) {
    // A suite registered to share one process (see cmake/velmora_suites.cmake) must not
    // launch the engine: the next case of the process would be skipped.
    const char* shared = std::getenv("VELMORA_SHARED_PROCESS");
    // The assertion comes before any state is set: on failure g_engineLaunched stays false and
    // app_ null, so later cases are not skipped and TearDown() has nothing to undo. It returns
    // from launch() only; the calling test body goes on unless it checks for the failure.
    ASSERT_FALSE(shared && std::string(shared) == "1")
        << "this suite shares one process between its cases: a case that launches the engine needs a process of "
           "its own (take the suite out of SHARED_SUITES)";
    prepare(options);
    // Both flags are set before the start-up begins, so a launch that fails halfway still bars the
    // process from a second one, and TearDown() still quits if the delegate was made.
    g_engineLaunched = true;
    engine_ = true;
    fillNarrowTable();

    // Statistics: the application's reporter and the engine both report to the stand-in.
    statistics_ = std::make_unique<support::RequestRecorder>();
    // The recorder has to exist by now, since its port goes into both settings. The reporter takes
    // "host:port" as one value, the engine takes host and port apart; both are stored before
    // finishLaunching() starts anything that could report.
    const std::string host = "127.0.0.1:" + std::to_string(statistics_->port());
    platform::UserDefaults::standard().set(corbelle::KXReport::kStatisticsHostKey, platform::JsonValue(host));
    auto& settings = libvelmora::logger::profile::profile_instance();
    settings.setString("deployment.statistics_host", "127.0.0.1");
    settings.setString("deployment.statistics_port", std::to_string(statistics_->port()));
    if (options.allowLoopbackPeers) {
        settings.setString("deployment.allow_loopback_peers", "1");
        libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();
    }

    update_ = std::make_unique<UpdateStandIn>();

    // As main() does: the driver on the real clock, this instance the primary one, the
    // stop signals, the delegate, the launch.
    platform::ui::MainQueueDriver::install();
    instance_ = std::make_unique<SingleInstance>(SingleInstance::runtimeFolder());
    // The delegate is made only further down, and TearDown() destroys it before instance_. The
    // callback therefore looks it up on each call and ignores paths that arrive while there is
    // none.
    ASSERT_TRUE(instance_->becomePrimary([](std::vector<std::string> paths) {
        if (AppDelegate* app = AppDelegate::shared()) app->applicationOpenFiles(paths);
    })) << "another brivano holds " << instance_->lockPath();
    stopSignals_ = std::make_unique<StopSignals>();
    app_ = std::make_unique<AppDelegate>();
    Application::setDelegate(app_.get());
    Application::finishLaunching();
    settle();
    // This must stop the function on failure, because mainWindow() on the next line dereferences
    // the controller.
    ASSERT_TRUE(app_->mainWindowController) << "the start-up made no main window";
    ASSERT_TRUE(mainWindow().isVisible());
}

void AppFixture::launchScreens(const LaunchOptions& options) {
    prepare(options);
    // The virtual clock is in place before the delegate exists, so timers the screens start are
    // timed by it and wait for advance(). scopedClock_ refers to clock_, hence made after it and
    // reset before it.
    clock_.emplace();
    scopedClock_.emplace(*clock_);
    app_ = std::make_unique<AppDelegate>();
    // No engine here: the main screen's task counts, queue-order saves and click
    // reports go to stand-ins (the application's would start the engine in process).
    ZelMainScreenServices& s = app_->mainScreenServices;
    s.unfinishedCount = [] { return std::int64_t(0); };
    s.saveQueueOrder = [this] { mainScreenEvents_.push_back("save"); };
    s.reportClick = [this](const std::string& event, const std::string& location) {
        mainScreenEvents_.push_back("report " + event + " " + location);
    };
    Application::setDelegate(app_.get());
    AppDelegate::setUserDefaults();
    app_->loadMainMenu();
    app_->loadWindowController();
    settle();
}

void AppFixture::quit() {
    // A test may quit by itself: the call from TearDown() then finds the application terminating
    // and does not run the shut-down twice. It also does nothing when no launch was made.
    if (!app_ || Application::isTerminating()) return;
    Application::terminate();
    settle();
}

// Takes the launch down from the outside in: windows, controllers, delegate, then the
// process-level objects. statistics_ and update_ are not reset here, so both servers still stand
// while quit() runs.
void AppFixture::TearDown() {
    if (!app_) return;
    if (engine_) quit();
    // The hidden state belongs to Application, not to this fixture, and would otherwise carry over
    // to the next case in a shared process.
    if (Application::isHidden()) Application::unhide();
    // The loop below runs over a copy of the child list, since closing a window may change the
    // list itself.
    if (app_->mainWindowController)
        for (Window* w : std::vector<Window*>(mainWindow().childWindows())) w->close();
    app_->playerWindow.reset();
    app_->playerWindowController.reset();
    // Work queued by the closing windows runs here, while the main window and the delegate still
    // exist.
    settle();
    app_->mainWindowController.reset();
    platform::ui::Menu::setMainMenu(nullptr);
    // Application was given a raw pointer, so it has to let go before app_ is destroyed.
    Application::setDelegate(nullptr);
    Application::resetLifecycle();
    app_.reset();
    stopSignals_.reset();
    instance_.reset();
    // Drains what the destructors queued while the virtual clock, if there is one, is still
    // installed; otherwise it would be left for the next case in the process.
    platform::mainQueue().runUntilIdle();
    scopedClock_.reset();
    clock_.reset();
}

std::vector<std::string> AppFixture::statisticsTargets(const std::string& prefix) const {
    std::vector<std::string> out;
    if (!statistics_) return out;
    for (const auto& request : statistics_->requests()) {
        const std::string target = support::requestTarget(request);
        // rfind with position 0 matches at the start only: "/Tiko/" keeps "/Tiko/x" and drops
        // "/a/Tiko/x", and an empty prefix keeps every target.
        if (target.rfind(prefix, 0) == 0) out.push_back(target);
    }
    return out;
}

int AppFixture::enginePort() { return get_web_server_port(); }

bool AppFixture::helloAnswers() {
    const int port = enginePort();
    if (port <= 0) return false;
    const std::string reply = support::rawRoundTrip(
        static_cast<std::uint16_t>(port),
        "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    // Only a status line starting this way counts, so an empty reply or another status gives
    // false.
    return reply.rfind("HTTP/1.1 200", 0) == 0;
}

std::string AppFixture::databasePath() { return platform::StandardFolders::documents() + "/kestrel.sqlite"; }

bool AppFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        platform::ui::MainQueueDriver::pump();
        // The condition is tested before the deadline, so work done in the last pass still counts,
        // and a limit of zero still gets one pass. The deadline uses the steady clock directly,
        // whatever clock the platform has installed.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        platform::mainQueue().runFor(std::chrono::milliseconds(10));
    }
}

void AppFixture::advance(platform::Clock::duration d) { platform::ui::MainQueueDriver::advance(d); }

void AppFixture::settle() {
    // Qt's events go first because their handlers may queue main-queue work, which the pump then
    // runs in the same call.
    QApplication::processEvents();
    platform::ui::MainQueueDriver::pump();
}

void AppFixture::moveTo(Window& window, Point p) {
    QTest::mouseMove(handle(window), qtPoint(window, p));
    settle();
}

void AppFixture::click(Window& window, Point p, std::uint32_t modifiers) {
    QTest::mouseClick(handle(window), Qt::LeftButton, qtModifiers(modifiers), qtPoint(window, p));
    settle();
}

void AppFixture::doubleClick(Window& window, Point p) {
    QTest::mouseDClick(handle(window), Qt::LeftButton, {}, qtPoint(window, p));
    settle();
}

void AppFixture::rightClick(Window& window, Point p) {
    QTest::mouseClick(handle(window), Qt::RightButton, {}, qtPoint(window, p));
    settle();
}

void AppFixture::drag(Window& window, Point from, Point to, int steps) {
    QTest::mousePress(handle(window), Qt::LeftButton, {}, qtPoint(window, from));
    for (int i = 1; i <= steps; ++i) {
        // From (0, 0) to (100, 40) in 4 steps the moves land on (25, 10), (50, 20), (75, 30) and
        // (100, 40). The last t is exactly 1, so the release happens where the pointer already is.
        // With steps of 0 there is only a press and a release.
        const double t = double(i) / steps;
        QTest::mouseMove(handle(window), qtPoint(window, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}));
        settle();
    }
    QTest::mouseRelease(handle(window), Qt::LeftButton, {}, qtPoint(window, to));
    settle();
}

void AppFixture::wheel(Window& window, Point p, int notches, bool horizontal) {
    QWidget* top = window.widget();
    const QPoint at = qtPoint(window, p);
    // childAt() gives the deepest visible child, or null where only the window itself lies; the
    // event then goes to the window. Its position must be in the target's own coordinates, hence
    // the mapping below.
    QWidget* target = top->childAt(at);
    if (!target) target = top;
    const QPointF local = target->mapFrom(top, at);
    // Qt counts 120 per notch, positive away from the user.
    const QPoint angle = horizontal ? QPoint(120 * notches, 0) : QPoint(0, 120 * notches);
    QWheelEvent event(local, top->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    // sendEvent() delivers before it returns, so the event can live on the stack. Qt passes a
    // wheel event the target ignores on to its parents, which lets a scroll view around the target
    // take it.
    QApplication::sendEvent(target, &event);
    settle();
}

void AppFixture::key(Window& window, int keyCode, std::uint32_t modifiers) {
    const int qtKey = platform::ui::qtKeyFor(keyCode);
    EXPECT_NE(qtKey, 0) << "no Qt key for key code " << keyCode;
    QTest::keyClick(handle(window), Qt::Key(qtKey), qtModifiers(modifiers));
    settle();
}

void AppFixture::type(Window& window, const std::string& characters) {
    QWidget* focus = QApplication::focusWidget();
    // The focus widget is application-wide and may be null or in another window; the characters
    // then go to the given window's top widget.
    QTest::keyClicks(focus && focus->window() == window.widget() ? focus : window.widget(),
                     QString::fromStdString(characters));
    settle();
}

Point AppFixture::centreOf(const View& view) {
    // A null target view means window coordinates, which the input helpers expect. A view at {432,
    // 364, 180, 20} in its window has its centre at (522, 374).
    const auto r = view.convertRect(view.bounds(), nullptr);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

void AppFixture::click(const View& view) {
    Window* window = view.window();
    ASSERT_NE(window, nullptr) << "the view is in no window";
    click(*window, centreOf(view));
}

View* AppFixture::view(const Window& window, const std::string& objectName) {
    const QString name = QString::fromStdString(objectName);
    // The search covers all levels below the window's widget but not that widget itself. Plain Qt
    // widgets of the same name are passed over by the cast, and the first View found wins.
    for (QWidget* w : window.widget()->findChildren<QWidget*>(name))
        if (auto* v = dynamic_cast<View*>(w)) return v;
    return nullptr;
}

QImage AppFixture::shot(const Window& window) {
    QImage image(window.widget()->size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without the fill whatever the widget leaves unpainted
    // would differ from run to run.
    image.fill(Qt::white);
    window.widget()->render(&image);
    return image;
}

::testing::AssertionResult AppFixture::matchesGolden(const Window& window, const std::string& goldenPath,
                                                     support::GoldenTolerance tolerance) {
    return support::matchesGolden(shot(window), goldenPath, tolerance);
}

} // namespace brivano_test
