// Frames of record, autoresizing masks, constraints, point conversion, layers that
// clip their subviews, and the process cursor reached from a view.
#include "ui/View.hpp"

#include "ui/Window.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace platform::ui;

TEST(View, FrameMapsToQtGeometryUnderFlippedAndUnflippedParents) {
    struct Case {
        bool flipped;
        Rect child;
        QRect qt;
    } cases[] = {
        {false, {10, 20, 30, 40}, QRect(10, 100 - 60, 30, 40)}, // bottom-left origin
        {true, {10, 20, 30, 40}, QRect(10, 20, 30, 40)},        // top-left origin
        {false, {0, 0, 200, 100}, QRect(0, 0, 200, 100)},
        {false, {5.4, 0.5, 10.2, 9.6}, QRect(5, 90, 11, 10)},   // rounded by edges
    };
    // The last row shows why edges are rounded and not sizes: left 5.4 becomes 5 and right 15.6
    // becomes 16, giving width 11, where rounding 10.2 alone would give 10. Vertically, 89.9 and
    // 99.5 become 90 and 100.
    for (const auto& c : cases) {
        View parent({0, 0, 200, 100});
        // The parent's flag decides how the child's y is read, not the child's own.
        parent.setFlipped(c.flipped);
        auto* child = new View(c.child);
        parent.addSubview(child);
        EXPECT_EQ(child->geometry(), c.qt) << "flipped " << c.flipped;
        // The frame keeps its fractions; it must not be read back from the rounded Qt geometry.
        EXPECT_EQ(child->frame(), c.child);
    }
}

TEST(View, ConvertPointThroughFlippedAndUnflippedAncestorsAndWindow) {
    // The window stands away from the screen origin, so a conversion that ended in screen
    // coordinates instead of window coordinates would be off by 100.
    Window window({100, 100, 400, 300}, WindowStyleBorderless);
    View* content = window.contentView();
    auto* flipped = new View({50, 40, 200, 100}); // unflipped parent: bottom edge at y 40
    flipped->setFlipped(true);
    content->addSubview(flipped);
    auto* inner = new View({20, 10, 60, 30}); // flipped parent: top edge 10 below its top
    flipped->addSubview(inner);

    // inner's bottom-left (0,0) lies 10 + 30 = 40 below flipped's top (y 140 in window).
    EXPECT_EQ(inner->convertPoint({0, 0}, nullptr), (Point{70, 100}));
    // The inner view's top lies 10 below y 140, at 130, and its left edge at 50 + 20 = 70. Its far
    // corner (60, 30) is therefore (130, 130), and its bottom-left corner is (70, 100).
    EXPECT_EQ(inner->convertPoint({60, 30}, nullptr), (Point{130, 130}));
    EXPECT_EQ(flipped->convertPoint({0, 0}, nullptr), (Point{50, 140}));
    // The target counts y downwards, so the inner view's bottom edge is at 10 + 30 = 40 there.
    EXPECT_EQ(inner->convertPoint({0, 0}, flipped), (Point{20, 40}));
    // Round trips.
    for (Point p : {Point{0, 0}, Point{12.5, 7}, Point{60, 30}}) {
        // convertPointFrom has to undo convertPoint exactly, for the window (nullptr) as well as
        // for a view, including fractions and the corners.
        EXPECT_EQ(inner->convertPointFrom(inner->convertPoint(p, nullptr), nullptr), p);
        EXPECT_EQ(inner->convertPointFrom(inner->convertPoint(p, flipped), flipped), p);
    }
    // Qt agrees about where the inner view is on the window (top-left pixels).
    window.orderFront();
    EXPECT_EQ(inner->mapTo(window.widget(), QPoint(0, 0)), QPoint(70, 300 - 130));
}

TEST(View, TagsFindTheViewItselfOrItsFirstDescendantDepthFirst) {
    View root({0, 0, 100, 100});
    auto* a = new View({0, 0, 10, 10});
    auto* a1 = new View({0, 0, 5, 5});
    auto* b = new View({0, 0, 10, 10});
    root.addSubview(a);
    a->addSubview(a1);
    root.addSubview(b);
    EXPECT_EQ(root.tag(), -1);
    a1->setTag(7);
    // The same tag as a1 on purpose: a1 is nested deeper but comes first in depth-first order, so
    // a level-by-level search would wrongly find b.
    b->setTag(7);
    a->setTag(3);
    const struct {
        View* from;
        long tag;
        View* found;
    } rows[] = {{&root, 7, a1}, {&root, 3, a}, {a, 3, a}, {b, 7, b}, {b, 3, nullptr}, {&root, 9, nullptr}, {&root, -1, &root}};
    // The search covers the starting view and what lies below it, so b does not find its sibling's
    // tag 3. An untagged view has tag -1, so asking the root for -1 returns the root itself.
    for (const auto& r : rows) EXPECT_EQ(r.from->viewWithTag(r.tag), r.found) << r.tag;
}

