// Controls' additions: a text field subclass that refuses a background, fitted text
// fields that draw their whole text, image views stretched on both axes, buttons sized
// to fit, plain-text tool tips, constraints that wait for their item, the row views
// between a table's cells and the table, the space between rows, and the handler asked
// for images nothing holds.
#include "ui/Controls.hpp"
#include "ui/TableView.hpp"

#include <QFontMetricsF>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

using namespace platform::ui;

namespace {
// Draws a view, without showing it, over a dark colour that the tests do not use for drawing. A
// pixel that still has this colour afterwards was not painted.
QImage renderOnDark(View& v) {
    QImage image(v.size(), QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    v.render(&image);
    return image;
}

Image solid(int w, int h, QColor c) {
    QImage px(w, h, QImage::Format_ARGB32);
    px.fill(c);
    return Image(px);
}
} // namespace

TEST(Controls, ATextFieldSubclassMayRefuseItsBackground) {
    // The setter still stores true in the base class, so this works only if drawing asks the
    // virtual drawsBackground() and does not read the stored flag.
    struct NoBackground : TextField {
        using TextField::TextField;
        bool drawsBackground() const override { return false; }
    };
    TextField plain({0, 0, 20, 10});
    NoBackground refusing({0, 0, 20, 10});
    // The cast gives both list entries the same pointer type, which the braced list needs in order
    // to compile.
    for (TextField* f : {&plain, static_cast<TextField*>(&refusing)}) f->setDrawsBackground(true);
    // The field holds no text, so its middle pixel shows the background alone.
    EXPECT_EQ(renderOnDark(plain).pixelColor(10, 5), QColor(Qt::white));
    EXPECT_FALSE(refusing.drawsBackground());
    EXPECT_EQ(renderOnDark(refusing).pixelColor(10, 5), QColor(10, 20, 30)); // nothing drawn under
}

// Rows of the image holding any pixel other than the background.
std::vector<int> inkedRows(const QImage& image, QColor background) {
    // Rows come out in ascending order and once each, because the inner loop stops at the first
    // pixel that differs. The match is exact, so a faint antialiased edge counts as ink too.
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) {
                rows.push_back(y);
                break;
            }
    return rows;
}

TEST(Controls, ATextFieldWithLineBreaksFitsAndDrawsEveryLine) {
    TextField one({10, 20, 5, 5});
    one.setTextColor(Color::white());
    one.setStringValue("MMMM");
    one.sizeToFit();
    // The size of the widest line on its own, the measure for the three-line field below.
    const Size single = one.frame().size();

    TextField three({10, 20, 5, 5});
    three.setTextColor(Color::white());
    three.setStringValue("MM\nMMMM\nM");
    three.sizeToFit();
    // As wide as the widest line, one line's height more per further line; the
    // bottom-left corner stays, so the text grows upwards.
    EXPECT_EQ(three.frame().width, single.width);
    QFontMetricsF m(three.font());
    // The first line takes the font's height, each of the two further lines one line spacing, and
    // 2 points are added after rounding up. With a height of 16.5 and a spacing of 17 that is
    // ceil(50.5) + 2 = 53.
    EXPECT_EQ(three.frame().height, std::ceil(m.height() + 2 * m.lineSpacing()) + 2);
    EXPECT_EQ(three.frame().origin(), (Point{10, 20}));

    // Ink in each line's band: a single-line drawing would leave the lower two empty.
    const QImage image = renderOnDark(three);
    const std::vector<int> rows = inkedRows(image, QColor(10, 20, 30));
    ASSERT_FALSE(rows.empty());
    const double spacing = m.lineSpacing();
    for (int line = 0; line < 3; ++line) {
        // The bands start 1 point down, below the top inset. With a spacing of 17 they are 1 to
        // 18, 18 to 35 and 35 to 52, the lower end excluded, so that a row of pixels counts for
        // one line.
        const int top = int(1 + line * spacing), bottom = int(1 + (line + 1) * spacing);
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](int y) { return y >= top && y < bottom; }))
            << "line " << line;
    }
}

