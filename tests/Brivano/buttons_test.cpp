// The image and hover buttons driven by Qt's pointer events: images by state, the
// tracking area frozen at creation, the action on mouse-up wherever released, cursors
// and title colours.
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelHoverButton.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "PointerFixture.hpp"

#include <memory>
#include <vector>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// Puts one button at a time into the fixture's window, moves and clicks the pointer through Qt,
// and reads back the button's flags, image, title colour and the current cursor. The image tests
// tell states apart by solid colours compared pixel by pixel, and count sent actions in a local
// integer. Entering and leaving only happen when a move crosses a tracking area, so the tests
// first park the pointer outside where that matters. Tests that loop over cases delete the button
// at the end of a pass, leaving the same rectangle free for the next one.
const Image kRest = solidImage(Qt::red);
const Image kHover = solidImage(Qt::blue);
} // namespace

struct ImageButtons : PointerFixture {
    // Both image button classes, each at (100, 100) 50 x 40, rest red, hover blue.
    template <class B> B* make(int* sent) {
        auto* b = new B(Rect{100, 100, 50, 40});
        b->setDefaultImage(kRest);
        b->setSelectedImage(kHover);
        // The action writes through the caller's pointer, so the counter has to live as long as
        // the button can still receive a release.
        b->addTargetAndAction([sent](View*) { ++*sent; });
        window.contentView()->addSubview(b);
        return b;
    }
};

// The hover image shows while either flag is set: entering sets mouseIn, pressing sets mouseDown,
// and dragging out clears only the first. The release clears the second, and only then does the
// rest image return.
TEST_F(ImageButtons, PressDragOutReleaseSendsOneActionThenTheRestImage) {
    for (int kind = 0; kind < 2; ++kind) {
        int sent = 0;
        ZelButton* b = kind ? make<ZelPointButton>(&sent) : make<ZelButton>(&sent);
        move({10, 10});
        move({120, 120});
        EXPECT_TRUE(b->mouseIn());
        EXPECT_TRUE(sameImage(b->image(), kHover));
        EXPECT_EQ(currentCursor(), Cursor::PointingHand);
        press({120, 120});
        EXPECT_TRUE(b->mouseDown());
        move({300, 250}); // dragged out: still held, so still the hover image
        EXPECT_FALSE(b->mouseIn());
        EXPECT_TRUE(sameImage(b->image(), kHover));
        EXPECT_EQ(currentCursor(), Cursor::Arrow);
        release({300, 250});
        // The release at (300, 250) is far outside the button, yet it goes to the view that took
        // the press, which sends its action regardless of position.
        EXPECT_EQ(sent, 1);
        EXPECT_FALSE(b->mouseDown());
        EXPECT_TRUE(sameImage(b->image(), kRest));
        b->removeFromSuperview();
        delete b;
    }
}

// The mouse-up clears mouseIn even though the pointer is still inside. Moving on within the same
// area produces no new enter, so the flag stays false until the pointer has left and come back.
TEST_F(ImageButtons, AfterAClickWithThePointerInsideTheRestImageStaysUntilLeaveAndReenter) {
    int sent = 0;
    auto* b = make<ZelButton>(&sent);
    b->setEnabled(false); // the handlers do not consult the enabled state
    move({120, 120});
    click({120, 120});
    EXPECT_EQ(sent, 1);
    // A slightly different point is needed, since Qt drops a move to where the pointer already is.
    move({125, 122});
    EXPECT_FALSE(b->mouseIn());
    EXPECT_TRUE(sameImage(b->image(), kRest));
    move({10, 10});
    EXPECT_TRUE(sameImage(b->image(), kRest));
    move({120, 120});
    EXPECT_TRUE(sameImage(b->image(), kHover));
}

TEST_F(ImageButtons, GrownAfterCreationEntersOnlyInsideTheBoundsItWasMadeWith) {
    int sent = 0;
    auto* b = new ZelButton(Rect{100, 100, 50, 40});
    b->setDefaultImage(kRest);
    b->setSelectedImage(kHover);
    b->addTargetAndAction([&](View*) { ++sent; });
    window.contentView()->addSubview(b);
    // The frame now reaches x = 250, but the tracking area still ends at 150. The point (220, 120)
    // therefore gets clicks, which follow the current frame, but no enter.
    b->setFrame({100, 100, 150, 40});
    move({10, 10});
    move({220, 120}); // inside the new bounds only
    EXPECT_FALSE(b->mouseIn());
    EXPECT_TRUE(sameImage(b->image(), kRest));
    move({120, 120});
    EXPECT_TRUE(b->mouseIn());
    // A click in the grown part still reaches the button's own mouse-up.
    click({220, 120});
    EXPECT_EQ(sent, 1);
}

// No action is set either, so the release also takes the mouse-up path with nothing to send.
TEST_F(ImageButtons, NoImagesGiveNoImageInAnyState) {
    auto* b = new ZelButton(Rect{100, 100, 50, 40});
    window.contentView()->addSubview(b);
    move({120, 120});
    EXPECT_TRUE(b->image().isNull());
    press({120, 120});
    EXPECT_TRUE(b->image().isNull());
    release({120, 120});
    EXPECT_TRUE(b->image().isNull());
}

