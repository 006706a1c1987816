// The open-folder, tool-bar and delete buttons driven by Qt's pointer events: colours,
// icons, layout, the enabled freeze, the toggle, and their frames on partial redraws.
#include "Brivano/classes/UI/Download/ZelDownLoadToolBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/Download/ZelOpenfileBtn.hpp"

#include "../PointerFixture.hpp"
#include "Brivano/classes/UI/Common/Colors.hpp"

#include <QImage>
#include <QPainter>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// Moves the pointer on and off three kinds of button and checks the look after each step. Fixtures
// build on one another: a plain window for the open-folder button, a bar added for the tool-bar
// button, and a ready-loaded delete button on that bar. The buttons keep state between pointer
// moves (first title colour, enabled flag, on or off), so the order of steps within a test
// matters. Rendering into an image serves both to compare pixels and to show that a repaint leaves
// the colours alone.
const Color kBlue = rgbColor(2, 146, 243);
const Color kGrey = rgbColor(153, 153, 153);
// The resting look of the bar's buttons: kLight behind a kDark title. Under the pointer they turn
// kBlue with a white title.
const Color kLight = rgbColor(250, 251, 252);
const Color kDark = rgbColor(51, 51, 51);

// Samples only the first character. A title without a colour reads as clear, so a comparison fails
// instead of reading an empty optional.
Color titleColour(const Button& b) { return b.attributedTitle().colorAt(0).value_or(Color::clear()); }

// The view drawn whole, and drawn again with only `part` (Qt's top-left pixels) being
// repainted, over a white image.
QImage render(View& v, const QRegion& part = {}) {
    QImage image(v.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // An empty region means the whole view. For a part, the target offset is the part's own
    // top-left corner, so its pixels land at the same coordinates as in the whole drawing and can
    // be compared one to one.
    if (part.isEmpty())
        v.render(&image);
    else
        v.render(&image, part.boundingRect().topLeft(), part);
    return image;
}
} // namespace

struct OpenFolderButton : PointerFixture {
    ZelOpenfileBtn* make(bool hoverImage) {
        // Covers x 100 to 180 and y 100 to 116, so the tests' point (120, 108) is inside and (10,
        // 10) outside.
        auto* b = new ZelOpenfileBtn({100, 100, 80, 16});
        b->setFont(Font::system(12));
        b->setTitle("打开文件夹");
        if (hoverImage)
            b->setImageAndHoverImage(Image::named("openFileBtn_downLoad"), Image::named("openFileBtn_downLoad_hover"));
        window.contentView()->addSubview(b);
        return b;
    }
};

