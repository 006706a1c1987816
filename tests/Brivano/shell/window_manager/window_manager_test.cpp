// The shell on a display that openbox manages, with the user's clicks going through the
// X server: a panel stays above the main window when the main window is clicked, and its
// menu command brings an open panel back to the front; the window menu's "缩放" zooms
// the main window as its green button does.
#include "Brivano/classes/main/ZelPanels.hpp"

#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"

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
#include <string>

using namespace platform::ui;

namespace {
// The window manager answers in its own time: waits follow what it shows, with a
// generous bound only so that a lost answer fails instead of hanging.
constexpr int kBoundMs = 30000;

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kBoundMs); }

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
             clickAt(onScreen(main(), {36, main().frame().height - 15}), 3);
             QMenu* menu = nullptr;
             ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
             QAction* windowMenu = actionTitled(menu, "窗口");
             ASSERT_NE(windowMenu, nullptr);
             clickAt(itemCentre(menu, windowMenu));
             QMenu* sub = windowMenu->menu();
             ASSERT_TRUE(waitFor([&] { return sub->isVisible(); }));
             QAction* zoom = actionTitled(sub, "缩放");
             ASSERT_NE(zoom, nullptr);
             clickAt(itemCentre(sub, zoom));
             ASSERT_TRUE(waitFor([&] { return !QApplication::activePopupWidget(); }));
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