TEST_F(ImageButtons, BaseButtonShowsTheElementAtItsIndexAndItsFirstOnAssignment) {
    const std::vector<Image> rest = {solidImage(Qt::red), solidImage(Qt::darkRed)};
    const std::vector<Image> hover = {solidImage(Qt::blue), solidImage(Qt::darkBlue)};
    auto* b = new ZelBaseButton(Rect{100, 100, 50, 40});
    int sent = 0;
    b->addTargetAndAction([&](View*) { ++sent; });
    b->setDefaultImage(rest);
    b->setSelectedImage(hover);
    // Changing the index does not redraw: the button goes on showing element 0 until an event or
    // updateImage picks the image again.
    b->setIndex(1);
    window.contentView()->addSubview(b);
    EXPECT_TRUE(sameImage(b->image(), rest[0])); // shown at assignment
    move({120, 120});
    EXPECT_TRUE(sameImage(b->image(), hover[1]));
    press({120, 120});
    EXPECT_TRUE(sameImage(b->image(), hover[1]));
    release({300, 250});
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(sameImage(b->image(), rest[1]));
    const std::vector<Image> other = {solidImage(Qt::green), solidImage(Qt::darkGreen)};
    // The index is still 1 here, yet assignment shows element 0 of the new list; updateImage then
    // applies the index.
    b->setDefaultImage(other);
    EXPECT_TRUE(sameImage(b->image(), other[0]));
    b->updateImage();
    EXPECT_TRUE(sameImage(b->image(), other[1]));

    // An index past the end of a list (or below zero) shows no image; nothing is read
    // outside the lists.
    for (std::int64_t index : {2, 7, -1}) {
        // Both lists hold two images, so 2 is the first index past the end. The first pass starts
        // with the pointer outside and later ones with it inside, so updateImage is tried on the
        // rest list as well as the hover list.
        b->setIndex(index);
        b->updateImage();
        EXPECT_TRUE(b->image().isNull()) << index;
        move({10, 10});
        move({120, 120});
        EXPECT_TRUE(b->image().isNull()) << index;
    }
}

TEST_F(ImageButtons, HoverButtonShowsTheHandOnlyWhileEnabled) {
    struct Case {
        bool enabled;
        Cursor inside;
    } cases[] = {{true, Cursor::PointingHand}, {false, Cursor::Arrow}};
    for (const auto& c : cases) {
        auto* b = new ZelHoverButton(Rect{100, 100, 50, 40});
        b->setEnabled(c.enabled);
        window.contentView()->addSubview(b);
        move({10, 10});
        // A cursor that neither outcome uses is set before the move, so an arrow seen afterwards
        // must have been set by the move and is not left over. The disabled button thus has to set
        // the arrow itself on entering.
        setCursor(Cursor::IBeam);
        move({120, 120});
        EXPECT_EQ(currentCursor(), c.inside) << c.enabled;
        setCursor(Cursor::IBeam);
        move({10, 10});
        EXPECT_EQ(currentCursor(), Cursor::Arrow);
        delete b;
    }
}

// Joining the window adds an area and leaving it removes none, so the count goes from 0 to 1 to 2.
// With two areas over the same rectangle the cursor must still change as it would with one.
TEST_F(ImageButtons, EnterMouseButtonAddsATrackingRectangleEachTimeItJoinsAWindow) {
    auto* b = new ZelEnterMouseButton(Rect{100, 100, 50, 40});
    int sent = 0;
    b->setAction([&](View*) { ++sent; });
    EXPECT_TRUE(b->trackingAreas().empty());
    window.contentView()->addSubview(b);
    EXPECT_EQ(b->trackingAreas().size(), 1u);
    b->removeFromSuperview();
    window.contentView()->addSubview(b);
    EXPECT_EQ(b->trackingAreas().size(), 2u);
    move({120, 120});
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    move({10, 10});
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
    click({120, 120}); // the platform button's click
    click({10, 10});
    EXPECT_EQ(sent, 1);
}

TEST_F(ImageButtons, MouseChangeButtonRestoresItsColourOnExitOrStaysBlueWithoutOne) {
    const Color blue = rgbColor(2, 146, 243);
    struct Case {
        // Without a value setTextColor is not called, so the button has no colour to go back to
        // and the blue from entering remains after the exit.
        std::optional<Color> given;
        Color afterExit;
    } cases[] = {{rgbColor(51, 51, 51), rgbColor(51, 51, 51)}, {std::nullopt, blue}};
    for (const auto& c : cases) {
        auto* b = new ZelMouseChangeBtn(Rect{100, 100, 80, 20});
        b->setTitle("全部开始");
        if (c.given) b->setTextColor(*c.given);
        window.contentView()->addSubview(b);
        move({10, 10});
        // This button is only 20 high and covers y 100 to 120, so the pointer goes to 110, its
        // middle, and not to the 120 used for the taller buttons.
        move({120, 110});
        EXPECT_EQ(b->titleColor(), blue);
        EXPECT_EQ(currentCursor(), Cursor::PointingHand);
        move({10, 10});
        EXPECT_EQ(b->titleColor(), c.afterExit);
        EXPECT_EQ(currentCursor(), Cursor::Arrow);
        delete b;
    }
    // A second setTextColor changes the title but not the recorded colour.
    ZelMouseChangeBtn b({0, 0, 80, 20});
    b.setTextColor(rgbColor153());
    b.setTextColor(rgbColor51());
    EXPECT_EQ(b.titleColor(), rgbColor51());
    EXPECT_EQ(b.normalColor(), rgbColor153());
}

TEST(PointButton, CursorUpdateShowsTheHand) {
    ZelPointButton b({0, 0, 10, 10});
    // Starting from the arrow shows that the hand comes from the handler, which is called directly
    // on a button that is in no window.
    setCursor(Cursor::Arrow);
    b.cursorUpdate(Event{});
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
}
