// What an application shell needs of the windowing layer: the application's launch,
// hide and termination hooks; key-window hooks; tracking areas owned by windows and
// view controllers; the standard window buttons; zoom, miniaturize and moving by the
// background; the end of a live resize; child windows kept above; the main menu on
// F10; the recent-documents file; the open panel as a sheet; a termination during modal
// sessions; a fatal Qt message under the exit guard.
#include "ui/Application.hpp"
#include "ui/Menu.hpp"
#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "support/platform_ui_peer.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;
using platform::mainQueue;

// Outside the anonymous namespace: the fixtures' test classes have external linkage.
struct ShellClock : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::string> posted;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;

    void observe(std::initializer_list<const char*> names) {
        for (const char* name : names)
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) { posted.push_back(n.name); }));
    }
    std::vector<std::filesystem::path> scratches;

    void TearDown() override {
        for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        mainQueue().runUntilIdle();
        Application::setDelegate(nullptr);
        Application::resetLifecycle();
        std::error_code ignored;
        for (const auto& dir : scratches) std::filesystem::remove_all(dir, ignored);
    }
    // A file folder of this test's own, removed with everything in it when the test ends.
    std::filesystem::path scratch(const std::string& name) {
        auto dir = std::filesystem::temp_directory_path() /
                   ("platform_ui_shell_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        scratches.push_back(dir);
        return dir;
    }
};

namespace {
struct AppLog : ApplicationDelegate {
    std::vector<std::string> log;
    void applicationDidFinishLaunching() override { log.push_back("launched"); }
    void applicationWillTerminate() override {
        log.push_back("will-terminate");
        Application::terminate(); // a second request from inside the hook is ignored
    }
    void applicationDidHide() override { log.push_back("hidden"); }
    void applicationDidUnhide() override { log.push_back("unhidden"); }
};

// A title-bar-less window that refuses or accepts key status and records its hooks.
struct KeyWindow : Window {
    bool canKey;
    std::vector<std::string> log;
    KeyWindow(Rect r, bool can) : Window(r, WindowStyleBorderless), canKey(can) {}
    bool canBecomeKeyWindow() const override { return canKey; }
    void becomeKeyWindow() override { log.push_back("become"); }
    void resignKeyWindow() override { log.push_back("resign"); }
    void mouseEntered(const Event& e) override { log.push_back("window entered " + std::to_string(int(e.locationInWindow.x))); }
    void mouseExited(const Event&) override { log.push_back("window exited"); }
};

struct ControllerLog : ViewController {
    std::vector<std::string>* log;
    explicit ControllerLog(std::vector<std::string>* l) : log(l) {}
    void mouseEntered(const Event&) override { log->push_back("controller entered"); }
    void mouseExited(const Event&) override { log->push_back("controller exited"); }
};

struct ZoomDelegate : WindowDelegate {
    bool allow = true;
    std::vector<Rect> asked;
    int liveResizeEnds = 0;
    int closes = 0;
    bool windowShouldZoom(Window&, Rect to) override {
        asked.push_back(to);
        return allow;
    }
    void windowDidEndLiveResize(Window&) override { ++liveResizeEnds; }
    bool windowShouldClose(Window&) override {
        ++closes;
        return false;
    }
};
} // namespace

using Shell = ShellClock;

