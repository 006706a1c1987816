// Attributed text of text fields and button titles (colour and font runs, alignment,
// fitted width), tail truncation and clipping of text fields, buttons with the image
// left of the title, updateTrackingAreas and the pointer position outside the event
// stream.
#include "ui/Controls.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <string>

using namespace platform::ui;

namespace {
// The image is filled with white before rendering because a new QImage holds undefined pixels, and
// whatever the view leaves unpainted has to read as white for the counts and comparisons below.
QImage renderOnWhite(View& v) {
    QImage image(v.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    v.render(&image);
    return image;
}

// Pixels of a region whose colour is close to `c`.
int pixelsNear(const QImage& image, const QRect& r, QColor c) {
    int n = 0;
    // QRect's right() and bottom() name the last pixel inside, so the loops include both ends. The
    // region has to lie within the image, since pixelColor has no real pixel to return outside it.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Each channel may differ by up to 39, which takes in solid strokes and slightly
            // blended ones but not pale antialiased rims. White and black both stay far from blue
            // (0, 0, 255): white differs by 255 in red and green, black by 255 in blue.
            if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 &&
                std::abs(p.blue() - c.blue()) < 40)
                ++n;
        }
    return n;
}
} // namespace

TEST(AttributedText, RunsColourTheirRangeAndTheRestKeepsTheFieldsColour) {
    TextField field({0, 0, 200, 30});
    field.setFont(Font::system(20));
    field.setTextColor(Color::black());
    AttributedString text("(12ab)");
    // The range is start and length: 1, 2 covers "12" at indexes 1 and 2. So colorAt(2) is blue,
    // while colorAt(3), the "a", has no colour of its own even though the field draws it black.
    text.addColor(Color::rgb255(0, 0, 255), 1, 2);
    field.setAttributedStringValue(text);
    EXPECT_EQ(field.stringValue(), "(12ab)");
    EXPECT_TRUE(field.hasAttributedText());
    EXPECT_EQ(field.attributedStringValue().colorAt(2), Color::rgb255(0, 0, 255));
    EXPECT_FALSE(field.attributedStringValue().colorAt(3).has_value());
    const QImage image = renderOnWhite(field);
    QFontMetricsF m(Font::system(20));
    // The text starts 2 points inside the field, so the digits begin after that inset plus the
    // width of "(". The metrics must use the same 20-point font as the field, or the regions miss
    // the glyphs.
    const int digitsFrom = int(2 + m.horizontalAdvance("(")), digitsTo = int(2 + m.horizontalAdvance("(12"));
    EXPECT_GT(pixelsNear(image, QRect(digitsFrom, 0, digitsTo - digitsFrom, 30), QColor(0, 0, 255)), 10);
    // The region starts one pixel after the digits, so a blended edge of the "2" is not taken for
    // colour leaking into "ab)". It ends at x 199, the field's last column.
    EXPECT_EQ(pixelsNear(image, QRect(digitsTo + 1, 0, 200 - digitsTo - 1, 30), QColor(0, 0, 255)), 0);
    EXPECT_GT(pixelsNear(image, QRect(digitsTo + 1, 0, 200 - digitsTo - 1, 30), QColor(0, 0, 0)), 10);
    // Plain text again drops the runs.
    field.setStringValue("plain");
    EXPECT_FALSE(field.hasAttributedText());
    // With the runs gone, the attributed value is built from the plain string, and its first
    // character reports the field's own colour instead of no value.
    EXPECT_EQ(field.attributedStringValue().colorAt(0), Color::black());
}

TEST(AttributedText, FittedWidthMeasuresEachRunInItsFont) {
    TextField plain, same, larger;
    for (TextField* f : {&plain, &same, &larger}) f->setFont(Font::system(12));
    plain.setStringValue("(3个文件)");
    AttributedString a("(3个文件)");
    // A run in the field's own font splits the line into pieces but must not change its size. The
    // 24-point run on the same character, the "3", has to make the field both wider and higher.
    a.addFont(Font::system(12), 1, 1);
    same.setAttributedStringValue(a);
    AttributedString b("(3个文件)");
    b.addFont(Font::system(24), 1, 1);
    larger.setAttributedStringValue(b);
    EXPECT_EQ(same.fittingSize(), plain.fittingSize());
    EXPECT_GT(larger.fittingSize().width, plain.fittingSize().width);
    EXPECT_GT(larger.fittingSize().height, plain.fittingSize().height);
    // UTF-16 length, as the ranges count.
    EXPECT_EQ(a.length(), 6);
}

