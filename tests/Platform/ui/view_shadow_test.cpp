// A view's shadow: drawn outside its bounds over what lies beneath it, under the view
// itself, moved by its offset (y up) and blurred; it follows the frame, frame
// animations, hiding, opacity and the view's place in the tree, and shows and goes at
// once. Pixels are read from the superview's picture; one golden of a small scene.
#include "ui/View.hpp"

#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/ViewAnimator.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "support/Golden.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

const Shadow kGreyDown{Color::rgb255(128, 128, 128), {0, -2}, 5};

struct ShadowScene : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    // A white 200 x 120 backdrop with a white 60 x 30 card at (70, 45) in points
    // (Qt pixels: left 70, top 120 - 75 = 45).
    std::unique_ptr<View> backdrop = std::make_unique<View>(Rect{0, 0, 200, 120});
    View* card = new View({70, 45, 60, 30});

    void SetUp() override {
        backdrop->setWantsLayer(true);
        backdrop->setBackgroundColor(Color::white());
        card->setWantsLayer(true);
        card->setBackgroundColor(Color::white());
        backdrop->addSubview(card);
    }
    void TearDown() override { platform::mainQueue().runUntilIdle(); }

    QImage picture() { return backdrop->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Darkness of a pixel (Qt pixel coordinates): 0 for white, up to 255.
    static int darkness(const QImage& image, int x, int y) { return 255 - qGray(image.pixel(x, y)); }
};

} // namespace

