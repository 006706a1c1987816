// Tracking areas frozen at creation, button actions on mouse-up, key codes, cursors.
#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {
// A button that records its hover events and sends its action wherever the pointer
// is released, as the screens' image buttons do.
class HoverButton : public Button {
public:
    explicit HoverButton(Rect frame) : Button(frame) {
        addTrackingArea(std::make_shared<TrackingArea>(bounds(), TrackingMouseEnteredAndExited | TrackingActiveInKeyWindow, this));
    }
    std::vector<std::string> log;
    void mouseEntered(const Event&) override {
        log.push_back("enter");
        platform::ui::setCursor(Cursor::PointingHand);
    }
    void mouseExited(const Event&) override {
        log.push_back("exit");
        platform::ui::setCursor(Cursor::Arrow);
    }
    void mouseDown(const Event&) override { log.push_back("down"); }
    void mouseDragged(const Event&) override { log.push_back("drag"); }
    void mouseUp(const Event&) override {
        sendAction();
        log.push_back("up");
    }
};

// Qt position (top-left pixels of the window) of a window point.
QPoint qt(const Window& w, Point p) { return QPoint(int(p.x), int(w.frame().height - p.y)); }
} // namespace

// The fixture lives outside the anonymous namespace: the unity build puts the tests
// of several files in one translation unit, and the test classes derived from it have
// external linkage.
struct TrackingFixture : ::testing::Test {
    Window window{{0, 0, 400, 300}, WindowStyleBorderless};
    void SetUp() override {
        window.makeKeyAndOrderFront();
        QApplication::processEvents();
    }
    void move(Point p) {
        QTest::mouseMove(window.widget()->windowHandle(), qt(window, p));
        QApplication::processEvents();
    }
};

using Tracking = TrackingFixture;

TEST_F(Tracking, EnterAndExitOnlyInsideTheRectangleFrozenAtCreation) {
    auto* b = new HoverButton({100, 100, 50, 40});
    window.contentView()->addSubview(b);
    b->setFrame({100, 100, 150, 40}); // grown after the area was made
    move({10, 10});
    move({120, 120});
    move({140, 110});
    move({200, 120}); // inside the new bounds, outside the frozen area
    move({220, 130});
    move({120, 120});
    move({10, 10});
    EXPECT_EQ(b->log, (std::vector<std::string>{"enter", "exit", "enter", "exit"}));
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
    move({120, 120});
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
}

TEST_F(Tracking, AreasActiveInKeyWindowIgnoreThePointerWhileNotKey) {
    auto* b = new HoverButton({100, 100, 50, 40});
    window.contentView()->addSubview(b);
    Window other({500, 0, 100, 100}, WindowStyleBorderless);
    other.makeKeyAndOrderFront();
    move({120, 120});
    EXPECT_TRUE(b->log.empty());
    window.makeKeyAndOrderFront();
    move({121, 120});
    EXPECT_EQ(b->log, (std::vector<std::string>{"enter"}));
}

TEST_F(Tracking, CreateAreaReportsMovesAlwaysAndHiddenOwnersSeeNothing) {
    struct Mover : View {
        using View::View;
        std::vector<Point> moves;
        void mouseMoved(const Event& e) override { moves.push_back(convertPointFrom(e.locationInWindow, nullptr)); }
    };
    auto* v = new Mover(Rect{50, 50, 100, 100});
    window.contentView()->addSubview(v);
    v->addTrackingArea(createArea({0, 0, 20, 20}, v));
    EXPECT_EQ(v->trackingAreas().front()->options(), 0x82u);
    move({55, 55});
    move({65, 60});
    move({90, 90}); // outside the area
    ASSERT_EQ(v->moves.size(), 2u);
    EXPECT_EQ(v->moves[1], (Point{15, 10}));
    v->setHidden(true);
    move({56, 56});
    EXPECT_EQ(v->moves.size(), 2u);
}