TEST(AttributedText, AlignmentOfTheParagraphPlacesTheText) {
    TextField left({0, 0, 200, 20}), centred({0, 0, 200, 20});
    AttributedString a("ab");
    left.setAttributedStringValue(a);
    // The left field has already been given its value, and the checks rely on this later change
    // not reaching it.
    a.alignment = TextAlignment::Center;
    centred.setAttributedStringValue(a);
    const QImage l = renderOnWhite(left), c = renderOnWhite(centred);
    EXPECT_GT(pixelsNear(l, QRect(0, 0, 40, 20), Qt::black), 0);
    EXPECT_EQ(pixelsNear(c, QRect(0, 0, 40, 20), Qt::black), 0);
    // The middle of the 200-pixel field is x 100, so a short centred text must leave marks in
    // columns 80 to 119 and none in the first 40.
    EXPECT_GT(pixelsNear(c, QRect(80, 0, 40, 20), Qt::black), 0);
}

TEST(LineBreak, TailTruncationEndsAnOverlongLineWithAnEllipsisAndClippingCutsIt) {
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
    TextField truncated({0, 0, 90, 20}), clipped({0, 0, 90, 20}), shortText({0, 0, 90, 20}),
        shortTruncated({0, 0, 90, 20});
    truncated.setLineBreakMode(LineBreakMode::TruncatingTail);
    clipped.setLineBreakMode(LineBreakMode::Clipping);
    EXPECT_EQ(clipped.lineBreakMode(), LineBreakMode::Clipping);
    truncated.setStringValue(text);
    clipped.setStringValue(text);
    // The head that fits with "…" in the 86 points inside the insets, drawn plainly.
    QFontMetricsF m(truncated.font());
    int keep = 0;
    // Each step tests the head one character longer together with the ellipsis, so the loop stops
    // at the longest head that still fits. Cutting by bytes is fine here because the text is plain
    // ASCII.
    while (keep < int(text.size()) &&
           m.horizontalAdvance(QString::fromStdString(text.substr(0, keep + 1)) + QChar(0x2026)) <= 86)
        ++keep;
    TextField expected({0, 0, 90, 20});
    expected.setStringValue(text.substr(0, keep) + "…");
    // Whole pictures are compared, so one character too many or too few, or a shifted ellipsis,
    // fails. Both fields keep the default font and the same frame for this reason.
    EXPECT_EQ(renderOnWhite(truncated), renderOnWhite(expected));
    EXPECT_NE(renderOnWhite(truncated), renderOnWhite(clipped));
    // A line that fits draws the same either way.
    shortText.setStringValue("abc");
    shortTruncated.setLineBreakMode(LineBreakMode::TruncatingTail);
    shortTruncated.setStringValue("abc");
    EXPECT_EQ(renderOnWhite(shortText), renderOnWhite(shortTruncated));
}