TEST_F(Shell, LaunchHideUnhideAndTerminateRunTheirHooksOnce) {
    observe({notification::ApplicationDidFinishLaunching, notification::ApplicationWillTerminate,
             notification::ApplicationDidHide, notification::ApplicationDidUnhide});
    AppLog app;
    Application::setDelegate(&app);
    Application::finishLaunching();
    Application::finishLaunching();

    Window main({100, 100, 400, 300}, WindowStyleBorderless);
    Window panel({150, 150, 200, 100}, WindowStyleTitled);
    Window never({0, 0, 50, 50}, WindowStyleTitled); // not shown: stays off screen after unhide
    main.makeKeyAndOrderFront();
    panel.orderFront();
    {
        // A window hidden with the application and gone before unhide is forgotten.
        Window gone({0, 0, 10, 10}, WindowStyleTitled);
        gone.orderFront();
        Application::hide();
    }
    EXPECT_TRUE(Application::isHidden());
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(Window::keyWindow(), nullptr);
    Application::unhide();
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(never.isVisible());
    EXPECT_EQ(Window::keyWindow(), &main);

    // terminate ends run() after the hooks: run() returns.
    mainQueue().async([] { Application::terminate(); });
    Application::run();
    Application::terminate();
    EXPECT_TRUE(Application::isTerminating());
    EXPECT_EQ(app.log, (std::vector<std::string>{"launched", "hidden", "unhidden", "will-terminate"}));
    EXPECT_EQ(posted, (std::vector<std::string>{notification::ApplicationDidFinishLaunching, notification::ApplicationDidHide,
                                                notification::ApplicationDidUnhide, notification::ApplicationWillTerminate}));
}

TEST_F(Shell, KeyHooksAndTrackingAreasOwnedByAWindowAndAController) {
    KeyWindow refusing({0, 0, 100, 100}, false);
    refusing.makeKeyAndOrderFront();
    EXPECT_FALSE(refusing.isKeyWindow());
    EXPECT_TRUE(refusing.isVisible());

    KeyWindow window({0, 0, 300, 200}, true);
    window.makeKeyAndOrderFront();
    Window other({400, 0, 100, 100}, WindowStyleTitled);
    other.makeKeyAndOrderFront();
    window.makeKeyWindow();
    EXPECT_EQ(window.log, (std::vector<std::string>{"become", "resign", "become"}));
    window.log.clear();

    // A group area owned by the window, a second one owned by a view controller.
    auto* group = new View({0, 170, 72, 30});
    window.contentView()->addSubview(group);
    group->addTrackingRect({10, 8, 54, 16}, nullptr, false, &window);
    std::vector<std::string> controllerLog;
    ControllerLog controller(&controllerLog);
    auto* area = new View({100, 0, 100, 100});
    window.contentView()->addSubview(area);
    area->addTrackingArea(std::make_shared<TrackingArea>(Rect{0, 0, 100, 100},
                                                         TrackingMouseEnteredAndExited | TrackingActiveAlways, &controller));
    const struct {
        Point at;
        std::vector<std::string> window, controller;
    } moves[] = {
        {{5, 185}, {}, {}},                           // beside the group's area
        {{12, 185}, {"window entered 12"}, {}},       // into it
        {{60, 190}, {}, {}},                          // within it
        {{150, 50}, {"window exited"}, {"controller entered"}},
        {{250, 50}, {}, {"controller exited"}},
    };
    for (const auto& m : moves) {
        window.log.clear();
        controllerLog.clear();
        window.trackPointer(m.at);
        EXPECT_EQ(window.log, m.window) << m.at.x << "," << m.at.y;
        EXPECT_EQ(controllerLog, m.controller) << m.at.x << "," << m.at.y;
    }
}