// A tail-truncating field sized to fit draws its whole text, also when the last glyph's
// ink reaches past its advance ("f", "T", "V"): drawn at the fitted width it shows the
// same pixels as with room to spare, where a cut text would show an ellipsis.
TEST(Controls, ATailTruncatingFieldSizedToFitDrawsItsWholeText) {
    struct Case {
        const char* text;
        double size;
    };
    const Case cases[] = {{"Teen Wolf", 14}, {"RoadT", 12}, {"LoveAV", 12}, {"功夫 Elf", 14},
                          {"RoadTrip", 14}, {"Avatar: The Way of Water", 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TextField field({10, 20, 5, 5});
        field.setFont(Font::system(c.size));
        field.setTextColor(Color::white());
        // With this mode a width that is too small shows as an ellipsis, which the pixel
        // comparison below detects.
        field.setLineBreakMode(LineBreakMode::TruncatingTail);
        field.setStringValue(c.text);
        field.sizeToFit();
        // Copied before the field is widened, because both the wider frame and the compared area
        // are worked out from it.
        const Rect fitted = field.frame();
        const QImage asShown = renderOnDark(field);
        // Only the width grows. The origin and height stay, so the text starts at the same pixel
        // in both drawings.
        field.setFrame({fitted.x, fitted.y, fitted.width + 200, fitted.height});
        const QImage roomy = renderOnDark(field);
        // The text's part of the field: all but the 2-point side margins.
        const QRect text(0, 0, int(fitted.width) - 2, asShown.height());
        EXPECT_TRUE(asShown.copy(text) == roomy.copy(text)) << "drawn cut at the fitted width";
    }
}

// The 4 by 4 image first keeps its size in the middle of the 40 by 20 view, covering x 18 to 21
// and y 8 to 11. That is why (20, 10) is red and (1, 1) is still dark.
TEST(Controls, ImageViewStretchesOnBothAxesOrShowsTheNaturalSizeCentred) {
    ImageView v({0, 0, 40, 20});
    v.setImage(solid(4, 4, Qt::red));
    EXPECT_EQ(v.imageScaling(), ImageScaling::None);
    QImage natural = renderOnDark(v);
    EXPECT_EQ(natural.pixelColor(20, 10), QColor(Qt::red));
    EXPECT_EQ(natural.pixelColor(1, 1), QColor(10, 20, 30));
    v.setImageScaling(ImageScaling::AxesIndependently);
    QImage stretched = renderOnDark(v);
    // The corners tell stretching from a proportional fit: a square image scaled in proportion
    // would be 20 by 20 and leave both ends of the view dark.
    for (QPoint p : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 19), QPoint(39, 19), QPoint(20, 10)})
        EXPECT_EQ(stretched.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
}

TEST(Controls, ButtonSizesToFitItsTitleAndImageKeepingTheBottomLeftCorner) {
    Button b({5, 7, 300, 300});
    b.setBordered(false);
    b.setFont(Font::system(13));
    b.setTitle("删除");
    b.sizeToFit();
    const Size titleOnly = b.frame().size();
    EXPECT_EQ(b.frame().x, 5);
    EXPECT_EQ(b.frame().y, 7);
    // A range, not a number, because the width of two glyphs at size 13 depends on the font
    // installed.
    EXPECT_GT(titleOnly.width, 20);
    EXPECT_LT(titleOnly.width, 40);
    b.setImage(solid(16, 30, Qt::red));
    b.sizeToFit();
    // The image adds its 16 points and 2 more to the width. The height is that of the taller part,
    // here the image with 30.
    EXPECT_EQ(b.frame().size(), (Size{titleOnly.width + 18, 30}));
    b.setBordered(true);
    b.sizeToFit();
    // The border adds 24 to the width and 8 to the height, so 30 becomes 38.
    EXPECT_EQ(b.frame().size(), (Size{titleOnly.width + 18 + 24, 38}));
}

// Two things must hold for each text: the view returns it unchanged, and what Qt would display,
// after reading any markup, is the same text again.
TEST(Controls, ToolTipsShowTheirTextAsGivenEvenWhenItLooksLikeMarkup) {
    struct Case {
        std::string text;
    } cases[] = {{"普通文字"}, {"<b>tracker.example</b>"}, {"<html>a & b</html>"}, {"a\nb"}};
    for (const auto& c : cases) {
        View v({0, 0, 10, 10});
        v.setToolTip(c.text);
        EXPECT_EQ(v.toolTip(), c.text);
        // The qualified call reads the string handed to Qt, which may be escaped and so differ
        // from what the view's own toolTip() returns.
        const QString shown = v.QWidget::toolTip();
        QString plain = shown;
        // Does what Qt does with a tip: a string that looks rich is read as HTML. Handed over
        // unescaped, "<b>tracker.example</b>" would come out here without its tags and fail the
        // comparison.
        if (Qt::mightBeRichText(shown)) {
            QTextDocument doc;
            doc.setHtml(shown);
            plain = doc.toPlainText();
        }
        EXPECT_EQ(plain.toStdString(), c.text);
    }
}

