// Text drawn at a point in drawRect: its box where the point says in flipped and
// unflipped views, upright either way, measured by the font.
#include "ui/TextDrawing.hpp"

#include "ui/View.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <gtest/gtest.h>

#include <functional>

using namespace platform::ui;

namespace {
struct Canvas : View {
    using View::View;
    std::function<void()> draw;
    void drawRect(Rect) override {
        if (draw) draw();
    }
};

// The ink (pixels darker than mid grey) of a rendered view: its bounding rows and
// columns in Qt's top-down pixels and the row with the most ink.
struct Ink {
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, fullestRow = -1;
};
Ink inkOf(const QImage& image) {
    Ink ink;
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        int row = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).lightness() >= 128) continue;
            ++row;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
        if (row > most) {
            most = row;
            ink.fullestRow = y;
        }
    }
    return ink;
}
} // namespace

TEST(TextDrawing, SizeIsTheAdvanceAndTheLineHeight) {
    const QFont font = Font::system(11);
    const QFontMetricsF m(font);
    const Size s = TextDrawing::size("12.3G", font);
    EXPECT_DOUBLE_EQ(s.width, m.horizontalAdvance(QStringLiteral("12.3G")));
    EXPECT_DOUBLE_EQ(s.height, m.height());
    EXPECT_EQ(TextDrawing::size("", font).width, 0);
}

TEST(TextDrawing, BoxStartsAtThePointUprightInBothKindsOfView) {
    const QFont font = Font::system(20);
    const Size box = TextDrawing::size("T", font);
    for (bool flipped : {false, true}) {
        Canvas c({0, 0, 80, 60});
        c.setFlipped(flipped);
        c.draw = [&] { TextDrawing::drawAtPoint("T", {30, 10}, font); };
        QImage image(c.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        c.render(&image);
        const Ink ink = inkOf(image);
        ASSERT_GE(ink.right, 0) << "flipped " << flipped;
        // The box in Qt's rows: from the top at 10 when flipped, else from the bottom.
        const double boxTop = flipped ? 10 : 60 - 10 - box.height;
        EXPECT_GE(ink.left, 30 - 1);
        EXPECT_LE(ink.right, 30 + box.width + 1);
        EXPECT_GE(ink.top, boxTop - 1) << "flipped " << flipped;
        EXPECT_LE(ink.bottom, boxTop + box.height + 1) << "flipped " << flipped;
        // The bar of an upright T is its top row.
        EXPECT_LT(ink.fullestRow, (ink.top + ink.bottom) / 2) << "flipped " << flipped;
    }
}

TEST(TextDrawing, NothingOutsideADrawRect) {
    TextDrawing::drawAtPoint("x", {0, 0}, Font::system(11)); // no painter: no effect, no crash
    SUCCEED();
}