TEST_F(Shell, StandardButtonsCloseMiniaturizeAndZoomTheirWindow) {
    observe({notification::WindowDidMiniaturize, notification::WindowDidDeminiaturize});
    const Rect start{200, 200, 500, 400};
    Window window(start, WindowStyleClosable | WindowStyleMiniaturizable | WindowStyleResizable);
    ZoomDelegate delegate;
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront();
    WindowButton* buttons[3];
    for (int k = 0; k < 3; ++k) {
        buttons[k] = Window::standardWindowButton(WindowButtonKind(k), window.styleMask());
        buttons[k]->setFrameOrigin({10.0 + 20 * k, 370});
        window.contentView()->addSubview(buttons[k]);
        EXPECT_EQ(buttons[k]->frame().width, 14);
        EXPECT_TRUE(buttons[k]->available());
    }
    auto click = [&](WindowButton* b) {
        QTest::mouseClick(window.widget()->windowHandle(), Qt::LeftButton, {},
                          b->mapTo(window.widget(), QPoint(7, 7)));
    };
    click(buttons[0]); // close asks the delegate, which refuses
    EXPECT_EQ(delegate.closes, 1);
    EXPECT_TRUE(window.isVisible());

    click(buttons[2]); // zoom: to the screen's visible area, then back
    ASSERT_EQ(delegate.asked.size(), 1u);
    EXPECT_TRUE(window.isZoomed());
    EXPECT_EQ(window.frame(), delegate.asked[0]);
    window.zoom();
    EXPECT_EQ(window.frame(), start);
    delegate.allow = false;
    window.zoom();
    EXPECT_FALSE(window.isZoomed());
    EXPECT_EQ(window.frame(), start);

    click(buttons[1]);
    EXPECT_TRUE(window.isMiniaturized());
    EXPECT_FALSE(window.isKeyWindow());
    window.deminiaturize();
    EXPECT_FALSE(window.isMiniaturized());
    EXPECT_EQ(posted, (std::vector<std::string>{notification::WindowDidMiniaturize, notification::WindowDidDeminiaturize}));

    // A style without the bits: the buttons are there, drawn disabled, and do nothing.
    Window plain({0, 0, 100, 100}, WindowStyleBorderless);
    std::unique_ptr<WindowButton> zoom(Window::standardWindowButton(WindowButtonKind::Zoom, plain.styleMask()));
    EXPECT_FALSE(zoom->available());
    EXPECT_FALSE(zoom->isEnabled());

    // Highlighted together from code (the group's hover), plain again after.
    for (auto* b : buttons) b->highlight(true);
    for (auto* b : buttons) EXPECT_TRUE(b->isHighlighted());
    for (auto* b : buttons) b->highlight(false);
    for (auto* b : buttons) EXPECT_FALSE(b->isHighlighted());
    window.setDelegate(nullptr);
}

// The standard buttons are lit in the key window only, and the window system repaints
// nothing when the key window changes: they draw again each time their window becomes
// or stops being key (a panel opened over the window, then closed), each time in the
// look of the window's new state.
TEST_F(Shell, StandardButtonsDrawAgainWhenTheirWindowBecomesOrStopsBeingKey) {
    Window window({100, 100, 400, 300}, WindowStyleClosable | WindowStyleMiniaturizable | WindowStyleResizable);
    window.makeKeyAndOrderFront();
    WindowButton* close = Window::standardWindowButton(WindowButtonKind::Close, window.styleMask());
    close->setFrameOrigin({10, 270});
    window.contentView()->addSubview(close);
    QCoreApplication::processEvents();

    // Each paint of the button, with whether its window was key then.
    struct Paints : QObject {
        Window* window;
        std::vector<bool> keyAtPaint;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) keyAtPaint.push_back(window->isKeyWindow());
            return false;
        }
    } paints;
    paints.window = &window;
    close->installEventFilter(&paints);

    Window panel({150, 150, 200, 100}, WindowStyleTitled | WindowStyleClosable);
    const struct {
        const char* what;
        std::function<void()> change;
        bool key;
    } steps[] = {
        {"a panel becomes key", [&] { panel.makeKeyAndOrderFront(); }, false},
        {"the panel closes and the window is key again",
         [&] {
             window.makeKeyWindow();
             panel.close();
         },
         true},
    };
    for (const auto& step : steps) {
        paints.keyAtPaint.clear();
        step.change();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(window.isKeyWindow(), step.key) << step.what;
        ASSERT_FALSE(paints.keyAtPaint.empty()) << step.what << ": the buttons were not drawn again";
        EXPECT_EQ(paints.keyAtPaint.back(), step.key) << step.what;
    }
    close->removeEventFilter(&paints);
}

