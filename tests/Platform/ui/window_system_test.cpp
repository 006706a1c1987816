// Windows moved and resized by the window system from outside the layer (a request on
// the native window, as a window manager's move arrives), and by code with the window
// system's answers coming back later; centring within the screen's visible area; a
// panel presented over the key window or a parent of the caller's choice; the title
// bar's buttons and fixed size that the style mask gives; the window system's
// activation making a window key when none is. Runs offscreen and, as
// platform_ui.window_system_xvfb, on a real X server.
#include "ui/Window.hpp"

#include "ui/View.hpp"

#include "base/NotificationCenter.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#ifdef VELMORA_TEST_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {
// The window system answers in its own time: wait for the answer's event, with a
// generous bound only so that a lost answer fails instead of hanging.
constexpr int kAnswerBoundMs = 30000;

// The window's Qt geometry (top-left pixels) for a frame in screen points.
QRect qtFor(Rect f) {
    const double h = Window::screenHeight();
    return QRect(int(f.x), int(h - f.maxY()), int(f.width), int(f.height));
}
// The top-level windows' native ids from the bottom of the stack to its top, as the X
// server orders them; empty on other platforms (offscreen has no stacking to ask).
std::vector<WId> stackingOrder() {
    std::vector<WId> order;
#ifdef VELMORA_TEST_XCB
    if (QGuiApplication::platformName() != "xcb") return order;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return order;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return order;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) order.push_back(WId(children[i]));
    std::free(tree);
#endif
    return order;
}
// The window `w` names in its WM_TRANSIENT_FOR on the X server (0 when it names none);
// nothing on other platforms (offscreen has no server to ask).
std::optional<WId> transientForOnServer(const Window& w) {
#ifdef VELMORA_TEST_XCB
    if (QGuiApplication::platformName() != "xcb") return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    const auto cookie = xcb_get_property(c, 0, xcb_window_t(w.widget()->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                                         XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return std::nullopt;
    WId named = 0;
    if (xcb_get_property_value_length(reply) == int(sizeof(xcb_window_t)))
        named = WId(*static_cast<const xcb_window_t*>(xcb_get_property_value(reply)));
    std::free(reply);
    return named;
#else
    (void)w;
    return std::nullopt;
#endif
}
// Each show of a widget from code (not the window system's), with what the window
// system is told when it maps the window: the window it is transient for, and whether
// it is a dialog.
struct ShowWatch : QObject {
    struct Show {
        QWindow* transientFor;
        bool dialog;
    };
    std::vector<Show> shows;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && !e->spontaneous()) {
            auto* w = static_cast<QWidget*>(watched);
            shows.push_back({w->windowHandle() ? w->windowHandle()->transientParent() : nullptr,
                             (w->windowFlags() & Qt::WindowType_Mask) == Qt::Dialog});
        }
        return false;
    }
};
} // namespace

// Outside the anonymous namespace, as the fixture's test classes have external linkage.
struct WindowSystemDelegateLog : WindowDelegate {
    std::vector<std::string> log;
    void windowDidMove(Window&) override { log.push_back("move"); }
    void windowDidResize(Window&) override { log.push_back("resize"); }
};

struct WindowSystemFixture : ::testing::Test {
    double screenH = Window::screenHeight();
    Window window{{100, 500, 400, 300}, WindowStyleBorderless};
    Window child{{150, 520, 100, 80}, WindowStyleBorderless};
    WindowSystemDelegateLog delegate;
    std::vector<std::string> posted;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;

    void SetUp() override {
        auto& centre = platform::NotificationCenter::defaultCenter();
        for (const char* name : {notification::WindowDidMove, notification::WindowDidResize})
            tokens.push_back(centre.addObserver(name, [this](const platform::Notification& n) {
                if (n.sender == &window) posted.push_back(n.name);
            }));
        window.setDelegate(&delegate);
        window.makeKeyAndOrderFront();
        window.addChildWindow(&child);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(native(), kAnswerBoundMs));
    }
    void TearDown() override {
        for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        window.setDelegate(nullptr);
    }
    QWindow* native() const { return window.widget()->windowHandle(); }
    // Waits until the frame of record is `f` (the window system's change has arrived).
    bool frameBecomes(Rect f) {
        return QTest::qWaitFor([&] { return window.frame() == f; }, kAnswerBoundMs);
    }
    // The frame of record, Qt's geometry and the child's offset agree.
    void expectOneTruth() {
        EXPECT_EQ(window.widget()->geometry(), qtFor(window.frame()));
        EXPECT_EQ(child.widget()->geometry(), qtFor(child.frame()));
        EXPECT_EQ(window.contentView()->frame(), (Rect{0, 0, window.frame().width, window.frame().height}));
        EXPECT_EQ(window.contentView()->geometry(), QRect(0, 0, int(window.frame().width), int(window.frame().height)));
    }
};