TEST(Controls, ConstraintsAddedBeforeTheirItemJoinsApplyOnceItDoes) {
    View holder({0, 0, 300, 200});
    auto* item = new View({5, 5, 10, 10});
    item->setTranslatesAutoresizingMaskIntoConstraints(false);
    using A = LayoutAttribute;
    holder.addConstraints({Constraint::equal(item, A::Top, &holder, A::Top),
                           Constraint::equal(item, A::Bottom, &holder, A::Bottom),
                           Constraint::equal(item, A::Leading, &holder, A::Leading),
                           Constraint::equal(item, A::Trailing, &holder, A::Trailing)});
    // The item is not yet in the holder's tree, so its frame must be left as it was.
    EXPECT_EQ(item->frame(), (Rect{5, 5, 10, 10})); // waiting
    holder.addSubview(item);
    EXPECT_EQ(item->frame(), (Rect{0, 0, 300, 200}));
    // Checks the Qt widget as well as the frame. The two rectangles agree because the item fills
    // its holder, so counting y from the top or from the bottom makes no difference.
    EXPECT_EQ(item->geometry(), QRect(0, 0, 300, 200));
    // The constraints are kept after they first apply, and a new holder size solves them again.
    holder.setFrame({0, 0, 420, 260});
    EXPECT_EQ(item->frame(), (Rect{0, 0, 420, 260}));

    // The same through a grandchild joining with its parent.
    View top({0, 0, 100, 100});
    auto* mid = new View({0, 0, 100, 100});
    auto* leaf = new View({1, 1, 1, 1});
    mid->addSubview(leaf);
    // The leaf is already inside mid, but mid is not yet in top. Adding mid brings the leaf into
    // the tree, which must also wake the constraints that name it.
    top.addConstraints({Constraint::equal(leaf, A::Leading, &top, A::Leading, 10), Constraint::fixed(leaf, A::Width, 30)});
    top.addSubview(mid);
    EXPECT_EQ(leaf->frame().x, 10);
    EXPECT_EQ(leaf->frame().width, 30);
}