TEST_F(Shell, DraggingTheBackgroundMovesAMovableWindowButNotFromAView) {
    Window window({100, 300, 300, 200}, WindowStyleBorderless);
    window.makeKeyAndOrderFront();
    struct Taker : View {
        using View::View;
        void mouseDown(const Event&) override {}
        void mouseDragged(const Event&) override {}
    };
    window.contentView()->addSubview(new Taker({200, 0, 100, 100}));
    QWindow* native = window.widget()->windowHandle();
    auto drag = [&](QPoint from, QPoint by) {
        const Rect before = window.frame();
        QTest::mousePress(native, Qt::LeftButton, {}, from);
        QTest::mouseMove(native, from + by);
        // The pointer stays where it is on the screen while the window moves under it.
        const QPoint moved(int(window.frame().x - before.x), int(before.y - window.frame().y));
        QTest::mouseRelease(native, Qt::LeftButton, {}, from + by - moved);
    };
    drag({20, 20}, {30, 40});
    EXPECT_EQ(window.frame(), (Rect{100, 300, 300, 200})); // not movable yet
    window.setMovableByWindowBackground(true);
    drag({20, 20}, {30, 40}); // 30 right, 40 down
    EXPECT_EQ(window.frame(), (Rect{130, 260, 300, 200}));
    drag({250, 150}, {30, 40}); // on the view that takes the mouse
    EXPECT_EQ(window.frame(), (Rect{130, 260, 300, 200}));
}

TEST_F(Shell, ALiveResizeEndsOnce300msAfterTheLastSizeChangeFromTheWindowSystem) {
    observe({notification::WindowDidEndLiveResize});
    Window window({100, 100, 400, 300}, WindowStyleResizable);
    ZoomDelegate delegate;
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront();
    QWindow* native = window.widget()->windowHandle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(native, 30000));
    auto userResize = [&](int w, int h) {
        native->resize(w, h);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.frame().width == w && window.frame().height == h; }, 30000));
    };
    window.setContentSize({420, 300}); // from code: no live resize
    EXPECT_FALSE(window.inLiveResize());
    userResize(450, 320);
    EXPECT_TRUE(window.inLiveResize());
    MainQueueDriver::advance(200ms);
    userResize(480, 330);
    MainQueueDriver::advance(299ms);
    EXPECT_EQ(delegate.liveResizeEnds, 0);
    EXPECT_TRUE(posted.empty());
    MainQueueDriver::advance(1ms);
    EXPECT_EQ(delegate.liveResizeEnds, 1);
    EXPECT_EQ(posted, (std::vector<std::string>{notification::WindowDidEndLiveResize}));
    EXPECT_FALSE(window.inLiveResize());
    MainQueueDriver::advance(5s);
    EXPECT_EQ(delegate.liveResizeEnds, 1);
    window.setDelegate(nullptr);
}

TEST_F(Shell, ChildWindowsAreTransientForTheirParentUntilRemoved) {
    Window parent({100, 100, 400, 300}, WindowStyleTitled);
    Window child({150, 150, 100, 100}, WindowStyleTitled);
    parent.makeKeyAndOrderFront();
    parent.addChildWindow(&child);
    EXPECT_TRUE(child.isVisible());
    EXPECT_EQ(child.widget()->windowHandle()->transientParent(), parent.widget()->windowHandle());
    parent.removeChildWindow(&child);
    EXPECT_EQ(child.widget()->windowHandle()->transientParent(), nullptr);
}

TEST_F(Shell, F10PopsTheMainMenuUpWithItsSubmenus) {
    auto menu = std::make_shared<Menu>();
    auto app = std::make_shared<MenuItem>("Brivano");
    auto sub = std::make_shared<Menu>("Brivano");
    int quits = 0;
    sub->addItem(std::make_shared<MenuItem>("退出", [&](MenuItem&) { ++quits; }, "q"));
    app->setSubmenu(sub);
    menu->addItem(app);
    Menu::setMainMenu(menu);
    Window window({100, 100, 400, 300}, WindowStyleBorderless);
    window.makeKeyAndOrderFront();
    auto* field = new View({0, 0, 100, 100});
    window.contentView()->addSubview(field);

    QTest::keyClick(window.widget(), Qt::Key_F9); // another key shows nothing
    EXPECT_EQ(platform_ui_peer::shownMenu(*menu), nullptr);
    QTest::keyClick(window.widget(), Qt::Key_F10);
    ASSERT_NE(platform_ui_peer::shownMenu(*menu), nullptr);
    EXPECT_TRUE(platform_ui_peer::shownMenu(*menu)->isVisible());
    const auto actions = platform_ui_peer::shownMenu(*menu)->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QString("Brivano"));
    ASSERT_NE(actions[0]->menu(), nullptr);
    actions[0]->menu()->actions()[0]->trigger();
    EXPECT_EQ(quits, 1);
    platform_ui_peer::shownMenu(*menu)->close();
    Menu::setMainMenu(nullptr);
}