TEST_F(OpenFolderButton, TitleColourRulesAcrossAHover) {
    // `given` lists the colours set in order before the hover. With grey then dark, the title
    // shows dark at first, blue under the pointer and grey after it leaves, because the first
    // colour is the one restored.
    struct Case {
        const char* what;
        std::vector<Color> given;
        Color during, after;
    } cases[] = {
        {"grey given", {kGrey}, kBlue, kGrey},
        {"none given: the hover blue becomes the normal colour", {}, kBlue, kBlue},
        {"second colour shown, first kept as normal", {kGrey, kDark}, kBlue, kGrey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZelOpenfileBtn* b = make(true);
        for (Color colour : c.given) b->setTextColor(colour);
        // back() on an empty vector is undefined, so the case without a colour skips this check.
        if (!c.given.empty()) EXPECT_EQ(titleColour(*b), c.given.back());
        move({120, 108});
        EXPECT_EQ(titleColour(*b), c.during);
        EXPECT_EQ(currentCursor(), Cursor::PointingHand);
        EXPECT_TRUE(sameImage(b->image(), Image::named("openFileBtn_downLoad_hover")));
        move({10, 10});
        EXPECT_EQ(titleColour(*b), c.after);
        EXPECT_EQ(currentCursor(), Cursor::Arrow);
        EXPECT_TRUE(sameImage(b->image(), Image::named("openFileBtn_downLoad")));
        EXPECT_EQ(b->title(), "打开文件夹");
        EXPECT_EQ(b->imagePosition(), ImagePosition::ImageLeft);
        // Takes the button out of the window, so the next case's button at the same place is the
        // only one under the pointer.
        delete b;
    }
}

TEST_F(OpenFolderButton, WithoutAHoverImageOnlyTheTitleAndCursorChange) {
    ZelOpenfileBtn* b = make(false);
    b->setTextColor(kGrey);
    move({120, 108});
    EXPECT_TRUE(b->image().isNull());
    EXPECT_EQ(titleColour(*b), kBlue);
    // The font survives the recolouring.
    EXPECT_EQ(b->attributedTitle().fontAt(0)->pointSizeF(), Font::system(12).pointSizeF());
    move({10, 10});
    EXPECT_TRUE(b->image().isNull());
    EXPECT_EQ(titleColour(*b), kGrey);
}

struct ToolBarButtons : PointerFixture {
    View* bar = nullptr;
    void SetUp() override {
        PointerFixture::SetUp();
        // The bar sits at the content view's origin, so button frames on it double as window
        // points: (60, 28) hits the button at x 23 to 118, and (300, 200) lies above the 56-high
        // bar.
        bar = new View({0, 0, 400, 56});
        bar->setWantsLayer(true);
        window.contentView()->addSubview(bar);
    }
};

TEST_F(ToolBarButtons, ASecondTitleBuildsNothingNewAndRecentresTheLabel) {
    auto* b = new ZelDownLoadToolBtn({23, 14, 95, 28});
    bar->addSubview(b);
    b->loadViewWithBtnTitle("全部开始");
    ZelLabel* label = b->label();
    Button* btn = b->btn();
    ASSERT_TRUE(label && btn);
    // The 20-high label is centred in the 28-high button: (28 - 20) / 2 = 4.
    EXPECT_EQ(label->frame(), Rect(0, 4, 95, 20));
    EXPECT_EQ(btn->frame(), Rect(0, 0, 95, 28));
    b->loadViewWithBtnTitle("全部暂停");
    // Pointers held by callers, and an action set on btn(), stay valid because a new title reuses
    // both subviews.
    EXPECT_EQ(b->label(), label);
    EXPECT_EQ(b->btn(), btn);
    EXPECT_EQ(b->subviews().size(), 2u);
    EXPECT_EQ(label->stringValue(), "全部暂停");
    EXPECT_EQ(label->frame(), Rect(0, 4, 95, 20));
    EXPECT_EQ(b->subviews().back(), btn);
}

TEST_F(ToolBarButtons, DisabledKeepsTheBlueLookUntilLeftWhileEnabled) {
    auto* b = new ZelDownLoadToolBtn({23, 14, 95, 28});
    bar->addSubview(b);
    b->loadViewWithBtnTitle("全部开始");
    int clicks = 0;
    b->btn()->setAction([&](View*) { ++clicks; });
    move({60, 28});
    EXPECT_EQ(*b->layerStyle().backgroundColor, kBlue);
    EXPECT_EQ(b->label()->textColor(), Color::white());
    // Disabling freezes the colours, not the click: the inner button still runs its action.
    // Leaving resets the cursor but not the blue.
    b->setEnabled(false);
    click({60, 28});
    EXPECT_EQ(clicks, 1);
    move({300, 200});
    EXPECT_EQ(*b->layerStyle().backgroundColor, kBlue);
    EXPECT_EQ(b->label()->textColor(), Color::white());
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
    // A repaint keeps the look.
    render(*b);
    EXPECT_EQ(*b->layerStyle().backgroundColor, kBlue);
    b->setEnabled(true);
    // The light look is expected only after entering and leaving once more while enabled.
    move({60, 28});
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    move({300, 200});
    EXPECT_EQ(*b->layerStyle().backgroundColor, kLight);
    EXPECT_EQ(b->label()->textColor(), kDark);
}

// A partial repaint draws the same pixels as the whole drawing does in that part: the
// frame goes around the bounds, never around the repainted part.
TEST_F(ToolBarButtons, APartialRedrawDrawsNoStrayFrameInside) {
    auto* tool = new ZelDownLoadToolBtn({23, 14, 95, 28});
    bar->addSubview(tool);
    tool->loadViewWithBtnTitle("全部开始");
    auto* del = new ZelDownloadDeleteBtn({130, 14, 96, 28});
    bar->addSubview(del);
    del->loadViewWithBtnTitle("删除", std::string("deleteBtn_download.png"));
    QApplication::processEvents();
    for (View* v : {static_cast<View*>(tool), static_cast<View*>(del)}) {
        const QImage whole = render(*v);
        // Covers x 30 to 69 and y 6 to 21, well inside both buttons, so a frame drawn around this
        // part would change pixels that the whole drawing leaves alone. QRect's right() and
        // bottom() are inclusive, hence <= in the loops.
        const QRect part(30, 6, 40, 16);
        const QImage partial = render(*v, QRegion(part));
        int differing = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                if (whole.pixel(x, y) != partial.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
        // The border itself: grey 219 on the top row's middle.
        EXPECT_EQ(QColor(whole.pixel(47, 0)), QColor(219, 219, 219));
    }
}

struct DeleteButton : ToolBarButtons {
    ZelDownloadDeleteBtn* b = nullptr;
    void SetUp() override {
        ToolBarButtons::SetUp();
        b = new ZelDownloadDeleteBtn({130, 14, 96, 28});
        bar->addSubview(b);
        b->loadViewWithBtnTitle("删除", std::string("deleteBtn_download.png"));
    }
    // Icon 14, gap 6 and label 40 make a group 60 wide, centred in 96: (96 - 60) / 2 = 18 for the
    // icon, and 18 + 14 + 6 = 38 for the label.
    void expectOff() {
        EXPECT_FALSE(b->btnOn());
        EXPECT_FALSE(b->imageView()->isHidden());
        EXPECT_EQ(b->imageView()->frame(), Rect(18, 7, 14, 14));
        EXPECT_EQ(b->label()->frame(), Rect(38, 5, 40, 20));
        EXPECT_EQ(b->label()->stringValue(), "删除");
        EXPECT_EQ(*b->layerStyle().backgroundColor, kLight);
        EXPECT_EQ(b->label()->textColor(), kDark);
    }
    // Hovering while off and being switched on look the same, so callers check btnOn() separately
    // to tell them apart.
    void expectBlueTitleAlone() {
        EXPECT_TRUE(b->imageView()->isHidden());
        EXPECT_TRUE(b->imageView()->image().isNull());
        EXPECT_EQ(b->label()->frame(), Rect(0, 5, 96, 20));
        EXPECT_EQ(b->label()->stringValue(), "删除");
        EXPECT_EQ(*b->layerStyle().backgroundColor, kBlue);
        EXPECT_EQ(b->label()->textColor(), Color::white());
    }
};

TEST_F(DeleteButton, IconAndTitleCentredAsAGroupAndTheToggleBetweenLooks) {
    expectOff();
    EXPECT_TRUE(sameImage(b->imageView()->image(), Image::named("deleteBtn_download.png")));
    ASSERT_TRUE(b->trackingRectTag().has_value());
    // Toggles directly, without the pointer, so no hover takes part in the change of look.
    b->btnClick();
    EXPECT_TRUE(b->btnOn());
    expectBlueTitleAlone();
    // The screen shows a count meanwhile; switching off restores 删除 with the icon.
    b->loadViewWithBtnTitle("删除(3)", std::nullopt);
    EXPECT_EQ(b->label()->stringValue(), "删除(3)");
    b->btnClick();
    expectOff();
}

TEST_F(DeleteButton, HoverChangesTheLookOnlyWhileOff) {
    move({170, 28});
    expectBlueTitleAlone();
    EXPECT_FALSE(b->btnOn());
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    move({300, 200});
    expectOff();
    // Once on, entering and leaving change only the cursor; the count in the title and the blue
    // must outlast both, since leaving restores the off look only while the button is off.
    b->btnClick();
    b->loadViewWithBtnTitle("删除(2)", std::nullopt);
    move({170, 28});
    EXPECT_EQ(b->label()->stringValue(), "删除(2)");
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    move({300, 200});
    EXPECT_EQ(b->label()->stringValue(), "删除(2)");
    EXPECT_EQ(*b->layerStyle().backgroundColor, kBlue);
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
    // The on colours survive a repaint.
    render(*b);
    EXPECT_EQ(*b->layerStyle().backgroundColor, kBlue);
}

TEST_F(DeleteButton, PlacedWithoutAnIconGetsItWhenThePointerLeaves) {
    // SetUp already loaded an icon, so this second load takes it away. Leaving the button while
    // off rebuilds the full resting look, icon included.
    b->loadViewWithBtnTitle("删除", std::nullopt);
    EXPECT_TRUE(b->imageView()->isHidden());
    move({170, 28});
    move({300, 200});
    expectOff();
}