TEST(View, AutoresizingMasksTable) {
    // Superview 100 x 100 grows to 160 x 130; child at (20, 20, 20, 40). Flexible
    // parts share the change in proportion to their extent.
    struct Case {
        // The bits name the parts that may stretch; the rest keep their size. In x the parts are
        // 20, 20 and 60 wide and the change is 60. With both margins flexible the left one gets 60
        // * 20 / 80 = 15, so x becomes 35. With all three, the left margin and the width get 12
        // each.
        unsigned mask;
        Rect expected;
    } cases[] = {
        {ViewNotSizable, {20, 20, 20, 40}},
        {ViewMinXMargin, {80, 20, 20, 40}},
        {ViewMaxXMargin, {20, 20, 20, 40}},
        {ViewWidthSizable, {20, 20, 80, 40}},
        {ViewMinYMargin, {20, 50, 20, 40}},
        {ViewHeightSizable, {20, 20, 20, 70}},
        {ViewMinXMargin | ViewMaxXMargin, {35, 20, 20, 40}},    // 20 : 60
        {ViewWidthSizable | ViewMaxXMargin, {20, 20, 35, 40}},  // 20 : 60
        {ViewMinXMargin | ViewWidthSizable | ViewMaxXMargin, {32, 20, 32, 40}},
        {ViewMinYMargin | ViewHeightSizable | ViewMaxYMargin, {20, 26, 20, 52}},
    };
    for (const auto& c : cases) {
        View parent({0, 0, 100, 100});
        auto* child = new View({20, 20, 20, 40});
        child->setAutoresizingMask(c.mask);
        child->setHidden(true); // hidden views resize at once too
        parent.addSubview(child);
        // The child must already be in the parent here, because the masks act on the change from
        // the old size to the new one.
        parent.setFrame({0, 0, 160, 130});
        EXPECT_EQ(child->frame(), c.expected) << "mask " << c.mask;
        // The Qt geometry must be right even where the frame stays as it was: with no flexible
        // part, the child's Qt y still moves from 40 to 70 as the parent grows by 30.
        EXPECT_EQ(child->geometry(), child->qtGeometryFor(c.expected)) << "mask " << c.mask;
    }
}

TEST(View, MasksApplyThroughNestedHiddenViewsAndUnflippedYFollowsHeight) {
    View root({0, 0, 100, 100});
    auto* panel = new View({0, 0, 100, 100});
    panel->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    panel->setHidden(true);
    root.addSubview(panel);
    auto* pinnedTop = new View({0, 90, 20, 10}); // keeps its top margin
    // A flexible bottom margin takes the whole change of 100, so y goes from 90 to 190 and the
    // view stays at the top.
    pinnedTop->setAutoresizingMask(ViewMinYMargin);
    panel->addSubview(pinnedTop);
    auto* fixed = new View({0, 0, 20, 10}); // keeps its bottom margin
    panel->addSubview(fixed);
    // One call on the root has to reach the grandchildren: the panel grows first, and its own
    // change of height then drives its subviews.
    root.setFrame({0, 0, 100, 200});
    EXPECT_EQ(panel->frame(), (Rect{0, 0, 100, 200}));
    EXPECT_EQ(pinnedTop->frame(), (Rect{0, 190, 20, 10}));
    EXPECT_EQ(pinnedTop->geometry(), QRect(0, 0, 20, 10));
    EXPECT_EQ(fixed->geometry(), QRect(0, 190, 20, 10)); // Qt y moved with the height
}

