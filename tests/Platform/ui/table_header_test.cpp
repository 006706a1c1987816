// The table's header strip in its scroll view (placed above the rows, not scrolled,
// titles at the columns' places, drawn pixels), the plain layer-styled strip, and the
// frame a window's style puts around its content.
#include "ui/TableHeaderView.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace platform::ui;

namespace {

// A 415 x 185 scroll view over a table of `rows` rows 24 high and three titled columns.
struct TitledTable {
    std::unique_ptr<ScrollView> scroll = std::make_unique<ScrollView>(Rect{0, 25, 415, 185});
    TableView* table = new TableView({0, 0, 415, 185});
    long rows;

    explicit TitledTable(long n) : rows(n) {
        table->addTableColumn("folder1", 268);
        table->addTableColumn("folder2", 75);
        table->addTableColumn("folder3", 75);
        table->setColumnTitle("folder1", "Name");
        table->setColumnTitle("folder2", "Type");
        table->setColumnTitle("folder3", "Size");
        table->setDataSource({[this](TableView&) { return rows; },
                              [](TableView&, const std::string&, long) -> View* { return new View(); }});
        table->setDelegate({[](TableView&, long) { return 24.0; }, {}, {}});
        scroll->setDocumentView(table);
        table->setHeaderView(new TableHeaderView());
        table->reloadData();
    }
};

QImage drawn(View& v) {
    QImage image(int(v.frame().width), int(v.frame().height), QImage::Format_ARGB32);
    image.fill(Qt::white);
    v.render(&image);
    return image;
}

// Pixels clearly darker than the header's face inside a Qt (top-left) rectangle.
int darkPixels(const QImage& image, QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 150) ++n;
    return n;
}

} // namespace

TEST(TableHeader, StripAboveTheRowsStaysWhileTheRowsScroll) {
    TitledTable t(7);
    TableHeaderView* header = t.table->headerView();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->tableView(), t.table);
    EXPECT_EQ(header->superview(), t.scroll.get());
    EXPECT_EQ(header->frame(), Rect(0, 185 - TableHeaderView::kDefaultHeight, 415, TableHeaderView::kDefaultHeight));
    EXPECT_EQ(t.scroll->contentView()->frame(), Rect(0, 0, 415, 185 - TableHeaderView::kDefaultHeight));
    // Seven rows of 24 are taller than what the header leaves; the table scrolls to its end.
    EXPECT_DOUBLE_EQ(t.scroll->maxScrollY(), 7 * 24 - (185 - TableHeaderView::kDefaultHeight));
    t.table->scrollRowToVisible(6);
    EXPECT_GT(t.scroll->scrollY(), 0);
    EXPECT_EQ(header->frame().y, 185 - TableHeaderView::kDefaultHeight);
    EXPECT_TRUE(t.scroll->documentVisibleRect().maxY() >= t.table->rectOfRow(6).maxY());

    // Each column's title takes the column's place and width (the last column fills
    // what the others leave of the table's width).
    const struct {
        long column;
        Rect rect;
    } places[] = {{0, {0, 0, 268, 23}}, {1, {268, 0, 75, 23}}, {2, {343, 0, 72, 23}}, {3, {}}};
    for (const auto& p : places) EXPECT_EQ(header->headerRectOfColumn(p.column), p.rect) << p.column;
    EXPECT_EQ(t.table->columnTitle("folder2"), "Type");
    EXPECT_EQ(t.table->columnTitle("none"), "");

    // Resized, the strip keeps to the top and the full width.
    t.scroll->setFrame({0, 25, 500, 300});
    EXPECT_EQ(header->frame(), Rect(0, 300 - TableHeaderView::kDefaultHeight, 500, TableHeaderView::kDefaultHeight));
    EXPECT_EQ(t.scroll->contentView()->frame().height, 300 - TableHeaderView::kDefaultHeight);

    // Without a header the rows take the whole height again.
    t.table->setHeaderView(nullptr);
    EXPECT_EQ(t.scroll->contentView()->frame(), Rect(0, 0, 500, 300));
    for (View* v : t.scroll->subviews()) EXPECT_EQ(dynamic_cast<TableHeaderView*>(v), nullptr);
}

TEST(TableHeader, TitlesAreDrawnInTheirColumnsAndAPlainStripDrawsItsLayerOnly) {
    TitledTable t(3);
    const QImage image = drawn(*t.scroll);
    // The strip is the top 23 pixels; each title lies in its own column, left in it.
    const int h = int(TableHeaderView::kDefaultHeight);
    EXPECT_GT(darkPixels(image, QRect(0, 0, 60, h - 2)), 10);
    EXPECT_GT(darkPixels(image, QRect(268, 0, 40, h - 2)), 10);
    EXPECT_GT(darkPixels(image, QRect(343, 0, 40, h - 2)), 10);
    // Nothing of a title spills below the strip or past the middle of its column.
    EXPECT_EQ(darkPixels(image, QRect(0, h, 415, 185 - h)), 0);
    EXPECT_EQ(darkPixels(image, QRect(120, 0, 140, h - 2)), 0);

    TableHeaderView plain(Rect{0, 0, 100, 23});
    plain.setWantsLayer(true);
    plain.setBackgroundColor(Color::rgb255(32, 191, 240));
    EXPECT_EQ(plain.tableView(), nullptr);
    EXPECT_EQ(plain.headerRectOfColumn(0), Rect());
    const QImage strip = drawn(plain);
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x) ASSERT_EQ(strip.pixel(x, y), qRgb(32, 191, 240)) << x << "," << y;
}

TEST(TableHeader, HeaderOfATableOutsideAScrollViewGoesWithTheTable) {
    auto* table = new TableView({0, 0, 100, 100});
    QPointer<TableHeaderView> header = new TableHeaderView();
    table->setHeaderView(header);
    EXPECT_EQ(header->superview(), nullptr);
    delete table;
    EXPECT_TRUE(header.isNull());
}

TEST(WindowFrame, TitledFramesAreTheTitleBarTallerThanTheirContent) {
    const struct {
        unsigned style;
        Rect content, frame;
    } cases[] = {
        {WindowStyleTitled, {0, 0, 451, 137}, {0, 0, 451, 159}},
        {WindowStyleTitled | WindowStyleClosable, {10, 20, 451, 375}, {10, 20, 451, 397}},
        {WindowStyleBorderless, {0, 0, 451, 137}, {0, 0, 451, 137}},
        {WindowStyleClosable, {0, 0, 200, 100}, {0, 0, 200, 100}},
        {WindowStyleTitled | WindowStyleFullSizeContentView, {0, 0, 451, 137}, {0, 0, 451, 137}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Window::frameRectForContentRect(c.content, c.style), c.frame) << c.style;
}
