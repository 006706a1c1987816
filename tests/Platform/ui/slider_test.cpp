// The slider: value and range, the geometry of bar and knob, the action on a click and
// while dragging, the cell's drawing hooks on grabbed pixels; and the input the screens'
// mouse layers read: click counts on the platform clock and the wheel's line delta.
#include "ui/Slider.hpp"
#include "ui/BezierPath.hpp"
#include "ui/Window.hpp"

#include "ShownWindow.hpp"

#include "base/Clock.hpp"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

using platform_ui_test::Shown;

QImage grab(View& v) {
    QImage image(v.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    v.render(&image);
    return image;
}

// A cell that records where it was asked to draw and paints both parts flat.
struct RecordingCell : SliderCell {
    std::vector<Rect> bars, knobs;
    void drawBarInside(Rect r, bool flipped) override {
        EXPECT_TRUE(flipped);
        bars.push_back(r);
        Graphics::setFillColor(Color::rgba(1, 0, 0, 1));
        BezierPath::fillRect(r);
    }
    void drawKnob(Rect r) override {
        knobs.push_back(r);
        Graphics::setFillColor(Color::rgba(0, 1, 0, 1));
        BezierPath::fillRect(r);
    }
};

} // namespace

TEST(Slider, ValueIsHeldToItsRangeInBothPrecisions) {
    Slider s({0, 0, 100, 20});
    EXPECT_EQ(s.minValue(), 0);
    EXPECT_EQ(s.maxValue(), 1);
    struct Case {
        double set, expected;
    };
    for (const Case c : {Case{0.25, 0.25}, Case{-3, 0}, Case{7, 1}, Case{1, 1}}) {
        s.setDoubleValue(c.set);
        EXPECT_DOUBLE_EQ(s.doubleValue(), c.expected) << c.set;
        EXPECT_FLOAT_EQ(s.floatValue(), float(c.expected)) << c.set;
    }
    s.setFloatValue(0.5f);
    EXPECT_DOUBLE_EQ(s.doubleValue(), 0.5);
    s.setMaxValue(0.4); // a narrower range leaves the value until it is set again
    EXPECT_DOUBLE_EQ(s.doubleValue(), 0.5);
    s.setDoubleValue(0.45);
    EXPECT_DOUBLE_EQ(s.doubleValue(), 0.4);
    // A new cell keeps the value and range the slider had.
    s.setCell(std::make_unique<RecordingCell>());
    EXPECT_DOUBLE_EQ(s.doubleValue(), 0.4);
    EXPECT_DOUBLE_EQ(s.maxValue(), 0.4);
    EXPECT_EQ(s.cell()->controlView(), &s);
    // An empty range draws the knob at the start and asks for its one value.
    s.setMinValue(0.4);
    EXPECT_EQ(s.cell()->fraction(), 0);
    EXPECT_DOUBLE_EQ(s.cell()->valueAt(90, s.bounds()), 0.4);
}

TEST(Slider, ClicksAndDragsMoveTheKnobAndSendTheAction) {
    Shown shown({300, 100});
    auto* s = new Slider({50, 40, 208, 20}); // knob travel 200
    shown.window.contentView()->addSubview(s);
    std::vector<double> sent;
    s->setAction([&](View* sender) { sent.push_back(static_cast<Slider*>(sender)->doubleValue()); });
    QTest::mousePress(shown.qt(), Qt::LeftButton, {}, shown.at({50 + 4 + 50, 50}));
    QTest::mouseMove(shown.qt(), shown.at({50 + 4 + 150, 50}));
    QTest::mouseMove(shown.qt(), shown.at({400, 50})); // beyond the end: held at 1
    QTest::mouseRelease(shown.qt(), Qt::LeftButton, {}, shown.at({400, 50}));
    QTest::mouseMove(shown.qt(), shown.at({50 + 4 + 10, 50})); // no button: no change
    QCoreApplication::processEvents();
    EXPECT_EQ(sent, (std::vector<double>{0.25, 0.75, 1.0}));
    EXPECT_FALSE(s->isTracking());
    s->setEnabled(false);
    QTest::mouseClick(shown.qt(), Qt::LeftButton, {}, shown.at({60, 50}));
    EXPECT_EQ(sent.size(), 3u);
}

