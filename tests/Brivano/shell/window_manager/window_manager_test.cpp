// The shell on a display that openbox manages, with the user's clicks going through the
// X server: a panel stays above the main window when the main window is clicked, and its
// menu command brings an open panel back to the front, also after the window manager
// (not a click) activated the main window; panels offer neither maximising nor
// resizing, and neither they nor the "提示" notices full screen; after a click in a
// panel's body the window manager shows it active and the keys stay on it (F10 pops the
// main menu up at its corner, Escape closes it); the window menu's "缩放" zooms the main
// window as its green button does;
// full screen entered at the start of a playback and left with Escape gives the player
// window its place back with the video window under it, and the picture goes on. And
// on a display no window manager manages: Escape closes a panel, which has no title bar
// there.
#include "Brivano/classes/main/ZelPanels.hpp"

#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"
#include "Brivano/classes/main/ZelNoOpenerNotice.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "Brivano/classes/main/AppNames.hpp"

#include "support/FakeKMacPlayer.hpp"
#include "ui/player/KMacPlayer.hpp"

#include "base/JsonValue.hpp"
#include "base/UserDefaults.hpp"

#include <cstdlib>

#include "ui/Menu.hpp"

#include "AppFixture.hpp"
#include "WindowManagerDisplay.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using namespace platform::ui;

namespace {
// The window manager answers in its own time: waits follow what it shows, with a
// generous bound only so that a lost answer fails instead of hanging.
constexpr int kBoundMs = 30000;

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kBoundMs); }
// The same with the main queue's ready work run at each look (the player's callbacks
// reach its controller there).
bool settledWaitFor(const std::function<bool()>& done) {
    return waitFor([&] {
        brivano_test::AppFixture::settle();
        return done();
    });
}

// Where `w` lies in the window manager's stacking (bottom 0), or -1 when not listed.
long stackPlace(const Window& w) {
    const auto order = brivano_test::managedDisplay->stacking();
    const auto it = std::find(order.begin(), order.end(), static_cast<unsigned long>(w.widget()->winId()));
    return it == order.end() ? -1 : long(it - order.begin());
}

// Where the X server shows `w` (the window manager's answer, not the program's request).
QRect onServer(const Window& w) {
    const auto g = brivano_test::managedDisplay->geometry(static_cast<unsigned long>(w.widget()->winId()));
    return QRect(g[0], g[1], g[2], g[3]);
}

// The window manager's stacking (bottom first) with the two windows named, for a failure
// to show what the manager did.
std::string stackingSeen(const Window& upper, const Window& lower) {
    std::string text = "stacking (bottom first):";
    for (unsigned long id : brivano_test::managedDisplay->stacking()) text += " " + std::to_string(id);
    return text + "; upper " + std::to_string(upper.widget()->winId()) + ", lower " +
           std::to_string(lower.widget()->winId());
}

bool above(const Window& upper, const Window& lower) {
    const long u = stackPlace(upper), l = stackPlace(lower);
    return u >= 0 && l >= 0 && u > l;
}

// A point of `w` (bottom-left points) on the screen (top-left pixels), where the X server
// shows the window: the user clicks what the screen shows. Qt's own idea of the window's
// place can lag the window manager's moves while the program is busy.
QPoint onScreen(const Window& w, Point p) {
    return onServer(w).topLeft() + QPoint(int(p.x), int(w.frame().height - p.y));
}

void clickAt(QPoint p, int button = 1) { brivano_test::managedDisplay->click(p.x(), p.y(), button); }

QPoint itemCentre(QMenu* menu, QAction* action) { return menu->mapToGlobal(menu->actionGeometry(action).center()); }

// An about or preferences panel on screen, whatever its parent.
bool isShownPanel(const Window* w) {
    return w->isVisible() && (dynamic_cast<const ZelPreferencePanel*>(w) || dynamic_cast<const ZelAboutAppPanel*>(w));
}