// The columns add up to the table's 200 points, and 20 rows of 25 make 500 points in a clip 100
// high. So there is room to scroll, and rows beyond the clip need no views.
TEST(Table, CellsSitInRowViewsUnderTheTableClipAndScrollView) {
    ScrollView scroll({0, 0, 200, 100});
    auto* table = new TableView({0, 0, 200, 100});
    table->addTableColumn("a", 80);
    table->addTableColumn("b", 120);
    scroll.setDocumentView(table);
    table->setDataSource({[](TableView&) { return 20L; },
                          [](TableView& t, const std::string& column, long) -> View* {
                              // Asks the table for a view to use again under this identifier. On
                              // null a new one is made and given the identifier, without which
                              // later calls could not find it.
                              View* v = t.makeView(column);
                              if (!v) {
                                  v = new View;
                                  v->setIdentifier(column);
                              }
                              return v;
                          }});
    table->setDelegate({[](TableView&, long) { return 25.0; }, {}, {}});
    table->reloadData();

    View* cell = table->viewAt(1, 1);
    ASSERT_NE(cell, nullptr);
    TableRowView* row = table->rowViewAtRow(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(cell->superview(), row);
    // The cell starts at 80, the width of the first column. Its y is 0 because it is placed within
    // its row view, while the row view at 25 is placed within the table.
    EXPECT_EQ(cell->frame(), (Rect{80, 0, 120, 25}));
    EXPECT_EQ(row->frame(), (Rect{0, 25, 200, 25}));
    const View* chain[] = {row, table, scroll.contentView(), &scroll};
    const View* v = cell;
    for (const View* expected : chain) {
        // Climbs one superview per step, so after the loop v is the scroll view itself.
        v = v->superview();
        EXPECT_EQ(v, expected);
    }
    EXPECT_EQ(typeid(*v), typeid(ScrollView));

    // Wheel over a cell scrolls the table; leaving rows take their row views along.
    Event wheel;
    wheel.type = EventType::ScrollWheel;
    // A negative delta moves down the content: -60 gives a scroll offset of 60.
    wheel.deltaY = -60;
    cell->scrollWheel(wheel);
    EXPECT_EQ(scroll.scrollY(), 60);
    // The clip now shows 60 to 160. Row 1 covers 25 to 50 and is out of sight, so its row view is
    // gone. Row 3 keeps its place at 3 x 25 = 75, as frames do not depend on the scroll offset.
    EXPECT_EQ(table->rowViewAtRow(1), nullptr);
    EXPECT_EQ(table->rowViewAtRow(3)->frame(), (Rect{0, 75, 200, 25}));
}

// Spacing belongs to the row, half above the cell and half below. With 32-point rows and a spacing
// of 2 a row is 34 high, row 2 starts at 68, the table is 102 high and the cell sits 1 point in.
TEST(Table, IntercellSpacingAddsToEachRowAndCentresTheCells) {
    struct Case {
        double spacing;
        Rect row2, cell2;
        double tableHeight;
    };
    const Case cases[] = {
        {0, {0, 64, 100, 32}, {0, 0, 100, 32}, 96},
        {2, {0, 68, 100, 34}, {0, 1, 100, 32}, 102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacing);
        View host({0, 0, 100, 10});
        auto* table = new TableView({0, 0, 100, 10});
        host.addSubview(table);
        // With 0 the setter is not called, so the first case also checks that there is no spacing
        // by default.
        if (c.spacing) table->setIntercellSpacing(c.spacing);
        table->setDataSource({[](TableView&) { return 3L; }, [](TableView&, const std::string&, long) -> View* { return new View; }});
        table->setDelegate({[](TableView&, long) { return 32.0; }, {}, {}});
        table->reloadData();
        EXPECT_EQ(table->frame().height, c.tableHeight);
        EXPECT_EQ(table->rectOfRow(2), c.row2);
        EXPECT_EQ(table->viewAt(2, 0, true)->frame(), c.cell2);
        // Half a point above the row's lower edge. With a spacing of 2 this is 101.5, past the end
        // of the cell at 101, so it shows that the gap counts as part of the row.
        EXPECT_EQ(table->rowAtPoint({50, c.row2.y + c.row2.height - 0.5}), 2);
        // A width change keeps the cells at their height.
        table->setFrame({0, 0, 120, table->frame().height});
        EXPECT_EQ(table->viewAt(2)->frame().height, 32);
    }
}

TEST(Images, AMissingNameIsAskedOfTheHandlerOnceAndItsAnswerKept) {
    std::vector<std::string> asked;
    // The handler is shared by the whole program and refers to a local vector, so it has to be
    // taken away again before the test ends.
    Image::setMissingImageHandler([&](const std::string& name) {
        asked.push_back(name);
        return solid(3, 2, Qt::magenta);
    });
    Image::registerNamed("present_here", solid(5, 5, Qt::red));
    EXPECT_EQ(Image::named("present_here").width(), 5);
    EXPECT_EQ(Image::named("absent_one").width(), 3);
    // The second request for the name is answered from what was kept: the list checked below holds
    // it once.
    EXPECT_EQ(Image::named("absent_one").height(), 2);
    EXPECT_TRUE(Image::named("a/b").isNull()); // never a path
    // Neither the registered name nor the one with a slash is in the list: the first was found,
    // the second was refused without asking.
    EXPECT_EQ(asked, (std::vector<std::string>{"absent_one"}));
    Image::setMissingImageHandler(nullptr);
    EXPECT_TRUE(Image::named("absent_two").isNull());

    const Image box = Image::filled(2.5, 3, Color::rgb255(0, 128, 0));
    // A size of 2.5 points is rounded up to 3 pixels, and the last column is filled with the full
    // colour, not a part-covered one.
    EXPECT_EQ(box.pixels().size(), QSize(3, 3));
    EXPECT_EQ(box.pixels().pixelColor(2, 2), QColor(0, 128, 0));
}