// Which side of the card the shadow falls on, for offsets in points with y up.
TEST_F(ShadowScene, ShadowFallsOutsideTheBoundsOnTheSideOfItsOffset) {
    struct Case {
        const char* name;
        Size offset;
        // Pixels just outside the card on the side the offset points to, and on the other.
        QPoint toward, away;
    };
    // Card pixels: x 70..129, y 45..74.
    const Case cases[] = {
        {"down (negative y)", {0, -3}, {100, 76}, {100, 43}},
        {"up (positive y)", {0, 3}, {100, 43}, {100, 76}},
        {"right", {3, 0}, {131, 60}, {68, 60}},
        {"left", {-3, 0}, {68, 60}, {131, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card->setShadow(Shadow{Color::black(), c.offset, 4});
        const QImage image = picture();
        EXPECT_GT(darkness(image, c.toward.x(), c.toward.y()), 20);
        EXPECT_GT(darkness(image, c.toward.x(), c.toward.y()), darkness(image, c.away.x(), c.away.y()) + 10);
        EXPECT_EQ(darkness(image, 100, 60), 0); // the card draws over its own shadow
        EXPECT_EQ(darkness(image, 10, 10), 0);  // nothing far away
    }
}

TEST_F(ShadowScene, BlurSpreadsTheEdgeAndAZeroBlurKeepsItSharp) {
    card->setShadow(Shadow{Color::black(), {0, -6}, 0});
    QImage image = picture();
    // Sharp: the six rows below the card are the full shadow colour, the next is clear.
    EXPECT_EQ(darkness(image, 100, 78), 255);
    EXPECT_EQ(darkness(image, 100, 81), 0);
    card->setShadow(Shadow{Color::black(), {0, -6}, 8});
    image = picture();
    EXPECT_LT(darkness(image, 100, 78), 255);
    EXPECT_GT(darkness(image, 100, 81), 10);
    EXPECT_GT(darkness(image, 100, 78), darkness(image, 100, 84)); // fading outwards
}

TEST_F(ShadowScene, ShadowLiesOverSiblingsBeneathAndUnderSiblingsAbove) {
    auto* beneath = new View({20, 20, 50, 80}); // its right edge meets the card's left edge
    beneath->setWantsLayer(true);
    beneath->setBackgroundColor(Color::rgb255(0, 153, 255));
    backdrop->addSubview(beneath, View::Order::Below, card);
    card->setShadow(Shadow{Color::black(), {0, 0}, 6});
    QImage image = picture();
    const QColor blue = QColor(0, 153, 255);
    const QColor nearCard = image.pixelColor(68, 60); // on the blue view, 2 px from the card
    EXPECT_LT(nearCard.blue(), blue.blue() - 20) << "the shadow darkens the view beneath";
    EXPECT_EQ(image.pixelColor(22, 60), blue) << "away from the card the view beneath is untouched";

    auto* above = new View({126, 50, 30, 20}); // overlaps the card's right edge and its shadow
    above->setWantsLayer(true);
    above->setBackgroundColor(Color::rgb255(255, 0, 0));
    backdrop->addSubview(above);
    image = picture();
    EXPECT_EQ(image.pixelColor(132, 60), QColor(255, 0, 0)) << "a view above covers the shadow";
    // Moving the card to the top puts its shadow over the red view.
    backdrop->addSubview(card);
    image = picture();
    EXPECT_NE(image.pixelColor(132, 60), QColor(255, 0, 0));
}

TEST_F(ShadowScene, ShadowFollowsFrameChangesAndFrameAnimations) {
    card->setShadow(kGreyDown);
    const QRect first = card->shadowWidget()->geometry();
    card->setFrame({10, 10, 40, 20});
    EXPECT_NE(card->shadowWidget()->geometry(), first);
    QImage image = picture();
    EXPECT_EQ(darkness(image, 100, 77), 0) << "nothing left at the old place";
    EXPECT_GT(darkness(image, 30, 112), 10) << "below the new place (pixels y 90..109)";

    // During an animated move the shadow stays with what the screen shows.
    animateFrame(card, {120, 60, 40, 20}, 1.0);
    MainQueueDriver::advance(500ms);
    const QRect shown = card->geometry();
    EXPECT_NE(shown, card->qtGeometryFor(card->frame())); // mid-way
    const int m = card->shadowWidget()->geometry().left() - shown.left();
    EXPECT_EQ(card->shadowWidget()->geometry(), shown.translated(0, 2).adjusted(m, m, -m, -m));
    MainQueueDriver::advance(600ms);
    EXPECT_EQ(card->shadowWidget()->geometry(),
              card->qtGeometryFor(card->frame()).translated(0, 2).adjusted(m, m, -m, -m));
}

TEST_F(ShadowScene, SetAndClearedAtOnceAndHiddenFadedOrDetachedWithTheView) {
    const auto shadowDarkness = [&] { return darkness(picture(), 100, 77); };
    EXPECT_EQ(shadowDarkness(), 0);
    card->setShadow(kGreyDown);
    EXPECT_GT(shadowDarkness(), 5);
    card->setShadow(std::nullopt);
    EXPECT_EQ(card->shadowWidget(), nullptr);
    EXPECT_EQ(shadowDarkness(), 0);

    card->setShadow(kGreyDown);
    card->setHidden(true);
    EXPECT_EQ(shadowDarkness(), 0);
    card->setHidden(false);
    EXPECT_GT(shadowDarkness(), 5);
    card->setAlphaValue(0);
    EXPECT_EQ(shadowDarkness(), 0);
    card->setAlphaValue(1);

    card->removeFromSuperview();
    std::unique_ptr<View> owned(card);
    EXPECT_EQ(card->shadowWidget(), nullptr);
    EXPECT_EQ(shadowDarkness(), 0);
    EXPECT_TRUE(card->shadow()) << "the view keeps its shadow";
    backdrop->addSubview(owned.release());
    EXPECT_GT(shadowDarkness(), 5);
    ASSERT_TRUE(card->shadowWidget());
    EXPECT_TRUE(card->shadowWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(backdrop->subviews().size(), 1u) << "the shadow is no subview";
}

TEST_F(ShadowScene, AnimatorRemovalFadesTheShadowWithTheView) {
    card->setShadow(kGreyDown);
    animatorRemoveFromSuperview(card);
    std::unique_ptr<View> owned(card);
    EXPECT_GT(darkness(picture(), 100, 77), 3) << "the fading picture still holds the shadow";
    MainQueueDriver::advance(300ms);
    platform::mainQueue().runUntilIdle();
    EXPECT_EQ(darkness(picture(), 100, 77), 0);
}

TEST_F(ShadowScene, DestroyingTheSuperviewOrTheViewFirstIsSafe) {
    card->setShadow(kGreyDown);
    delete card; // the shadow goes with the view
    EXPECT_EQ(darkness(picture(), 100, 77), 0);
    auto* other = new View({10, 10, 30, 30});
    backdrop->addSubview(other);
    other->setShadow(kGreyDown);
    backdrop.reset(); // the superview takes both along
}

TEST_F(ShadowScene, ScreenshotMatchesGolden) {
    auto* beneath = new View({20, 20, 60, 40});
    beneath->setWantsLayer(true);
    beneath->setBackgroundColor(Color::rgb255(0, 153, 255));
    backdrop->addSubview(beneath, View::Order::Below, card);
    card->setCornerRadius(4);
    card->setShadow(kGreyDown);
    EXPECT_TRUE(support::matchesGolden(picture(), "tests/Platform/ui/golden/view_shadow.png"));
}