TEST(View, ConstraintsPinEdgesChainsAndAtLeastSizes) {
    View screen({0, 0, 1080, 624});
    auto* bar = new View({0, 0, 72, 626});
    auto* right = new View({72, 0, 1008, 626});
    // These two start without a frame, so the position and size checked below come from the
    // constraints alone.
    auto* a = new View;
    auto* b = new View;
    screen.addSubview(bar);
    screen.addSubview(right);
    bar->addSubview(a);
    bar->addSubview(b);
    using A = LayoutAttribute;
    // The initial frames are 626 high in a 624-high screen, so the constraints visibly replace
    // them. At width 1080 the trailing edge and the minimum agree: 1080 - 72 = 1008.
    screen.addConstraints({Constraint::equal(bar, A::Top, &screen, A::Top),
                           Constraint::equal(bar, A::Bottom, &screen, A::Bottom),
                           Constraint::equal(bar, A::Leading, &screen, A::Leading),
                           Constraint::fixed(bar, A::Width, 72),
                           Constraint::equal(right, A::Top, &screen, A::Top),
                           Constraint::equal(right, A::Bottom, &screen, A::Bottom),
                           Constraint::equal(right, A::Leading, bar, A::Trailing),
                           Constraint::equal(right, A::Trailing, &screen, A::Trailing),
                           Constraint::fixed(right, A::Width, 1008, LayoutRelation::GreaterOrEqual)});
    // Chain added in reverse order: b below a, a 33 below the bar's top.
    auto bBelowA = Constraint::equal(b, A::Top, a, A::Bottom);
    // The order matters to the test: b depends on a's bottom, yet a's own constraints come later
    // in the list, so a single pass in list order would place b from an unplaced a.
    bar->addConstraints({bBelowA, Constraint::equal(b, A::Leading, bar, A::Leading),
                         Constraint::equal(b, A::Trailing, bar, A::Trailing), Constraint::fixed(b, A::Height, 51),
                         Constraint::equal(a, A::Top, bar, A::Top, 33), Constraint::equal(a, A::Leading, bar, A::Leading),
                         Constraint::equal(a, A::Trailing, bar, A::Trailing), Constraint::fixed(a, A::Height, 51)});
    EXPECT_EQ(bar->frame(), (Rect{0, 0, 72, 624}));
    EXPECT_EQ(right->frame(), (Rect{72, 0, 1008, 624}));
    // Frames count y from the bottom while Top offsets go down: 624 - 33 - 51 = 540 for a, and b
    // lies another 51 lower at 489.
    EXPECT_EQ(a->frame(), (Rect{0, 624 - 33 - 51, 72, 51}));
    EXPECT_EQ(b->frame(), (Rect{0, 624 - 33 - 102, 72, 51}));

    // Setting the frame is enough to apply the constraints again; no separate layout call is made.
    // The right view becomes 1300 - 72 = 1228 wide.
    screen.setFrame({0, 0, 1300, 700});
    EXPECT_EQ(right->frame(), (Rect{72, 0, 1228, 700}));
    EXPECT_EQ(a->frame(), (Rect{0, 700 - 84, 72, 51}));
    EXPECT_EQ(b->frame(), (Rect{0, 700 - 135, 72, 51}));
    // The trailing edge would leave 900 - 72 = 828, less than the minimum, so the view stays 1008
    // wide and reaches past the screen.
    screen.setFrame({0, 0, 900, 700}); // "at least 1008" wins over the trailing edge
    EXPECT_EQ(right->frame().width, 1008);

    // Constraints are objects: removing one and adding a replacement moves the view.
    bar->removeConstraint(bBelowA);
    bar->addConstraint(Constraint::equal(b, A::Top, a, A::Bottom, 10));
    EXPECT_EQ(b->frame(), (Rect{0, 700 - 145, 72, 51}));
}