// Counts the window system's mouse releases in a window (its widget or any below it).
struct ReleaseWatch : QObject {
    explicit ReleaseWatch(Window& w) : top(w.widget()) { qApp->installEventFilter(this); }
    ~ReleaseWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && e->spontaneous() && target->isWidgetType() &&
            static_cast<QWidget*>(target)->window() == top)
            ++count;
        return false;
    }
    QWidget* top;
    int count = 0;
};

QAction* actionTitled(QMenu* menu, const char* title) {
    for (QAction* a : menu->actions())
        if (a->text() == QString::fromUtf8(title)) return a;
    return nullptr;
}
} // namespace

// Outside the anonymous namespace: the fixture's test classes have external linkage.
struct WindowManagerFixture : brivano_test::AppFixture {
    void SetUp() override {
        ASSERT_NE(brivano_test::managedDisplay, nullptr);
        ASSERT_TRUE(brivano_test::managedDisplay->managed());
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main().widget()->windowHandle(), kBoundMs));
        ASSERT_TRUE(waitFor([&] { return stackPlace(main()) >= 0; }));
    }
    Window& main() { return mainWindow(); }
    MenuItem& command(const char* title) { return *Menu::mainMenu()->itemWithTitle("Brivano")->submenu()->itemWithTitle(title); }
    Window* openPanel() {
        for (Window* w : main().childWindows())
            if (dynamic_cast<ZelPreferencePanel*>(w) || dynamic_cast<ZelAboutAppPanel*>(w)) return w;
        return nullptr;
    }
    bool focused(const Window& w) { return QGuiApplication::focusWindow() == w.widget()->windowHandle(); }
    // Chooses `item` of the main menu's `submenu` as a user does, with real clicks: a
    // right click on the main window's button group opens the main menu, then the
    // submenu, then the item; returns once no menu is open.
    void chooseFromMainMenu(const char* submenu, const char* item) {
        clickAt(onScreen(main(), {36, main().frame().height - 15}), 3);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
        QAction* opens = actionTitled(menu, submenu);
        ASSERT_NE(opens, nullptr);
        clickAt(itemCentre(menu, opens));
        QMenu* sub = opens->menu();
        ASSERT_TRUE(waitFor([&] { return sub->isVisible(); }));
        QAction* chosen = actionTitled(sub, item);
        ASSERT_NE(chosen, nullptr);
        clickAt(itemCentre(sub, chosen));
        ASSERT_TRUE(waitFor([&] { return !QApplication::activePopupWidget(); }));
    }
    // A point of the main window (its own coordinates) that the panel does not cover,
    // half way up: left of the panel, or right of it, wherever the manager placed it.
    Point besidePanel(const Window& panel) {
        const QRect m = onServer(main()), p = onServer(panel);
        const int x = p.left() - m.left() > 120 ? 60 : int(main().frame().width) - 60;
        EXPECT_TRUE(p.left() - m.left() > 120 || m.right() - p.right() > 120) << "the panel covers the main window's sides";
        return {double(x), main().frame().height / 2};
    }
};

using WindowManager = WindowManagerFixture;

TEST_F(WindowManager, APanelStaysAboveTheClickedMainWindowAndItsCommandBringsItBack) {
    const char* commands[] = {"偏好设置", "关于Brivano"};
    for (const char* title : commands) {
        SCOPED_TRACE(title);
        command(title).perform();
        Window* panel = openPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return above(*panel, main()) && focused(*panel); }))
            << "above " << above(*panel, main()) << ", focused " << focused(*panel) << ", the focus on "
            << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none")
            << "; " << stackingSeen(*panel, main());

        // The user clicks the main window beside the panel: the window manager gives it
        // the focus, and the panel stays in front of it.
        clickAt(onScreen(main(), besidePanel(*panel)));
        ASSERT_TRUE(waitFor([&] { return focused(main()); }));
        EXPECT_TRUE(above(*panel, main()));

        // Minimised, it is still the open panel: either command brings it back to the
        // front and into focus.
        for (const char* again : commands) {
            panel->miniaturize();
            ASSERT_TRUE(waitFor([&] { return !panel->widget()->windowHandle()->isExposed(); }));
            command(again).perform();
            EXPECT_EQ(openPanel(), panel);
            EXPECT_EQ(main().childWindows().size(), 1u);
            EXPECT_TRUE(waitFor([&] { return panel->widget()->windowHandle()->isExposed() && focused(*panel); })) << again;
            EXPECT_TRUE(above(*panel, main())) << again;
            EXPECT_TRUE(panel->isKeyWindow()) << again;
        }
        panel->performClose();
        EXPECT_EQ(openPanel(), nullptr);
        // The window manager hands the focus back to the main window once the panel is
        // gone; the user's next command comes after that.
        ASSERT_TRUE(waitFor([&] { return focused(main()); }));
    }
}

