// Fonts at the screens' point sizes, fractional ones included, measured as drawn.
#include "ui/Style.hpp"

#include "ui/Controls.hpp"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <string>

using namespace platform::ui;

TEST(Fonts, FractionalSizesDrawAtTheNearestWholePixelSize) {
    // Qt draws text at whole pixel sizes: a fractional size draws as the nearest one,
    // never as the size below it.
    const QString sample = QStringLiteral("MMMMMMMMMM 下载列表");
    struct Case {
        double size;
        int drawnAs;
    } cases[] = {{12.5, 13}, {12.4, 12}, {10.6, 11}, {14.5, 15}, {13, 13}, {0, 13}, {-2, 13}};
    for (const auto& c : cases) {
        for (bool bold : {false, true}) {
            const QFont font = Font::system(c.size, bold);
            const QFont whole = Font::system(c.drawnAs, bold);
            const QFontMetricsF m(font), w(whole);
            const std::string what = std::to_string(c.size) + (bold ? " bold" : "");
            EXPECT_EQ(m.horizontalAdvance(sample), w.horizontalAdvance(sample)) << what;
            EXPECT_EQ(m.height(), w.height()) << what;
            // A label sized to fit its text is as wide as with the whole size.
            TextField label({0, 0, 10, 10});
            label.setFont(font);
            label.setStringValue(sample.toStdString());
            TextField reference({0, 0, 10, 10});
            reference.setFont(whole);
            reference.setStringValue(sample.toStdString());
            EXPECT_EQ(label.fittingSize(), reference.fittingSize()) << what;
        }
        EXPECT_EQ(QFontMetricsF(Font::named("No Such Family", c.size)).height(),
                  QFontMetricsF(Font::system(c.drawnAs)).height());
    }
    // Sizes a screen may name side by side stay apart.
    EXPECT_LT(QFontMetricsF(Font::system(12)).horizontalAdvance(sample),
              QFontMetricsF(Font::system(12.5)).horizontalAdvance(sample));
}
