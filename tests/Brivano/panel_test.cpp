// The text and panel buttons: centred title in colour and font, layer background,
// the panel button's label, click receiver, looks, and its frame on grabbed pixels
// after partial repaints.
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "PointerFixture.hpp"
#include "ui/BezierPath.hpp"

#include <QScreen>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

TEST(BlueButton, TitleInTheGivenColourAndFontCentredAndLayerBackgroundSetOrCleared) {
    ZelBlueButton b({0, 0, 80, 28});
    EXPECT_FALSE(b.isBordered());
    EXPECT_FALSE(b.backgroundColor());
    EXPECT_EQ(b.trackingAreas().size(), 1u);
    EXPECT_EQ(b.trackingAreas()[0]->options(), 0x21u);
    const QFont font = Font::system(14);
    b.setBackgroundColor(rgbColor(2, 146, 243));
    b.setButtonTitle("立即下载", Color::white(), font);
    EXPECT_EQ(b.title(), "立即下载");
    EXPECT_EQ(b.titleColor(), Color::white());
    EXPECT_EQ(b.backgroundColor(), rgbColor(2, 146, 243)); // the title leaves it alone
    EXPECT_EQ(b.layerStyle().backgroundColor, rgbColor(2, 146, 243));

    // Centred: the white text's ink has equal margins left and right (within a pixel).
    QImage image(b.size(), QImage::Format_ARGB32);
    b.render(&image);
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).red() > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0);
    EXPECT_LE(std::abs(left - (image.width() - 1 - right)), 1);

    b.setBackgroundColor(std::nullopt);
    EXPECT_FALSE(b.layerStyle().backgroundColor);
    Event e;
    b.mouseEntered(e);
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    b.mouseExited(e);
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
}

TEST(PanelBtn, LabelIs36By16AtTheCentreInSystem13) {
    ZelPanelBtn p({0, 0, 96, 29});
    EXPECT_TRUE(p.wantsLayer());
    EXPECT_EQ(p.label(), nullptr);
    p.setTextColor(rgbColor(200, 0, 0)); // before the label: stored, taken at creation
    p.loadViewWithBtnTitle("确定");
    ASSERT_NE(p.label(), nullptr);
    EXPECT_EQ(p.label()->frame(), (Rect{30, 6.5, 36, 16}));
    EXPECT_EQ(p.label()->font().pixelSize(), 13);
    EXPECT_EQ(p.label()->stringValue(), "确定");
    EXPECT_EQ(p.label()->textColor(), rgbColor(200, 0, 0));
    ASSERT_NE(p.btn(), nullptr);
    EXPECT_EQ(p.btn()->frame(), (Rect{0, 0, 96, 29}));
    EXPECT_EQ(p.subviews().back(), p.btn()); // above the label
    ZelLabel* label = p.label();
    p.loadViewWithBtnTitle("取消删除");
    EXPECT_EQ(p.label(), label); // only the title changes
    EXPECT_EQ(p.label()->stringValue(), "取消删除");
}

TEST(PanelBtn, HighlightThenNormalReturnsToTheNormalLookWhateverWasSetBefore) {
    ZelPanelBtn p({0, 0, 96, 29});
    p.loadViewWithBtnTitle("确定");
    p.setBackgroundColor(rgbColor(10, 20, 30));
    p.setTextColor(rgbColor(40, 50, 60));
    p.setHight(true);
    EXPECT_EQ(p.bgColor(), rgbColor(2, 146, 243));
    EXPECT_EQ(p.titleColor(), Color::white());
    EXPECT_EQ(p.label()->textColor(), Color::white());
    p.setHight(false);
    EXPECT_EQ(p.bgColor(), rgbColor(250, 251, 252));
    EXPECT_EQ(p.layerStyle().backgroundColor, rgbColor(250, 251, 252));
    EXPECT_EQ(p.titleColor(), rgbColor(51, 51, 51));
    EXPECT_EQ(p.label()->textColor(), rgbColor(51, 51, 51));
}

using PanelClicks = PointerFixture;