TEST_F(Shell, RecentDocumentsNewestFirstUniqueAtMostTenAndClear) {
    const auto dir = scratch("recent");
    RecentDocuments recent = platform_ui_peer::keptIn((dir / "sub" / "recent-documents").string());
    EXPECT_TRUE(recent.urls().empty()); // no file yet
    std::vector<std::string> all;
    for (int i = 0; i < 12; ++i) all.push_back(RecentDocuments::fileURL("/home/a/My Movies/v" + std::to_string(i) + ".mkv"));
    for (const auto& u : all) recent.noteNewRecentDocumentURL(u);
    recent.noteNewRecentDocumentURL(all[5]); // again: to the front, once
    recent.noteNewRecentDocumentURL("http://example.invalid/x.mp4"); // not a file: ignored
    auto list = recent.urls();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], all[5]);
    EXPECT_EQ(list[1], all[11]);
    EXPECT_EQ(list[9], all[2]);
    EXPECT_EQ(list[0], "file:///home/a/My%20Movies/v5.mkv");
    EXPECT_EQ(RecentDocuments::pathOf(list[0]), "/home/a/My Movies/v5.mkv");
    EXPECT_EQ(std::filesystem::status(dir / "sub").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Nothing left behind by the atomic writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);

    // Damaged files read as an empty list, and the next note replaces them.
    const std::string damaged[] = {
        "",
        "something else 1\nfile:///a.mkv\n",
        "brivano-recent-documents 1\nrelative/a.mkv\n",
        "brivano-recent-documents 1\nfile:///a.mkv\nfile:///a.mkv\n",
        "brivano-recent-documents 1\nfile:///a\x01.mkv\n",
    };
    for (const auto& text : damaged) {
        std::ofstream(platform_ui_peer::file(recent), std::ios::trunc) << text;
        EXPECT_TRUE(recent.urls().empty()) << text;
    }
    recent.noteNewRecentDocumentURL(all[0]);
    EXPECT_EQ(recent.urls(), (std::vector<std::string>{all[0]}));
    recent.clear();
    EXPECT_TRUE(recent.urls().empty());

    // The application's list lives under $XDG_DATA_HOME and the application's name.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    EXPECT_EQ(platform_ui_peer::file(RecentDocuments()),
              dir.string() + "/" + QCoreApplication::applicationName().toStdString() + "/recent-documents");
    if (saved)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(Shell, TheOpenPanelAsASheetAnswersThroughItsHandlerAndLeavesAModalSessionAlone) {
    const auto dir = scratch("sheet");
    std::ofstream(dir / "a.mp4") << "x";
    Window window({100, 100, 600, 400}, WindowStyleTitled);
    window.makeKeyAndOrderFront();
    OpenPanel panel;
    panel.setDirectory(dir.string());
    panel.setAllowedFileTypes({"mp4"});
    std::vector<long> answers;
    panel.beginSheetModalForWindow(&window, [&](long r) { answers.push_back(r); });
    EXPECT_TRUE(panel.isSheet());
    EXPECT_TRUE(platform_ui_peer::dialog(panel)->isVisible());
    EXPECT_EQ(platform_ui_peer::dialog(panel)->windowModality(), Qt::WindowModal);
    EXPECT_EQ(platform_ui_peer::dialog(panel)->windowHandle()->transientParent(), window.widget()->windowHandle());
    EXPECT_TRUE(answers.empty()); // returned at once

    // The sheet ends while a modal session of another window runs: that session goes on.
    Window alert({0, 0, 200, 100}, WindowStyleTitled);
    mainQueue().after(10ms, [&] {
        platform_ui_peer::dialog(panel)
            ->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("a.mp4"));
        static_cast<QDialog*>(platform_ui_peer::dialog(panel))->accept();
    });
    mainQueue().after(20ms, [&] { Application::stopModal(7); });
    EXPECT_EQ(Application::runModal(alert), 7);
    ASSERT_EQ(answers, (std::vector<long>{ModalResponseOK}));
    ASSERT_EQ(panel.urls().size(), 1u);
    EXPECT_EQ(std::filesystem::path(panel.urls()[0]).filename(), "a.mp4");
    EXPECT_FALSE(panel.isSheet());

    // Without a window: application-modal, answered before the call returns.
    mainQueue().after(10ms, [&] { static_cast<QDialog*>(platform_ui_peer::dialog(panel))->reject(); });
    panel.beginSheetModalForWindow(nullptr, [&](long r) { answers.push_back(r); });
    EXPECT_EQ(answers, (std::vector<long>{ModalResponseOK, ModalResponseCancel}));
    EXPECT_TRUE(panel.urls().empty());
}