// A view that moved under a pointer that stayed put: invalidating its cursor rectangles
// runs its areas' hook and the tracking again at the last position; another window's
// view changes nothing.
TEST_F(Tracking, InvalidatedCursorRectsFollowAViewThatMovedUnderTheStillPointer) {
    struct Hooked : HoverButton {
        using HoverButton::HoverButton;
        int updates = 0;
        void updateTrackingAreas() override { ++updates; }
    };
    auto* holder = new View({0, 0, 400, 300});
    window.contentView()->addSubview(holder);
    auto* b = new Hooked({100, 100, 50, 40});
    holder->addSubview(b);
    move({120, 120});
    ASSERT_EQ(b->log, std::vector<std::string>{"enter"});
    const int hooksBefore = b->updates;
    b->setFrameOrigin({200, 200});  // the pointer now lies outside it
    window.invalidateCursorRectsForView(holder);
    EXPECT_EQ(b->log, (std::vector<std::string>{"enter", "exit"}));
    EXPECT_EQ(b->updates, hooksBefore + 1);
    b->setFrameOrigin({100, 100});
    Window other({500, 0, 100, 100}, WindowStyleBorderless);
    auto* stranger = new View({0, 0, 10, 10});
    other.contentView()->addSubview(stranger);
    window.invalidateCursorRectsForView(stranger);
    EXPECT_EQ(b->log.size(), 2u);
    window.invalidateCursorRectsForView(b);
    EXPECT_EQ(b->log, (std::vector<std::string>{"enter", "exit", "enter"}));
}

TEST_F(Tracking, DragOutAndReleaseOutsideSendsTheActionOfTheScreensButtons) {
    auto* hover = new HoverButton({20, 20, 60, 30});
    auto* plain = new Button({200, 20, 60, 30});
    window.contentView()->addSubview(hover);
    window.contentView()->addSubview(plain);
    int hoverSent = 0, plainSent = 0;
    View* sender = nullptr;
    hover->setAction([&](View* s) {
        ++hoverSent;
        sender = s;
    });
    plain->setAction([&](View*) { ++plainSent; });

    for (Button* b : {static_cast<Button*>(hover), plain}) {
        const Point inside{b->frame().x + 10, 30};
        QWindow* qw = window.widget()->windowHandle();
        QTest::mouseMove(qw, qt(window, inside));
        QTest::mousePress(qw, Qt::LeftButton, {}, qt(window, inside));
        QTest::mouseMove(qw, qt(window, {390, 290})); // the pressed view keeps the mouse
        QTest::mouseRelease(qw, Qt::LeftButton, {}, qt(window, {390, 290}));
        QApplication::processEvents();
    }
    EXPECT_EQ(hoverSent, 1);
    EXPECT_EQ(sender, hover);
    EXPECT_EQ(plainSent, 0); // the platform button sends only on release inside
    // Press, drag out, release: the hover button saw down, the drag and up in order.
    std::vector<std::string> ordered;
    for (const auto& s : hover->log)
        if (s == "down" || s == "drag" || s == "up") ordered.push_back(s);
    EXPECT_EQ(ordered, (std::vector<std::string>{"down", "drag", "up"}));

    QTest::mouseClick(window.widget()->windowHandle(), Qt::LeftButton, {}, qt(window, {210, 30}));
    EXPECT_EQ(plainSent, 1);
}

TEST_F(Tracking, KeyCodesOfTheKeysTheScreensName) {
    struct Keys : View {
        using View::View;
        std::vector<int> codes;
        bool acceptsFirstResponder() const override { return true; }
        void keyDown(const Event& e) override { codes.push_back(e.keyCode); }
    };
    auto* k = new Keys(Rect{0, 0, 10, 10});
    window.contentView()->addSubview(k);
    ASSERT_TRUE(window.makeFirstResponder(k));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Left, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up,
                        Qt::Key_Escape, Qt::Key_Backspace, Qt::Key_A})
        QTest::keyClick(k, key);
    EXPECT_EQ(k->codes, (std::vector<int>{36, 49, 123, 124, 125, 126, 53, 51, 0}));
    EXPECT_EQ(qtKeyFor(keycode::DownArrow), Qt::Key_Down);
}