using WindowSystem = WindowSystemFixture;

TEST_F(WindowSystem, AMoveAndAResizeFromOutsideBecomeTheFrameOfRecordWithOneNotificationEach) {
    auto* pinned = new View({0, 260, 400, 40}); // a top bar: full width, fixed top margin
    pinned->setAutoresizingMask(ViewWidthSizable | ViewMinYMargin);
    window.contentView()->addSubview(pinned);
    delegate.log.clear();
    posted.clear();

    // The window manager moves the window from (100, 500) to (300, 550).
    native()->setPosition(300, int(screenH - 550 - 300));
    ASSERT_TRUE(frameBecomes({300, 550, 400, 300})) << "frame stayed " << window.frame().x << "," << window.frame().y;
    EXPECT_EQ(child.frame(), (Rect{350, 570, 100, 80})); // the child kept its offset
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"move"}));
    EXPECT_EQ(posted, (std::vector<std::string>{notification::WindowDidMove}));
    expectOneTruth();

    // The user drags the bottom edge down by 50 and the right edge out by 100: the top
    // stays where the screen shows it, so the bottom-left origin moves down.
    delegate.log.clear();
    posted.clear();
    native()->resize(500, 350);
    ASSERT_TRUE(frameBecomes({300, 500, 500, 350}));
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"move", "resize"}));
    EXPECT_EQ(posted, (std::vector<std::string>{notification::WindowDidMove, notification::WindowDidResize}));
    EXPECT_EQ(pinned->frame(), (Rect{0, 310, 500, 40}));
    EXPECT_EQ(pinned->geometry(), QRect(0, 0, 500, 40));
    expectOneTruth();

    // A later change from code starts from where the window is, not where it was.
    window.setContentSize({520, 350});
    EXPECT_EQ(window.frame(), (Rect{300, 500, 520, 350}));
    EXPECT_EQ(window.widget()->geometry().topLeft(), QPoint(300, int(screenH - 850)));
    expectOneTruth();
}

TEST_F(WindowSystem, ChangesFromCodeAreNotEchoedBackWhenTheWindowSystemAnswers) {
    delegate.log.clear();
    posted.clear();
    // Two moves from code in a row: the window system's answer to the first arrives
    // after the second was made.
    window.setFrameOrigin({120, 480});
    window.setFrameOrigin({140, 460});
    window.setFrame({140, 460, 380, 280});
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"move", "move", "resize"}));
    // A move from outside after them: once it is seen, every answer before it was too.
    native()->setPosition(200, int(screenH - 470 - 280));
    ASSERT_TRUE(frameBecomes({200, 470, 380, 280}));
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"move", "move", "resize", "move"}));
    EXPECT_EQ(posted, (std::vector<std::string>{notification::WindowDidMove, notification::WindowDidMove,
                                                notification::WindowDidResize, notification::WindowDidMove}));
    EXPECT_EQ(child.frame(), (Rect{250, 490, 100, 80}));
    expectOneTruth();
}

TEST_F(WindowSystem, CentringStaysWithinTheScreensVisibleArea) {
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        Size size;
    } cases[] = {
        {"smaller than the screen", {400, 300}},
        {"wider than the screen", {visible.width() + 200.0, 300}},
        {"taller than the screen", {400, visible.height() + 100.0}},
    };
    for (const auto& c : cases) {
        Window w({0, 0, c.size.width, c.size.height}, WindowStyleTitled);
        w.center();
        const QRect g = w.widget()->geometry();
        EXPECT_GE(g.left(), visible.left()) << c.what;
        EXPECT_GE(g.top(), visible.top()) << c.what;
        if (c.size.width <= visible.width())
            EXPECT_EQ(g.left(), visible.left() + (visible.width() - int(c.size.width)) / 2) << c.what;
        else
            EXPECT_EQ(g.left(), visible.left()) << c.what;
        if (c.size.height <= visible.height()) // a third of the free height above, two thirds below
            EXPECT_EQ(w.frame().y, std::floor(screenH - visible.bottom() - 1 + (visible.height() - c.size.height) * 2 / 3))
                << c.what;
        else
            EXPECT_EQ(g.top(), visible.top()) << c.what;
    }
}