// "缩放" reached as a user reaches it (a right click on the window's button group opens
// the main menu, then "窗口", then "缩放") and the green button: each zooms the main
// window to the screen's visible area and back, and the window manager shows it there.
TEST_F(WindowManager, TheWindowMenusZoomZoomsTheMainWindowAsTheGreenButtonDoes) {
    auto* window = app().mainWindowController->window();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(waitFor([&] { return onServer(main()) == main().widget()->geometry(); }));
    const QRect startOnScreen = onServer(main());
    auto shownAt = [&](const QRect& r) { return waitFor([&] { return onServer(main()) == r; }); };
    struct Way {
        const char* name;
        std::function<void()> zoom;
    } ways[] = {
        {"menu",
         [&] {
             // The window has the focus the user's click gives it, and no menu is open.
             clickAt(onScreen(main(), {100, main().frame().height / 2}));
             ASSERT_TRUE(waitFor([&] { return focused(main()) && !QApplication::activePopupWidget(); }));
             chooseFromMainMenu("窗口", "缩放");
         }},
        {"green button", [&] { clickAt(onScreen(main(), {57, main().frame().height - 18})); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.zoom();
        EXPECT_TRUE(waitFor([&] { return window->isZoomed(); }));
        EXPECT_TRUE(shownAt(visible)) << "shown at " << onServer(main()).x() << "," << onServer(main()).y();
        way.zoom();
        EXPECT_TRUE(waitFor([&] { return !window->isZoomed(); }));
        EXPECT_TRUE(shownAt(startOnScreen));
    }
}

// With a panel open the user clicks the main window: the window manager gives it the
// focus, and the window menu's "缩放" then zooms the main window (the window the user
// works in), not the panel.
TEST_F(WindowManager, AfterAClickOnTheMainWindowZoomActsOnIt) {
    command("偏好设置").perform();
    Window* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return above(*panel, main()) && focused(*panel); }));
    clickAt(onScreen(main(), besidePanel(*panel)));
    // The focus comes from the window manager, the press from the X server: both.
    ASSERT_TRUE(waitFor([&] { return focused(main()) && main().isKeyWindow(); }));
    app().enterFullScreenItem->perform();
    EXPECT_TRUE(app().mainWindowController->window()->isZoomed());
    EXPECT_FALSE(panel->isFullScreen());
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(waitFor([&] { return onServer(main()) == visible; }));
}

// The player window closes and the window manager, not a click, gives the main window
// the focus (a task bar's or Alt-Tab's activation): "偏好设置" then opens its panel as a
// child of the main window, kept above it when the user clicks the main window, and
// asking again brings the same panel back instead of a second one.
TEST_F(WindowManager, APanelAfterTheWindowManagerActivatedTheMainWindowIsItsChild) {
    app().playerServices.makePlayer = [] { return std::make_shared<platform::ui::player::FakeKMacPlayer>(); };
    app().openPlayerWindow(brivano::localPlayItem("/nonexistent/activation.mp4"));
    const auto player = app().playerWindow;
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitFor([&] { return stackPlace(*player) >= 0 && focused(*player); }));
    player->performClose();
    ASSERT_TRUE(waitFor([&] { return stackPlace(*player) < 0; }));
    brivano_test::managedDisplay->activate(static_cast<unsigned long>(main().widget()->winId()));
    ASSERT_TRUE(waitFor([&] { return focused(main()); }));
    EXPECT_TRUE(main().isKeyWindow());

    command("偏好设置").perform();
    Window* panel = openPanel();
    ASSERT_NE(panel, nullptr) << "the panel is no child of the main window";
    ASSERT_TRUE(waitFor([&] { return above(*panel, main()) && focused(*panel); })) << stackingSeen(*panel, main());
    clickAt(onScreen(main(), besidePanel(*panel)));
    ASSERT_TRUE(waitFor([&] { return focused(main()); }));
    EXPECT_TRUE(above(*panel, main())) << stackingSeen(*panel, main());
    command("偏好设置").perform();
    EXPECT_EQ(openPanel(), panel);
    EXPECT_EQ(main().childWindows().size(), 1u);
    long panels = 0;
    for (Window* w : Window::allWindows())
        if (isShownPanel(w)) ++panels;
    EXPECT_EQ(panels, 1);
    EXPECT_TRUE(waitFor([&] { return focused(*panel); }));
    panel->performClose();
}