// A termination asked while nested modal sessions run (a stop signal under an alert
// that opened another): every session ends as aborted, innermost first, their callers
// go on, a session asked for meanwhile is refused at once, and the termination's hooks
// run once, after the last session has returned.
TEST_F(Shell, TerminateEndsTheModalSessionsFirstThenRunsItsHooksOnce) {
    std::vector<std::string> log;
    struct Hooks : ApplicationDelegate {
        std::vector<std::string>* log;
        void applicationWillTerminate() override { log->push_back("will-terminate"); }
    } hooks;
    hooks.log = &log;
    Application::setDelegate(&hooks);
    observe({notification::ApplicationWillTerminate});
    Window outer({0, 0, 300, 200}, WindowStyleTitled), inner({0, 0, 200, 100}, WindowStyleTitled),
        later({0, 0, 100, 50}, WindowStyleTitled);
    mainQueue().after(10ms, [&] {
        mainQueue().after(10ms, [&] {
            log.push_back("signal");
            Application::terminate(); // as the stop-signal thread queues it
            EXPECT_FALSE(Application::isTerminating());
        });
        log.push_back("inner " + std::to_string(Application::runModal(inner)));
        // What the caller runs after its session: a new session is refused at once.
        log.push_back("later " + std::to_string(Application::runModal(later)));
    });
    log.push_back("outer " + std::to_string(Application::runModal(outer)));
    EXPECT_FALSE(Application::isTerminating());
    mainQueue().runUntilIdle();
    EXPECT_TRUE(Application::isTerminating());
    EXPECT_EQ(log, (std::vector<std::string>{"signal", "inner -1001", "later -1001", "outer -1001", "will-terminate"}));
    EXPECT_EQ(posted, (std::vector<std::string>{notification::ApplicationWillTerminate}));
    EXPECT_EQ(Application::modalDepth(), 0u);
    Application::terminate();
    EXPECT_EQ(std::count(log.begin(), log.end(), "will-terminate"), 1);
}

// A fatal Qt message under the program's exit guard ends the process with exit(1), its
// text on standard error, in place of abort() and its core.
TEST(ShellDeathTest, AFatalQtMessageUnderTheExitGuardEndsWithExit1) {
    EXPECT_EXIT(
        {
            AbruptExitGuard guard;
            qFatal("the display is gone");
        },
        ::testing::ExitedWithCode(1), "the display is gone");
}

// A window closed while the application is hidden (its owner closes it when the
// application hides) stays closed when the application unhides; the others come back.
TEST_F(Shell, AWindowClosedWhileTheApplicationIsHiddenStaysClosed) {
    Window main({100, 100, 400, 300}, WindowStyleBorderless);
    Window player({150, 150, 300, 200}, WindowStyleTitled | WindowStyleClosable);
    main.makeKeyAndOrderFront();
    player.makeKeyAndOrderFront();
    Application::hide();
    player.close();
    Application::unhide();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(player.isVisible());
    EXPECT_NE(Window::keyWindow(), &player);
}