TEST(Slider, TheCellDrawsBarThenKnobTopDownWhereTheGeometrySays) {
    Slider s({0, 0, 108, 30});
    auto cell = std::make_unique<RecordingCell>();
    RecordingCell* recording = cell.get();
    s.setCell(std::move(cell));
    s.setDoubleValue(0.5);
    const QImage image = grab(s);
    ASSERT_EQ(recording->bars.size(), 1u);
    EXPECT_EQ(recording->bars[0], (Rect{4, 13, 100, 4}));
    EXPECT_EQ(recording->knobs[0], (Rect{50, 11, 8, 8}));
    // Top-down: the bar's row 13 is 13 pixels below the top; the knob is over the bar.
    EXPECT_EQ(image.pixelColor(20, 14), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(20, 5), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(54, 12), QColor(0, 255, 0));
}

TEST(Slider, TheDefaultCellDrawsTrackFillAndARoundKnob) {
    Slider s({0, 0, 108, 30});
    s.setDoubleValue(0.25);
    const QImage image = grab(s);
    const QColor track = image.pixelColor(90, 15), filled = image.pixelColor(10, 15), knob = image.pixelColor(29, 15);
    EXPECT_EQ(track.red(), track.blue()); // grey
    EXPECT_GT(filled.blue(), filled.red());
    EXPECT_EQ(knob, QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(25, 11), QColor(Qt::black)); // the knob's corner is round
}

TEST(Graphics, AnImageDrawsUprightInFlippedAndUnflippedViews) {
    QImage px(2, 2, QImage::Format_ARGB32);
    px.fill(Qt::blue);
    px.setPixelColor(0, 0, Qt::red); // the top row red
    px.setPixelColor(1, 0, Qt::red);
    const Image image(px);
    struct Drawn : View {
        Image image;
        bool flipped;
        Drawn(Image i, bool f) : View({0, 0, 20, 20}), image(std::move(i)), flipped(f) {}
        bool isFlipped() const override { return flipped; }
        void drawRect(Rect) override { Graphics::drawImage(image, {0, 0, 20, 20}); }
    };
    for (bool flipped : {false, true}) {
        Drawn v(image, flipped);
        const QImage out = grab(v);
        EXPECT_EQ(out.pixelColor(10, 2), QColor(Qt::red)) << flipped;
        EXPECT_EQ(out.pixelColor(10, 17), QColor(Qt::blue)) << flipped;
    }
}

// Presses as the platform counts them: within the interval and distance 1, 2, 3; a
// press after the interval, elsewhere, or of another button starts again at 1.
TEST(Events, ClickCountsFollowThePlatformClock) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    struct Probe : View {
        using View::View;
        std::vector<int> counts;
        void mouseDown(const Event& e) override { counts.push_back(e.clickCount); }
        void rightMouseDown(const Event& e) override { counts.push_back(-e.clickCount); }
        void mouseUp(const Event&) override {}
        void rightMouseUp(const Event&) override {}
    };
    Shown shown({200, 100});
    auto* v = new Probe(Rect{0, 0, 200, 100});
    shown.window.contentView()->addSubview(v);
    const auto interval = std::chrono::milliseconds(QApplication::doubleClickInterval());
    auto click = [&](Point p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseClick(shown.qt(), b, {}, shown.at(p));
        QCoreApplication::processEvents();
    };
    click({50, 50});
    click({50, 50});
    click({50, 50});
    clock.advance(interval + 1ms);
    click({50, 50});
    click({150, 50}); // far away
    click({150, 50}, Qt::RightButton);
    clock.advance(interval + 1ms);
    QTest::mouseDClick(shown.qt(), Qt::LeftButton, {}, shown.at({50, 50}));
    QCoreApplication::processEvents();
    EXPECT_EQ(v->counts, (std::vector<int>{1, 2, 3, 1, 1, -1, 1, 2}));
}

TEST(Events, AWheelNotchIsOneLine) {
    struct Probe : View {
        using View::View;
        std::vector<std::pair<double, double>> deltas;
        void scrollWheel(const Event& e) override { deltas.push_back({e.deltaY, e.lineDeltaY}); }
    };
    Probe v({0, 0, 50, 50});
    auto send = [&](QPoint pixels, QPoint angle) {
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&v, &wheel);
    };
    send({}, {0, 120});   // one notch up
    send({}, {0, -240});  // two down
    send({0, 25}, {0, 0}); // a trackpad's points
    EXPECT_EQ(v.deltas, (std::vector<std::pair<double, double>>{{10, 1}, {-20, -2}, {25, 2.5}}));
}