// Panels are fixed-size dialogs: the window manager allows neither maximising them
// (which gave a screen-sized window with the content in a corner) nor resizing them;
// closing and moving stay. (Whether it offers minimising is its own choice: openbox
// offers it to every dialog; the panels ask for the minimise button only where their
// style has it.)
TEST_F(WindowManager, PanelsCanBeNeitherMaximisedNorResized) {
    const char* commands[] = {"关于Brivano", "偏好设置"};
    for (const char* title : commands) {
        SCOPED_TRACE(title);
        command(title).perform();
        Window* panel = openPanel();
        ASSERT_NE(panel, nullptr);
        const unsigned long id = static_cast<unsigned long>(panel->widget()->winId());
        std::vector<std::string> actions;
        ASSERT_TRUE(waitFor([&] {
            actions = brivano_test::managedDisplay->allowedActions(id);
            return !actions.empty();
        }));
        auto allows = [&](const char* name) { return std::find(actions.begin(), actions.end(), name) != actions.end(); };
        EXPECT_TRUE(allows("_NET_WM_ACTION_CLOSE"));
        EXPECT_TRUE(allows("_NET_WM_ACTION_MOVE"));
        EXPECT_FALSE(allows("_NET_WM_ACTION_MAXIMIZE_HORZ"));
        EXPECT_FALSE(allows("_NET_WM_ACTION_MAXIMIZE_VERT"));
        EXPECT_FALSE(allows("_NET_WM_ACTION_RESIZE"));
        panel->performClose();
        ASSERT_TRUE(waitFor([&] { return focused(main()); }));
    }
}