TEST(ButtonTitles, ImageLeftOfALeftAlignedAttributedTitle) {
    QImage px(10, 10, QImage::Format_ARGB32);
    px.fill(Qt::red);
    Button b({0, 0, 120, 20});
    // Without a border the content starts at the very edge, which the pixel positions below depend
    // on.
    b.setBordered(false);
    b.setFont(Font::system(12));
    b.setTitle("title");
    b.setTitleColor(Color::rgb255(0, 128, 0));
    // The default attributed title: the plain one in the button's font and colour.
    const AttributedString plain = b.attributedTitle();
    EXPECT_EQ(plain.text, "title");
    EXPECT_EQ(plain.colorAt(4), Color::rgb255(0, 128, 0));
    EXPECT_EQ(plain.fontAt(0), Font::system(12));
    b.setImage(Image(px));
    b.setImagePosition(ImagePosition::ImageLeft);
    b.setAlignment(TextAlignment::Left);
    AttributedString blue("title");
    blue.addColor(Color::rgb255(0, 0, 255), 0, 5);
    b.setAttributedTitle(blue);
    EXPECT_EQ(b.title(), "title");
    const QImage image = renderOnWhite(b);
    // The image at the left edge, the blue title 2 points after it.
    EXPECT_EQ(image.pixelColor(5, 10), QColor(Qt::red));
    // The image takes columns 0 to 9 and the gap columns 10 and 11, so the title may start at 12.
    EXPECT_GT(pixelsNear(image, QRect(12, 0, 40, 20), QColor(0, 0, 255)), 5);
    EXPECT_EQ(pixelsNear(image, QRect(60, 0, 60, 20), QColor(0, 0, 255)), 0);
    // Centred, the pair moves to the middle.
    b.setAlignment(TextAlignment::Center);
    const QImage centred = renderOnWhite(b);
    EXPECT_NE(centred.pixelColor(5, 10), QColor(Qt::red));
    // A plain title again drops the runs.
    b.setTitle("again");
    // The title colour set before the attributed title is kept by the button and applies again.
    EXPECT_EQ(b.attributedTitle().colorAt(0), Color::rgb255(0, 128, 0));
}

namespace {
struct AreaCounter : View {
    using View::View;
    // Counts the calls, so the test can tell a missing call from a repeated one.
    int updates = 0;
    void updateTrackingAreas() override { ++updates; }
};
} // namespace

struct PointerPlace : ::testing::Test {
    Window window{{0, 0, 400, 300}, WindowStyleBorderless};
    void SetUp() override {
        // The native window behind windowHandle() exists once the window has been shown, so move()
        // depends on this step.
        window.makeKeyAndOrderFront();
        QApplication::processEvents();
    }
    void move(Point p) {
        // Points count y from the bottom and Qt from the top. The borderless window is 300 high,
        // so {120, 80} becomes Qt (120, 220).
        QTest::mouseMove(window.widget()->windowHandle(), QPoint(int(p.x), int(300 - p.y)));
        QApplication::processEvents();
    }
};

TEST_F(PointerPlace, UpdateTrackingAreasOnJoiningAWindowResizingAndScrolling) {
    auto* v = new AreaCounter({0, 0, 50, 50});
    EXPECT_EQ(v->updates, 0);
    window.contentView()->addSubview(v);
    EXPECT_EQ(v->updates, 1);
    v->setFrameOrigin({10, 10});
    // A new origin alone brings no call; a new size does.
    EXPECT_EQ(v->updates, 1);
    v->setFrameSize({60, 50});
    EXPECT_EQ(v->updates, 2);

    auto* scroll = new ScrollView({0, 0, 200, 100});
    auto* document = new View({0, 0, 200, 400});
    document->setFlipped(true);
    auto* inside = new AreaCounter({0, 0, 200, 74});
    document->addSubview(inside);
    scroll->setDocumentView(document);
    window.contentView()->addSubview(scroll);
    const int joined = inside->updates;
    // Joining may bring more than one call, so the count reached here is the baseline for the
    // scrolling checks.
    EXPECT_GE(joined, 1);
    scroll->scrollToY(50);
    EXPECT_EQ(inside->updates, joined + 1);
    scroll->scrollToY(50); // no movement, no call
    EXPECT_EQ(inside->updates, joined + 1);
}

TEST_F(PointerPlace, MouseLocationOutsideOfTheEventStreamIsWhereThePointerLastWas) {
    move({120, 80});
    EXPECT_EQ(window.mouseLocationOutsideOfEventStream(), Point({120, 80}));
    move({30, 250});
    // The two points differ in both axes, so a stale position or an unflipped y would show:
    // without the flip this one would read 50 instead of 250.
    EXPECT_EQ(window.mouseLocationOutsideOfEventStream(), Point({30, 250}));
}
