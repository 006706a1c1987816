// Labels, the base text field, the corner view on pixels, and the scroll views' wheel
// handling inside a real table.
#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelCornerView.hpp"
#include "Brivano/classes/UI/Common/ZelEmbedScrollView.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelScrollView.hpp"

#include "PointerFixture.hpp"

#include <QWheelEvent>

#include <cmath>
#include <string>
#include <vector>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// Pixels the view does not paint keep the colour given, so a test can tell them from painted ones.
QImage drawnOn(View& v, QColor under) {
    QImage image(v.size(), QImage::Format_ARGB32);
    image.fill(under);
    v.render(&image);
    return image;
}

// Rows of the image holding ink darker than mid grey.
std::pair<int, int> inkRows(const QImage& image) {
    // An image without ink gives back its height and -1, so a bottom smaller than top tells blank
    // from drawn.
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).red() < 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {top, bottom};
}
} // namespace

using Labels = PointerFixture;

TEST_F(Labels, LabelShowsTextWithoutBorderOrBackgroundAndPassesClicksOn) {
    // Sits behind the label and counts the presses that reach it; the click at (30, 30) falls
    // inside the label, so a count of 1 means the label let it through.
    struct Below : View {
        using View::View;
        int downs = 0;
        void mouseDown(const Event&) override { ++downs; }
    };
    auto* below = new Below(Rect{0, 0, 400, 300});
    window.contentView()->addSubview(below);
    auto* label = new ZelLabel({20, 20, 120, 20});
    label->setStringValue("下载完成");
    label->setDrawsBackground(false);
    below->addSubview(label);
    EXPECT_FALSE(label->isEnabled());
    EXPECT_FALSE(label->isSelectable());
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->drawsBackground());
    const QImage image = drawnOn(*label, QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 200, 0));     // no border
    EXPECT_EQ(image.pixelColor(119, 19), QColor(0, 200, 0));  // no background
    EXPECT_GE(inkRows(image).second, 0);                       // the text
    click({30, 30});
    EXPECT_EQ(below->downs, 1);
}

TEST(BaseTextField, NeverDrawsABackgroundAndCentresTextVertically) {
    ZelBaseTextField field({0, 0, 120, 60});
    field.setStringValue("Hg 中");
    // Asks for a background on purpose; the field must ignore it, as the getter and the untouched
    // pixel at (110, 2) show.
    field.setDrawsBackground(true);
    EXPECT_FALSE(field.drawsBackground());
    const QImage image = drawnOn(field, QColor(200, 200, 255));
    EXPECT_EQ(image.pixelColor(110, 2), QColor(200, 200, 255));
    const auto [top, bottom] = inkRows(image);
    ASSERT_GE(bottom, top);
    // Compares the empty rows above and below the ink: ink from row 22 to 39 of 60 leaves 22 above
    // and 20 below, a difference of 2, which passes.
    EXPECT_LE(std::abs(top - (image.height() - 1 - bottom)), 4) << top << " " << bottom;
}

TEST(CornerView, FillsAllButOutsideTheTopRightQuarterCircleOnPixels) {
    ZelCornerView corner({0, 0, 40, 40});
    const QImage image = drawnOn(corner, Qt::white);
    const double radius = 40 / 1.9; // about 21.05
    const double c = 40 - radius;
    const QColor fill(231, 235, 244);
    // Pixels by their centre in the view's coordinates (y up).
    auto pixel = [&](int x, int y) { return image.pixelColor(x, 39 - y); };
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double d = std::hypot(px - c, py - c);
            const bool inCorner = px > c && py > c;
            // Pixels within 1 of the arc are not checked, as smoothing may blend them. The top
            // right pixel (39, 39) has its centre at 39.5, about 29.07 from the circle's centre
            // and beyond 22.05, so it must be white.
            if (inCorner && d > radius + 1)
                EXPECT_EQ(pixel(x, y), QColor(Qt::white)) << x << "," << y;
            else if (!inCorner || d < radius - 1)
                EXPECT_EQ(pixel(x, y), fill) << x << "," << y;
        }
}