// A fixed panel or "提示" notice is a window the window manager can neither maximise
// nor show full screen (full screen put the panel at the screen's corner without its
// frame): its allowed actions name neither, and closing and moving stay.
TEST_F(WindowManager, FixedPanelsAndNoticesOfferNeitherMaximisingNorFullScreen) {
    struct Case {
        const char* what;
        std::function<Window*()> show;
    };
    std::unique_ptr<brivano::ZelNoOpenerNotice> notice;
    const Case cases[] = {
        {"关于Brivano", [&] { command("关于Brivano").perform(); return openPanel(); }},
        {"偏好设置", [&] { command("偏好设置").perform(); return openPanel(); }},
        {"提示",
         [&]() -> Window* {
             notice = std::make_unique<brivano::ZelNoOpenerNotice>();
             notice->center();
             notice->makeKeyAndOrderFront();
             return notice.get();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Window* shown = c.show();
        ASSERT_NE(shown, nullptr);
        const unsigned long id = static_cast<unsigned long>(shown->widget()->winId());
        std::vector<std::string> actions;
        ASSERT_TRUE(waitFor([&] {
            actions = brivano_test::managedDisplay->allowedActions(id);
            return !actions.empty();
        }));
        std::string named;
        for (const auto& a : actions) named += a + " ";
        auto allows = [&](const char* name) { return std::find(actions.begin(), actions.end(), name) != actions.end(); };
        EXPECT_TRUE(allows("_NET_WM_ACTION_CLOSE")) << named;
        EXPECT_TRUE(allows("_NET_WM_ACTION_MOVE")) << named;
        EXPECT_FALSE(allows("_NET_WM_ACTION_MAXIMIZE_HORZ")) << named;
        EXPECT_FALSE(allows("_NET_WM_ACTION_MAXIMIZE_VERT")) << named;
        EXPECT_FALSE(allows("_NET_WM_ACTION_FULLSCREEN")) << named;
        shown->performClose();
        ASSERT_TRUE(waitFor([&] {
            const auto order = brivano_test::managedDisplay->stacking();
            return std::find(order.begin(), order.end(), id) == order.end();
        }));
        notice.reset();
        settle();
    }
}

// A panel opened from the main menu with real clicks, then a click in its body (on no
// control, away from its title bar, also a few pixels inside its bottom and right
// edges): the click reaches the panel, the window manager shows the panel active and
// the keys stay on it: F10, typed as the user types it, pops the main menu up at the
// panel's corner (not the main window's), and Escape closes the menu, then the panel.
TEST_F(WindowManager, EscapeAfterAClickInAPanelsBodyClosesIt) {
    constexpr unsigned kEscape = 0xff1b, kF10 = 0xffc7;
    struct Case {
        const char* command;
        Point body;  // in the panel's content, bottom-left origin
    } const cases[] = {{"关于Brivano", {30, 140}}, {"偏好设置", {400, 115}}, {"关于Brivano", {300, 30}},
                       {"关于Brivano", {170, 3}},  {"偏好设置", {225, 3}},   {"偏好设置", {446, 60}}};
    Window* panel = nullptr;
    auto focusName = [&]() -> std::string {
        const QWindow* f = QGuiApplication::focusWindow();
        if (!f) return "none";
        if (f == main().widget()->windowHandle()) return "the main window";
        if (panel && f == panel->widget()->windowHandle()) return "the panel";
        return f->title().toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " clicked at " + std::to_string(int(c.body.x)) + "," +
                     std::to_string(int(c.body.y)));
        // The user opens the panel from the main menu (a right click on the window's
        // button group), with real clicks.
        ASSERT_TRUE(waitFor([&] { return focused(main()) && !QApplication::activePopupWidget(); }));
        chooseFromMainMenu("Brivano", c.command);
        ASSERT_TRUE(settledWaitFor([&] { return openPanel() != nullptr; }));
        panel = openPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return above(*panel, main()) && focused(*panel); })) << stackingSeen(*panel, main());
        const unsigned long id = static_cast<unsigned long>(panel->widget()->winId());
        ReleaseWatch released(*panel);
        clickAt(onScreen(*panel, c.body));
        // The click has reached the panel and everything it set off has run.
        ASSERT_TRUE(settledWaitFor([&] { return released.count > 0; }));
        EXPECT_TRUE(settledWaitFor([&] { return focused(*panel) && brivano_test::managedDisplay->activeWindow() == id; }))
            << "the window manager shows " << brivano_test::managedDisplay->activeWindow() << " active (the panel is "
            << id << "), the focus on " << focusName();

        brivano_test::managedDisplay->typeKey(kF10);
        QMenu* menu = nullptr;
        ASSERT_TRUE(settledWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }))
            << "no menu; the focus on " << focusName();
        const QRect panelShown = onServer(*panel);
        EXPECT_TRUE(panelShown.contains(menu->pos()))
            << "the menu at " << menu->pos().x() << "," << menu->pos().y() << ", the panel at " << panelShown.x() << ","
            << panelShown.y() << ", the main window at " << onServer(main()).x() << "," << onServer(main()).y();
        brivano_test::managedDisplay->typeKey(kEscape);
        ASSERT_TRUE(settledWaitFor([&] { return !QApplication::activePopupWidget(); }));

        brivano_test::managedDisplay->typeKey(kEscape);
        EXPECT_TRUE(settledWaitFor([&] { return openPanel() == nullptr; })) << "the focus on " << focusName();
        if (Window* left = openPanel()) left->performClose();
        panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return focused(main()); }));
    }
}