// A panel presented over the key window is shown once, already a dialog transient for
// that window (what a window manager reads when it maps the panel, to keep it above),
// and lies above it; with no key window it is shown as a window of its own. Either way
// it is centred, movable by its background and key.
TEST_F(WindowSystem, APanelIsShownOnceAlreadyTransientForTheKeyWindow) {
    struct Case {
        const char* what;
        bool overKeyWindow;
    } const cases[] = {{"over the key window", true}, {"with no key window", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.overKeyWindow) window.orderOut();
        ASSERT_EQ(Window::keyWindow(), c.overKeyWindow ? &window : nullptr);
        Window panel({0, 0, 340, 170}, WindowStyleTitled | WindowStyleClosable);
        ShowWatch watch;
        panel.widget()->installEventFilter(&watch);
        panel.presentAsPanel();
        panel.widget()->removeEventFilter(&watch);

        ASSERT_EQ(watch.shows.size(), 1u);
        EXPECT_EQ(watch.shows[0].transientFor, c.overKeyWindow ? native() : nullptr);
        EXPECT_EQ(watch.shows[0].dialog, c.overKeyWindow);
        EXPECT_EQ(panel.parentWindow(), c.overKeyWindow ? &window : nullptr);
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(panel.isKeyWindow());
        EXPECT_TRUE(panel.isMovableByWindowBackground());
        Window centred({0, 0, 340, 170}, WindowStyleTitled);
        centred.center();
        EXPECT_EQ(panel.frame(), centred.frame());

        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.widget()->windowHandle(), kAnswerBoundMs));
        if (const auto named = transientForOnServer(panel))
            EXPECT_EQ(*named, c.overKeyWindow ? window.widget()->winId() : WId(0));
        if (c.overKeyWindow && !stackingOrder().empty()) {
            const auto panelAbove = [&] {
                const auto o = stackingOrder();
                const auto at = [&](const Window& w) { return std::find(o.begin(), o.end(), w.widget()->winId()); };
                return at(panel) != o.end() && at(window) < at(panel);
            };
            EXPECT_TRUE(QTest::qWaitFor(panelAbove, kAnswerBoundMs));
        }
    }
}

// The video layer of a player: a borderless child window ordered right under its
// parent, at alpha 0, that moves with the parent (by code and by the window system)
// and comes along under it when the parent is ordered front again.
TEST_F(WindowSystem, AChildOrderedBelowStaysUnderItsParentAndKeepsItsOffset) {
    Window under({120, 510, 400, 300}, WindowStyleBorderless);
    under.setAlphaValue(0);
    EXPECT_EQ(under.alphaValue(), 0.0);
    EXPECT_EQ(under.widget()->windowOpacity(), 0.0);
    window.addChildWindow(&under, WindowOrdering::Below);
    EXPECT_TRUE(under.isVisible()); // transparent, yet ordered in
    EXPECT_EQ(under.orderingInParent(), WindowOrdering::Below);
    EXPECT_EQ(child.orderingInParent(), WindowOrdering::Above);
    EXPECT_EQ(under.widget()->windowHandle()->transientParent(), nullptr); // transient would lift it above
    ASSERT_TRUE(QTest::qWaitForWindowExposed(under.widget()->windowHandle(), kAnswerBoundMs));

    // Ordered right under the parent, the child ordered above stays above it.
    auto expectStacked = [&](const char* when) {
        const auto order = stackingOrder();
        if (order.empty()) return;
        auto at = [&](const Window& w) { return std::find(order.begin(), order.end(), w.widget()->winId()) - order.begin(); };
        EXPECT_EQ(at(under) + 1, at(window)) << when;
        EXPECT_LT(at(window), at(child)) << when;
    };
    QTest::qWaitFor([&] { const auto o = stackingOrder(); return o.empty() || o.back() == child.widget()->winId(); },
                    kAnswerBoundMs);
    expectStacked("after adding");

    // Another window comes up in front; ordering the parent front brings the child
    // along under it.
    Window other({0, 0, 200, 200}, WindowStyleBorderless);
    other.orderFront();
    window.orderFront();
    QTest::qWaitFor([&] { const auto o = stackingOrder(); return o.empty() || o.back() == child.widget()->winId(); },
                    kAnswerBoundMs);
    expectStacked("after ordering front");

    // Moves from code and from the window system keep the offset (20, 10).
    window.setFrameOrigin({200, 450});
    EXPECT_EQ(under.frame(), (Rect{220, 460, 400, 300}));
    native()->setPosition(300, int(screenH - 550 - 300));
    ASSERT_TRUE(frameBecomes({300, 550, 400, 300}));
    EXPECT_EQ(under.frame(), (Rect{320, 560, 400, 300}));
    EXPECT_EQ(under.widget()->geometry(), qtFor(under.frame()));

    // Alpha is clamped; removal forgets the ordering.
    under.setAlphaValue(1.5);
    EXPECT_EQ(under.alphaValue(), 1.0);
    window.removeChildWindow(&under);
    EXPECT_EQ(under.orderingInParent(), WindowOrdering::Above);
    EXPECT_EQ(under.parentWindow(), nullptr);
}