namespace {
// A table of 40 rows of 30 points whose cells each hold a ZelScrollView directly.
struct NestedScrollTable : ZelBaseTabelView {
    explicit NestedScrollTable(Rect frame) : ZelBaseTabelView(frame) {
        tableView()->addTableColumn("cell", frame.width);
        addSubview(scrollView());
        tableView()->reloadData();
    }
    long numberOfRowsInTableView(TableView&) override { return 40; }
    double heightOfRow(TableView&, std::int64_t) override { return 30; }
    // A cell that makeView hands back is reused as it is; a new one is built only on null. The
    // inner view shows 30 of 90 points, so it has room to scroll and its staying at 0 means
    // something.
    View* viewForTableColumn(TableView& t, const std::string&, std::int64_t) override {
        View* cell = t.makeView("cell");
        if (!cell) {
            cell = new View;
            cell->setIdentifier("cell");
            auto* inner = new ZelScrollView({0, 0, 200, 30});
            inner->setDocumentView(new View({0, 0, 200, 90}));
            cell->addSubview(inner);
        }
        return cell;
    }
};

// Qt counts 120 for one wheel notch, and a negative y scrolls towards the end. sendEvent delivers
// before it returns, so the event can live on the stack and the offsets can be read at once.
void wheel(View* over, int notches) {
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &e);
}
} // namespace

TEST(ScrollViews, WheelOverAScrollViewInATableCellScrollsTheTable) {
    NestedScrollTable table({0, 0, 200, 150});
    View* cell = table.tableView()->viewAt(0);
    ASSERT_NE(cell, nullptr);
    auto* inner = static_cast<ZelScrollView*>(cell->subviews()[0]);
    wheel(inner->documentView(), 3); // Qt delivers to the deepest widget; it passes up
    // Three notches move 30 points, 10 each; 40 rows of 30 in a view 150 high leave ample room.
    EXPECT_EQ(table.scrollView()->scrollY(), 30);
    EXPECT_EQ(inner->scrollY(), 0); // never scrolls itself
}

TEST(ScrollViews, WithoutAPlainScrollViewFiveLevelsUpNothingScrolls) {
    // Fewer than five ancestors.
    View root({0, 0, 200, 200});
    auto* mid = new View({0, 0, 200, 200});
    root.addSubview(mid);
    auto* shallow = new ZelScrollView({0, 0, 100, 50});
    shallow->setDocumentView(new View({0, 0, 100, 300}));
    // The scroll view has only mid and root above it, so a search five levels up runs out of
    // parents and must end without scrolling anything.
    mid->addSubview(shallow);
    wheel(shallow->documentView(), 3);
    EXPECT_EQ(shallow->scrollY(), 0);

    // Five levels up is a scroll view, but a subclass of it.
    ZelEmbedScrollView outer({0, 0, 200, 200});
    auto* doc = new View({0, 0, 200, 600});
    outer.setDocumentView(doc);
    View* chain = doc;
    for (int i = 0; i < 2; ++i) {
        auto* next = new View({0, 0, 200, 200});
        chain->addSubview(next);
        chain = next;
    }
    auto* deep = new ZelScrollView({0, 0, 100, 50});
    deep->setDocumentView(new View({0, 0, 100, 300}));
    chain->addSubview(deep); // deep -> view -> view -> document -> clip -> outer
    wheel(deep->documentView(), 3);
    // The outer view has 600 points of content in 200, and the last check scrolls it, so the 0
    // here comes from its class and not from lack of room.
    EXPECT_EQ(outer.scrollY(), 0);
    EXPECT_EQ(deep->scrollY(), 0);

    // The embedded scroll view scrolls as the platform's does.
    wheel(doc, 3);
    EXPECT_EQ(outer.scrollY(), 30);
}
