// Fonts by family, traits and weight: the installed family kept, a missing one
// falling back with its bold trait, weight and size intact, Chinese text still drawn.
#include "ui/FontFamily.hpp"

#include "ui/Style.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <gtest/gtest.h>

#include <string>

using namespace platform::ui;

TEST(FontFamily, TraitsAndWeightsOfTheZeroToFifteenScale) {
    struct Case {
        unsigned traits;
        int weight;
        QFont::Weight expected;
    } cases[] = {
        {0, 5, QFont::Normal},               {FontBoldTrait, 5, QFont::Bold},   {FontUnboldTrait, 5, QFont::Normal},
        {FontBoldTrait, 2, QFont::Bold},     {0, 9, QFont::Bold},               {FontUnboldTrait, 9, QFont::Normal},
        {0, 2, QFont::ExtraLight},           {0, 0, QFont::Thin},               {0, 15, QFont::Black},
        {FontBoldTrait, 13, QFont::Black},   {0, -4, QFont::Thin},              {0, 40, QFont::Black},
    };
    for (const std::string family : {"DejaVu Sans", "STHeiti", "ArialMT"}) {
        for (const auto& c : cases) {
            const QFont font = fontWithFamily(family, c.traits, c.weight, 14);
            const std::string what = family + " traits " + std::to_string(c.traits) + " weight " + std::to_string(c.weight);
            EXPECT_EQ(font.weight(), c.expected) << what;
            EXPECT_EQ(font.pixelSize(), 14) << what;
        }
    }
    EXPECT_TRUE(fontWithFamily("DejaVu Sans", FontItalicTrait, 5, 12).italic());
    EXPECT_FALSE(fontWithFamily("DejaVu Sans", FontUnitalicTrait, 5, 12).italic());
}

TEST(FontFamily, MissingFamilyFallsBackToTheUiFaceWithTheCjkFaceBehindIt) {
    ASSERT_FALSE(Font::hasFamily("STHeiti"));
    for (const std::string family : {"STHeiti", "ArialMT"}) {
        const QFont font = fontWithFamily(family, FontBoldTrait, 5, 15);
        // The face resolved is the UI face, bold, at the size asked.
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans")) << family;
        EXPECT_TRUE(info.bold()) << family;
        EXPECT_EQ(info.pixelSize(), 15) << family;
        EXPECT_TRUE(font.families().contains(QStringLiteral("WenQuanYi Micro Hei"))) << family;
        // Same metrics as the bold UI face of that size.
        const QFontMetricsF m(font), reference(Font::system(15, true));
        EXPECT_EQ(m.horizontalAdvance(QStringLiteral("Bookmarks")), reference.horizontalAdvance(QStringLiteral("Bookmarks")));
        // Chinese text is drawn with real glyphs (the CJK face), not empty boxes: each
        // character has an advance like the CJK face's own.
        const QString chinese = QStringLiteral("今天一周内");
        const QFontMetricsF cjk(Font::named("WenQuanYi Micro Hei", 15));
        EXPECT_NEAR(m.horizontalAdvance(chinese), cjk.horizontalAdvance(chinese), 1.0) << family;
    }
    // The unbold face of a missing family is the regular UI face.
    EXPECT_FALSE(QFontInfo(fontWithFamily("STHeiti", FontUnboldTrait, 5, 14)).bold());
}