// What a titled window tells the window system follows its style: a button for each
// of close, minimise and zoom (maximise) whose bit it has and none for the others, and
// without the resizable bit one size only (its frame's, also after a change from
// code). A borderless window has no title bar at all.
TEST(WindowStyleMask, TheTitleBarHasTheStylesButtonsAndAFixedWindowItsSize) {
    const struct {
        const char* what;
        unsigned style;
        bool close, minimise, maximise, fixed;
    } cases[] = {
        {"about panel", WindowStyleTitled | WindowStyleClosable, true, false, false, true},
        {"preferences panel", WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable, true, true, false, true},
        {"player window", WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable | WindowStyleResizable, true,
         true, true, false},
        {"titled only", WindowStyleTitled, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Window w({100, 100, 341, 170}, c.style);
        w.orderFront();
        const Qt::WindowFlags flags = w.widget()->windowFlags();
        EXPECT_FALSE(flags & Qt::FramelessWindowHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), c.close);
        EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), c.minimise);
        EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.maximise);
        const bool fixedNow = w.widget()->minimumSize() == QSize(341, 170) && w.widget()->maximumSize() == QSize(341, 170);
        EXPECT_EQ(fixedNow, c.fixed);
        w.setContentSize({400, 200});
        EXPECT_EQ(w.widget()->size(), QSize(400, 200));
        const bool fixedAfter = w.widget()->minimumSize() == QSize(400, 200) && w.widget()->maximumSize() == QSize(400, 200);
        EXPECT_EQ(fixedAfter, c.fixed);
        w.orderOut();
    }
    Window borderless({100, 100, 200, 100}, WindowStyleBorderless | WindowStyleResizable);
    EXPECT_TRUE(borderless.widget()->windowFlags() & Qt::FramelessWindowHint);
}

// The key window goes (closed, ordered out); the window system then activates another
// window (a window manager's Alt-Tab, task bar or focus fallback): it becomes key as a
// press in it makes it, and a panel goes over it; over another window when the caller
// names that one.
TEST_F(WindowSystem, AWindowTheWindowSystemActivatesWithNoKeyWindowBecomesKey) {
    Window other({600, 300, 300, 200}, WindowStyleTitled | WindowStyleClosable);
    other.makeKeyAndOrderFront();
    ASSERT_TRUE(other.isKeyWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other.widget()->windowHandle(), kAnswerBoundMs));
    other.orderOut();
    ASSERT_EQ(Window::keyWindow(), nullptr);
    native()->requestActivate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isKeyWindow(); }, kAnswerBoundMs));
    other.orderFront();

    Window panel({0, 0, 340, 170}, WindowStyleTitled | WindowStyleClosable);
    panel.presentAsPanel();
    EXPECT_EQ(panel.parentWindow(), &window);
    Window named({0, 0, 340, 170}, WindowStyleTitled | WindowStyleClosable);
    named.presentAsPanel(&other);
    EXPECT_EQ(named.parentWindow(), &other);
}