TEST_F(PanelClicks, AClickOnThePanelReachesItsButtonsAction) {
    auto* p = new ZelPanelBtn({50, 50, 96, 29});
    window.contentView()->addSubview(p);
    p->loadViewWithBtnTitle("确定");
    int sent = 0;
    p->btn()->setAction([&](View*) { ++sent; });
    click({98, 60}); // over the label
    click({52, 52});
    click({200, 200});
    EXPECT_EQ(sent, 2);
}

namespace {
// The window's pixels as Qt last painted them (the backing store, after any partial
// repaints), at device pixel ratio 1.
QImage grabbed(Window& w) {
    QApplication::processEvents();
    return w.widget()->screen()->grabWindow(w.widget()->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}
bool grey219(QColor c) { return std::abs(c.red() - 219) < 12 && c.red() == c.green() && c.green() == c.blue(); }
} // namespace

// The frame is stroked around the bounds. Stroked at the size of the part being
// redrawn (as the platform code did), Qt's repaint of the panel under a label whose
// colour changed drew a grey line through the button.
TEST(PanelBtn, OnlyTheFrameShowsAfterPartialRepaintsOnGrabbedPixels) {
    Window window({0, 0, 200, 100}, WindowStyleBorderless);
    window.setBackgroundColor(Color::white());
    auto* p = new ZelPanelBtn({20, 20, 96, 29});
    window.contentView()->addSubview(p);
    p->loadViewWithBtnTitle("确定");
    window.makeKeyAndOrderFront();
    grabbed(window);

    const std::function<void()> changes[] = {
        [&] { p->setTextColor(rgbColor(200, 30, 30)); }, // the label alone repaints
        [&] { p->setHight(true); },
        [&] { p->setTextColor(rgbColor(250, 250, 0)); },
        [&] { p->setHight(false); },
    };
    for (std::size_t step = 0; step < std::size(changes); ++step) {
        changes[step]();
        const QImage image = grabbed(window);
        // The panel covers Qt columns 20..115 and rows 100 - 49 .. 100 - 21.
        const QRect panel(20, 100 - 49, 96, 29);
        int strayGrey = 0;
        for (int y = panel.top() + 1; y < panel.bottom(); ++y)
            for (int x = panel.left() + 1; x < panel.right(); ++x)
                if (grey219(image.pixelColor(x, y))) ++strayGrey;
        EXPECT_EQ(strayGrey, 0) << "step " << step;
        for (QPoint edge : {panel.topLeft(), panel.bottomRight(), QPoint(panel.left(), panel.center().y()),
                            QPoint(panel.center().x(), panel.bottom())})
            EXPECT_TRUE(grey219(image.pixelColor(edge))) << "step " << step << " at " << edge.x() << "," << edge.y();
    }
}

TEST(PanelBtn, AfterItDrewPathsWithoutAWidthOfTheirOwnStrokeTwoPointsWide) {
    const double saved = BezierPath::defaultLineWidth();
    BezierPath::setDefaultLineWidth(1);
    ZelPanelBtn p({0, 0, 96, 29});
    p.loadViewWithBtnTitle("确定");
    QImage image(p.size(), QImage::Format_ARGB32);
    p.render(&image);
    EXPECT_EQ(BezierPath::defaultLineWidth(), 2);
    BezierPath plain;
    EXPECT_EQ(plain.lineWidth(), 2);
    // On pixels: another view's horizontal line without a width of its own.
    struct Line : View {
        using View::View;
        void drawRect(Rect) override {
            Graphics::setStrokeColor(Color::black());
            BezierPath line;
            line.moveToPoint({0, 10});
            line.lineToPoint({20, 10});
            line.stroke();
        }
    } other(Rect{0, 0, 20, 20});
    QImage lines(other.size(), QImage::Format_ARGB32);
    lines.fill(Qt::white);
    other.render(&lines);
    int dark = 0;
    for (int y = 0; y < 20; ++y)
        if (lines.pixelColor(10, y).red() < 128) ++dark;
    EXPECT_EQ(dark, 2);
    BezierPath own;
    own.setLineWidth(0.5);
    EXPECT_EQ(own.lineWidth(), 0.5);
    BezierPath::setDefaultLineWidth(saved);
}
