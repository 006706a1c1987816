// The base table view's lazy parts and the base view controller's root view.
#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"

#include <gtest/gtest.h>

using namespace brivano;
using namespace platform::ui;

// Zero rows are expected although a column has been added and the data reloaded, so the emptiness
// comes from the base class's own answers. The last table checks call those methods directly,
// because with no rows the table has nothing to show for them.
TEST(BaseTabelView, WithoutOverridesAnEmptyTableWithoutHeaderGridOrHighlight) {
    ZelBaseTabelView v({0, 0, 300, 200});
    TableView* t = v.tableView();
    t->addTableColumn("c", 300);
    v.addSubview(v.scrollView());
    t->reloadData();
    EXPECT_EQ(t->numberOfRows(), 0);
    EXPECT_TRUE(t->realizedRows().empty());
    EXPECT_EQ(t->gridStyleMask(), 0u);
    EXPECT_EQ(t->selectionHighlightStyle(), TableView::Highlight::None);
    EXPECT_EQ(t->registeredDraggedTypes(), (std::vector<std::string>{"ZelTableViewDragDataType"}));
    EXPECT_EQ(v.viewForTableColumn(*t, "c", 0), nullptr);
    EXPECT_EQ(v.heightOfRow(*t, 0), 0.0);
    ScrollView* s = v.scrollView();
    EXPECT_FALSE(s->hasVerticalScroller());
    EXPECT_FALSE(s->hasHorizontalScroller());
    EXPECT_TRUE(s->autohidesScrollers());
    EXPECT_EQ(s->borderType(), 2);
    EXPECT_FALSE(s->translatesAutoresizingMaskIntoConstraints());
}

TEST(BaseTabelView, LazyPartsAtTheBoundsOfTheirFirstReadThenTheScrollViewFollowsTheEdges) {
    // The table first: only the table, at the bounds of that moment.
    ZelBaseTabelView tableFirst({0, 0, 300, 200});
    TableView* t = tableFirst.tableView();
    EXPECT_EQ(t->frame(), (Rect{0, 0, 300, 200}));
    EXPECT_EQ(t->superview(), nullptr);
    // The constraints come with the scroll view: none after reading only the table, four once
    // scrollView() has been read below.
    EXPECT_TRUE(tableFirst.constraints().empty()); // no scroll view yet

    // The scroll view first: it makes the table too, both at the bounds now.
    ZelBaseTabelView v({0, 0, 300, 200});
    // Resizing before the first read tells the two possible sizes apart: 320 x 180 must come out,
    // not the 300 x 200 given at construction.
    v.setFrame({0, 0, 320, 180});
    ScrollView* s = v.scrollView();
    EXPECT_EQ(s->frame(), (Rect{0, 0, 320, 180}));
    ASSERT_NE(s->documentView(), nullptr);
    EXPECT_EQ(s->documentView(), v.tableView());
    EXPECT_EQ(v.tableView()->frame().width, 320);
    EXPECT_EQ(v.constraints().size(), 4u);
    EXPECT_EQ(s->superview(), nullptr); // the subclass adds it

    // The scroll view is still outside the tree during this resize, so it has to catch up from 320
    // x 180 when it is added.
    v.setFrame({0, 0, 500, 400});
    v.addSubview(s);
    EXPECT_EQ(s->frame(), (Rect{0, 0, 500, 400}));
    v.setFrame({0, 0, 260, 120});
    EXPECT_EQ(s->frame(), (Rect{0, 0, 260, 120}));
    // The Qt widget's own geometry must move along with the frame.
    EXPECT_EQ(s->geometry(), QRect(0, 0, 260, 120));
}

TEST(BaseTabelView, AssignedPartsReplaceTheStoredOnesWithoutTouchingTheTree) {
    ZelBaseTabelView v({0, 0, 100, 100});
    v.addSubview(v.scrollView());
    TableView* original = v.tableView();
    auto* replacement = new TableView({0, 0, 10, 10});
    // Only the stored pointer changes. Code that reads tableView() afterwards gets the
    // replacement, while the scroll view goes on showing the original.
    v.setTableView(replacement);
    EXPECT_EQ(v.tableView(), replacement);
    EXPECT_EQ(v.scrollView()->documentView(), original); // the tree is unchanged
    EXPECT_EQ(replacement->superview(), nullptr);
}

TEST(BaseViewController, RootViewIsALayerBacked1008By624ViewBeforeSubclassCode) {
    EXPECT_EQ(ContentWidth, 1008.0);
    EXPECT_EQ(ContentHeight, 624.0);
    struct Screen : ZelBaseViewController {
        Rect seen;
        bool layer = false;
        void loadView() override {
            // The base call has to come first, since the lines after it read and fill the view it
            // makes.
            ZelBaseViewController::loadView();
            seen = view()->frame();
            layer = view()->wantsLayer();
            view()->addSubview(new View({0, 0, 10, 10}));
        }
    } screen;
    EXPECT_FALSE(screen.isViewLoaded());
    // This first read of view() runs loadView(). The single subview counted below is the one
    // Screen added, so the base view starts empty.
    View* root = screen.view();
    EXPECT_EQ(screen.seen, (Rect{0, 0, 1008, 624}));
    EXPECT_TRUE(screen.layer);
    EXPECT_EQ(root->subviews().size(), 1u);
    EXPECT_EQ(root->viewController(), &screen);
}