// A screen held to at least 1008 x 626 right of a 72-point bar, put into a 1080 x 622
// window: the window grows to 1080 x 626 at once and never gets smaller again; an
// explicit minimum still counts where it is larger; removing the constraint frees it.
TEST(View, AtLeastConstraintsOfTheContentViewSetTheWindowsMinimumContentSize) {
    Window window({100, 200, 1080, 622}, WindowStyleTitled | WindowStyleResizable);
    View* screen = window.contentView();
    auto* bar = new View({0, 0, 72, 622});
    auto* right = new View({72, 0, 1008, 622});
    auto* badge = new View({0, 0, 10, 10}); // positioned, no at-least: not counted
    screen->addSubview(bar);
    screen->addSubview(right);
    screen->addSubview(badge);
    using A = LayoutAttribute;
    // Kept in a variable because the same object is needed again to remove it at the end.
    auto atLeastHigh = Constraint::fixed(right, A::Height, 626, LayoutRelation::GreaterOrEqual);
    screen->addConstraints({Constraint::equal(bar, A::Top, screen, A::Top),
                            Constraint::equal(bar, A::Bottom, screen, A::Bottom),
                            Constraint::equal(bar, A::Leading, screen, A::Leading),
                            Constraint::fixed(bar, A::Width, 72),
                            Constraint::equal(badge, A::Leading, screen, A::Leading, 2000),
                            Constraint::equal(right, A::Top, screen, A::Top),
                            Constraint::equal(right, A::Bottom, screen, A::Bottom),
                            Constraint::equal(right, A::Leading, bar, A::Trailing),
                            Constraint::equal(right, A::Trailing, screen, A::Trailing),
                            Constraint::fixed(right, A::Width, 1008, LayoutRelation::GreaterOrEqual)});
    // The minimum width is summed along the chain from edge to edge: 72 for the bar plus at least
    // 1008 for the right view. The badge's offset of 2000 does not count, and no height is bounded
    // yet, hence 0.
    EXPECT_EQ(window.contentMinSize(), (Size{1080, 0})); // the height's bound comes next
    screen->addConstraint(atLeastHigh);
    EXPECT_EQ(window.contentMinSize(), (Size{1080, 626}));
    // Adding the constraint enlarges the open window from 622 to 626 at once and leaves its origin
    // in place.
    EXPECT_EQ(window.frame(), (Rect{100, 200, 1080, 626}));
    EXPECT_EQ(screen->frame(), (Rect{0, 0, 1080, 626}));
    EXPECT_EQ(right->frame(), (Rect{72, 0, 1008, 626}));
    // The bound is passed on to the Qt widget too, so it does not depend on setContentSize alone.
    EXPECT_GE(window.widget()->minimumHeight(), 626);

    struct Row {
        Size asked;
        Size got;
    } const rows[] = {
        {{1000, 600}, {1080, 626}},
        {{1200, 700}, {1200, 700}},
        {{1300, 500}, {1300, 626}},
    };
    // The axes are held separately: 1300 x 500 keeps its width and has its height raised to 626.
    for (const Row& row : rows) {
        window.setContentSize(row.asked);
        EXPECT_EQ(window.frame().size(), row.got) << row.asked.width << "x" << row.asked.height;
        EXPECT_EQ(right->frame().width, row.got.width - 72);
    }
    // The larger minimum wins on each axis: 1100 over 1080 in width, but 626 over 500 in height.
    window.setMinSize({1100, 500});
    window.setContentSize({900, 400});
    EXPECT_EQ(window.frame().size(), (Size{1100, 626}));
    screen->removeConstraint(atLeastHigh);
    window.setContentSize({900, 400});
    // With the height constraint gone, the explicit minimum of 500 applies, while the width stays
    // at 1100.
    EXPECT_EQ(window.frame().size(), (Size{1100, 500}));
}

TEST(View, SubviewOrderHiddenAndHitTest) {
    View root({0, 0, 100, 100});
    auto* low = new View({0, 0, 50, 50});
    auto* high = new View({0, 0, 50, 50});
    root.addSubview(low);
    root.addSubview(high);
    // The two views cover the same area, so the hit shows which one is on top: the one added last.
    EXPECT_EQ(root.hitTest({10, 10}), high);
    // Adding a view that is already a subview moves it within the order; it must not appear in the
    // list twice.
    root.addSubview(low, View::Order::Above, high);
    EXPECT_EQ(root.subviews(), (std::vector<View*>{high, low}));
    EXPECT_EQ(root.hitTest({10, 10}), low);
    low->setHidden(true);
    EXPECT_EQ(root.hitTest({10, 10}), high);
    EXPECT_TRUE(low->isHiddenOrHasHiddenAncestor());
    high->removeFromSuperview();
    // With one view hidden and the other removed, the point falls through to the root itself.
    EXPECT_EQ(root.hitTest({10, 10}), &root);
    // After removeFromSuperview the root no longer deletes the view, so the test has to.
    delete high;
}

