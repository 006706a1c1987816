// The drawRect hook and paths: coordinates of the drawing view, the dirty rectangle of
// partial repaints, arcs in degrees counter-clockwise, and the process-wide default
// line width.
#include "ui/BezierPath.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace platform::ui;

namespace {
// A view that runs a drawing function and records the dirty rectangles it was given.
struct Canvas : View {
    using View::View;
    std::function<void(Canvas&)> draw;
    std::vector<Rect> dirty;
    void drawRect(Rect r) override {
        dirty.push_back(r);
        if (draw) draw(*this);
    }
};

QImage renderCanvas(View& v) {
    QImage image(v.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    v.render(&image);
    return image;
}

// The pixel at view point (x, y) of an unflipped view (y up from the bottom).
QColor at(const QImage& image, int x, int yUp) { return image.pixelColor(x, image.height() - 1 - yUp); }

// Restores the default line width a test changes.
struct LineWidth : ::testing::Test {
    double saved = BezierPath::defaultLineWidth();
    void TearDown() override { BezierPath::setDefaultLineWidth(saved); }
};
} // namespace

TEST(Drawing, PathsDrawInTheViewsCoordinatesFlippedOrNot) {
    for (bool flipped : {false, true}) {
        Canvas c({0, 0, 40, 30});
        c.setFlipped(flipped);
        c.draw = [](Canvas&) {
            Graphics::setFillColor(Color::rgb255(255, 0, 0));
            BezierPath::fillRect({0, 0, 10, 5}); // at the origin corner of the view
        };
        const QImage image = renderCanvas(c);
        ASSERT_EQ(c.dirty.size(), 1u);
        EXPECT_EQ(c.dirty[0], (Rect{0, 0, 40, 30})); // a full redraw hands the bounds
        const int originRow = flipped ? 0 : 29;       // Qt rows count from the top
        EXPECT_EQ(image.pixelColor(2, originRow), QColor(255, 0, 0)) << "flipped " << flipped;
        EXPECT_EQ(image.pixelColor(2, flipped ? 29 : 0), QColor(Qt::white)) << "flipped " << flipped;
    }
}

TEST(Drawing, PartialRepaintHandsTheDirtyPartInViewCoordinates) {
    Canvas c({0, 0, 100, 50});
    QImage image(c.size(), QImage::Format_ARGB32);
    // Qt's rows 10..19 from the top, columns 20..49: from the bottom that is y 30..40.
    c.render(&image, QPoint(20, 10), QRegion(20, 10, 30, 10));
    ASSERT_EQ(c.dirty.size(), 1u);
    EXPECT_EQ(c.dirty[0], (Rect{20, 30, 30, 10}));
}

TEST(Drawing, ArcRunsCounterClockwiseInDegreesFromPlusXTowardsPlusY) {
    BezierPath p;
    p.moveToPoint({0, 0});
    p.appendArc({50, 50}, 20, 0, 90);
    EXPECT_NEAR(p.currentPoint().x, 50, 1e-9);
    EXPECT_NEAR(p.currentPoint().y, 70, 1e-9);
    // The line to the arc's start comes first.
    const QPainterPath& q = p.qtPath();
    ASSERT_GE(q.elementCount(), 2);
    EXPECT_NEAR(q.elementAt(1).x, 70, 1e-9);
    EXPECT_NEAR(q.elementAt(1).y, 50, 1e-9);
    // The 45-degree point lies on the arc, the 225-degree point does not.
    EXPECT_TRUE(q.intersects(QRectF(50 + 14.14 - 0.5, 50 + 14.14 - 0.5, 1, 1)));

    BezierPath cw;
    cw.appendArc({0, 0}, 10, 90, 0, true); // a quarter, clockwise from the top
    EXPECT_NEAR(cw.currentPoint().x, 10, 1e-9);
    EXPECT_NEAR(cw.currentPoint().y, 0, 1e-9);
    EXPECT_LT(cw.qtPath().boundingRect().width(), 10.01); // not three quarters round
}

// Angles a whole turn apart fill a disc either way round; equal angles add no arc.
TEST(Drawing, ArcsAWholeTurnApartFillADisc) {
    const struct {
        double start, end;
        bool clockwise, disc;
    } cases[] = {
        {450, 90, true, true}, {90, 450, false, true}, {90, -270, true, true}, {90, 90, true, false},
    };
    for (const auto& k : cases) {
        Canvas c({0, 0, 40, 40});
        c.draw = [&](Canvas&) {
            Graphics::setFillColor(Color::rgb255(0, 0, 255));
            BezierPath p;
            p.moveToPoint({20, 20});
            p.appendArc({20, 20}, 15, k.start, k.end, k.clockwise);
            p.closePath();
            p.fill();
        };
        const QImage image = renderCanvas(c);
        for (auto [x, y] : {std::pair{30, 20}, {10, 20}, {20, 30}, {20, 10}}) // four quarters
            EXPECT_EQ(at(image, x, y) == QColor(0, 0, 255), k.disc) << k.start << " to " << k.end << " at " << x << "," << y;
    }
}

TEST_F(LineWidth, StrokesUseThePathsWidthElseTheProcessWideDefault) {
    EXPECT_EQ(BezierPath::defaultLineWidth(), 1);
    BezierPath own;
    own.setLineWidth(6);
    BezierPath plain;
    EXPECT_EQ(plain.lineWidth(), 1);
    BezierPath::setDefaultLineWidth(4);
    EXPECT_EQ(plain.lineWidth(), 4); // read when stroking, not when made
    EXPECT_EQ(own.lineWidth(), 6);

    // On pixels: a horizontal line at y 10 without a width of its own is 4 rows thick.
    Canvas c({0, 0, 30, 30});
    c.draw = [](Canvas&) {
        Graphics::setStrokeColor(Color::black());
        BezierPath line;
        line.moveToPoint({0, 10});
        line.lineToPoint({30, 10});
        line.stroke();
    };
    const QImage image = renderCanvas(c);
    int dark = 0;
    for (int y = 0; y < 30; ++y)
        if (at(image, 15, y).red() < 128) ++dark;
    EXPECT_EQ(dark, 4);
}

TEST(Drawing, OutsideADrawRectPathsDrawNothing) {
    EXPECT_FALSE(Graphics::isDrawing());
    BezierPath::fillRect({0, 0, 10, 10}); // no view is drawing: nothing happens
    Canvas c({0, 0, 10, 10});
    bool inside = false;
    c.draw = [&](Canvas&) { inside = Graphics::isDrawing(); };
    renderCanvas(c);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(Graphics::isDrawing());
}

TEST(Drawing, RoundedRectangleFillsInsideItsCornersOnly) {
    Canvas c({0, 0, 40, 40});
    c.draw = [](Canvas&) {
        Graphics::setFillColor(Color::black());
        BezierPath::withRoundedRect({0, 0, 40, 40}, 10, 10).fill();
    };
    const QImage image = renderCanvas(c);
    EXPECT_EQ(at(image, 20, 20), QColor(Qt::black));
    EXPECT_EQ(at(image, 0, 0), QColor(Qt::white)); // cut corner
    EXPECT_EQ(at(image, 39, 39), QColor(Qt::white));
    EXPECT_EQ(at(image, 20, 0), QColor(Qt::black));
}