// "播放开始时进入全屏播放" on: the player window goes full screen half a second into the
// playback (libmpv without sound, drawing in software: Mesa's OpenGL leaves bytes the
// leak check cannot name, see the player's OpenGL test). Escape, typed as the user
// types it, brings it
// back where the window manager had placed it, the video window (which a display
// without a compositor shows, transparent or not) right under it, and the picture
// goes on.
TEST_F(WindowManager, LeavingStartOfPlayFullScreenRestoresTheWindowAndThePictureGoesOn) {
    const std::string clip = std::string(std::getenv("HOME")) + "/fullscreen_clip.mp4";
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 60 -c:v libx264 "
                             "-pix_fmt yuv420p '" + clip + "' </dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    platform::UserDefaults::standard().set(MENU_PREFERENCE_FULLSCREEN_INFO, platform::JsonValue(1));
    app().playerServices.makePlayer = [] {
        using platform::ui::player::KMacPlayer;
        return std::make_shared<KMacPlayer>(KMacPlayer::Options{.render = platform::ui::player::VideoRender::Software});
    };
    app().openPlayerWindow(brivano::localPlayItem(clip));
    const auto window = app().playerWindow;
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->widget()->windowHandle(), kBoundMs));
    ASSERT_TRUE(settledWaitFor([&] { return onServer(*window) == window->widget()->geometry() && focused(*window); }));
    const QRect placed = onServer(*window);
    auto& controller = *window->playerViewController;
    auto* mpv = dynamic_cast<platform::ui::player::KMacPlayer*>(controller.player.get());
    ASSERT_NE(mpv, nullptr);
    auto pictureMoves = [&] {
        const auto from = mpv->framesDrawn();
        return settledWaitFor([&] { return mpv->framesDrawn() >= from + 10; });
    };
    ASSERT_TRUE(pictureMoves());

    advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(window->isFullScreen());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(settledWaitFor([&] { return onServer(*window) == screen; }));
    Window* video = controller.playerSubWindow.get();
    EXPECT_EQ(video->parentWindow(), window.get());
    EXPECT_TRUE(settledWaitFor([&] { return onServer(*video) == screen; }));
    EXPECT_TRUE(pictureMoves());

    brivano_test::managedDisplay->typeKey(0xff1b);
    EXPECT_TRUE(settledWaitFor([&] { return !window->isFullScreen(); }));
    EXPECT_TRUE(settledWaitFor([&] { return onServer(*window) == placed; }))
        << "shown at " << onServer(*window).x() << "," << onServer(*window).y();
    EXPECT_TRUE(settledWaitFor([&] { return onServer(*video) == placed; }))
        << "video window at " << onServer(*video).x() << "," << onServer(*video).y() << " " << onServer(*video).width()
        << "x" << onServer(*video).height();
    EXPECT_TRUE(pictureMoves());
    window->performClose();
    advance(std::chrono::milliseconds(200));
}

// On a display that no window manager manages a panel has no title bar and no close
// box: Escape, typed as the user types it, closes it, and the other panel then opens.
struct NoWindowManagerFixture : brivano_test::AppFixture {
    void SetUp() override {
        ASSERT_NE(brivano_test::managedDisplay, nullptr);
        ASSERT_FALSE(brivano_test::managedDisplay->managed()) << "run this suite's cases each with a filter naming it";
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main().widget()->windowHandle(), kBoundMs));
    }
    Window& main() { return mainWindow(); }
    MenuItem& command(const char* title) { return *Menu::mainMenu()->itemWithTitle("Brivano")->submenu()->itemWithTitle(title); }
    Window* openPanel() {
        for (Window* w : Window::allWindows())
            if (isShownPanel(w)) return w;
        return nullptr;
    }
};

using NoWindowManager = NoWindowManagerFixture;

TEST_F(NoWindowManager, EscapeClosesAPanel) {
    constexpr unsigned kEscape = 0xff1b;
    const char* commands[] = {"关于Brivano", "偏好设置"};
    for (const char* title : commands) {
        SCOPED_TRACE(title);
        command(title).perform();
        Window* panel = openPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->widget()->windowHandle(), kBoundMs));
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == panel->widget()->windowHandle(); }));
        brivano_test::managedDisplay->typeKey(kEscape);
        EXPECT_TRUE(waitFor([&] { return openPanel() == nullptr; }));
    }
}