namespace {
// The window's content drawn as Qt shows it (white window background).
QImage render(Window& w) {
    // The window is shown before its picture is taken, and a later call for the same window leaves
    // it as it is.
    if (!w.isVisible()) w.orderFront();
    QImage image(w.widget()->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w.widget()->render(&image);
    return image;
}
// A pixel as "#rrggbb", so that a failure shows the colour.
std::string px(const QImage& image, QPoint p) { return image.pixelColor(p).name().toStdString(); }
} // namespace

TEST(View, MasksToBoundsClipsSubviewsToTheRoundedLayerOnScreen) {
    const std::string red = "#ff0000", white = "#ffffff";
    struct Case {
        bool masks;
        double radius;
        Size size;
        std::string corner; // what the corner pixels show
    } cases[] = {
        {true, 20, {80, 80}, white},
        {false, 20, {80, 80}, red},  // stored without clipping: the child paints the corner
        {true, 0, {80, 80}, red},    // square layer: the bounds clip already
        {true, 20, {140, 60}, white}, // the clip follows a resize
    };
    for (const auto& c : cases) {
        Window window({0, 0, 200, 200}, WindowStyleBorderless);
        window.setBackgroundColor(Color::white());
        auto* layer = new View({10, 10, 80, 80});
        // Three colours tell the outcomes apart: red is the child, blue the layer's own
        // background, and white the window behind a clipped corner.
        layer->setBackgroundColor(Color::rgb255(0, 0, 255));
        layer->setCornerRadius(c.radius);
        layer->setMasksToBounds(c.masks);
        window.contentView()->addSubview(layer);
        auto* child = new View({0, 0, 80, 80});
        // The child must fill the layer after the resize as well, otherwise a corner could lose
        // its red without any clipping.
        child->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
        child->setBackgroundColor(Color::rgb255(255, 0, 0));
        layer->addSubview(child);
        // In the last row this turns 80 x 80 into 140 x 60 after the child was added, so a clip
        // computed once for the old size would fail. The other rows set the size they already
        // have.
        layer->setFrameSize(c.size);
        const QImage shot = render(window);
        const QRect g = layer->geometry();
        const std::string what = "masks " + std::to_string(c.masks) + " radius " + std::to_string(c.radius) +
                                 " width " + std::to_string(c.size.width);
        EXPECT_EQ(px(shot, g.topLeft()), c.corner) << what;
        EXPECT_EQ(px(shot, g.bottomRight()), c.corner) << what;
        // One pixel in from the corner is still well outside the arc: its centre is 18.5 from the
        // arc's centre in both directions, about 26 against a radius of 20.
        EXPECT_EQ(px(shot, g.topRight() + QPoint(-1, 1)), c.corner) << what;
        EXPECT_EQ(px(shot, g.center()), red) << what;
        EXPECT_EQ(px(shot, QPoint(g.left(), g.center().y())), red) << what; // straight edges are not cut
        EXPECT_EQ(px(shot, QPoint(g.center().x(), g.top())), red) << what;
    }
}

TEST(View, MaskedCornersKeepTheLayersOwnSmoothEdgeAndClipGrandchildren) {
    Window window({0, 0, 100, 100}, WindowStyleBorderless);
    window.setBackgroundColor(Color::white());
    auto* badge = new View({10, 10, 18, 18}); // the badge of the left bar: radius 8, clipped
    badge->setBackgroundColor(Color::rgb255(244, 93, 86));
    badge->setCornerRadius(8);
    window.contentView()->addSubview(badge);
    // Taken before masking is switched on, as the reference for the badge's own edge.
    const QImage unmasked = render(window);
    badge->setMasksToBounds(true);
    // Clipping applies to what the subviews paint. If it also cut the badge's own background, the
    // blended rim pixels would change and the pictures would differ.
    EXPECT_TRUE(render(window) == unmasked); // its own antialiased rim stays whole

    // This view has no background, so the black can come from the grandchild alone, and the clip
    // has to reach two levels down.
    auto* inner = new View({0, 0, 18, 18});
    badge->addSubview(inner);
    auto* grandchild = new View({0, 0, 18, 18});
    grandchild->setBackgroundColor(Color::black());
    inner->addSubview(grandchild);
    const QImage shot = render(window);
    const QPoint corner = badge->mapTo(window.widget(), QPoint(0, 0));
    EXPECT_EQ(px(shot, corner), "#ffffff");
    EXPECT_EQ(px(shot, corner + QPoint(9, 9)), "#000000");
}

TEST(View, SetCursorInsideAViewSubclassIsTheLayersProcessCursor) {
    struct Hover : View {
        using View::View;
        // The unqualified name has to resolve to the view layer's function; QWidget::setCursor
        // would set a cursor on this widget and with it WA_SetCursor, which is checked below.
        void mouseEntered(const Event&) override { setCursor(Cursor::PointingHand); }
        void mouseExited(const Event&) override { setCursor(Cursor::Arrow); }
    };
    Window window({0, 0, 100, 100}, WindowStyleBorderless);
    auto* v = new Hover(Rect{0, 0, 50, 50});
    window.contentView()->addSubview(v);
    // The handlers are called directly, so the test needs no pointer movement.
    v->mouseEntered(Event{});
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    EXPECT_EQ(window.widget()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(v->testAttribute(Qt::WA_SetCursor)); // no per-widget cursor behind the layer's back
    // The cursor is shared by the process, so leaving also puts the arrow back for whatever runs
    // next.
    v->mouseExited(Event{});
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
    EXPECT_EQ(window.widget()->cursor().shape(), Qt::ArrowCursor);
}
