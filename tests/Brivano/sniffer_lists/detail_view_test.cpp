// The page-sniff list: its rows and their links, the download hand-over to the delegate
// (the very entity, held weakly), rows reused under the column's identifier; and the
// goldens of both lists.
#include "SnifferListsFixture.hpp"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

// The three kinds differ in type and link form, so a row that took its text from anything but the
// link would show.
std::vector<ZelWebSnifferEntityRef> pageSniffReply() {
    return {sniffed("magnet", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x"),
            sniffed("http", "http://127.0.0.1:8080/files/movie.mp4"),
            sniffed("bt", "http://127.0.0.1:8080/t/movie.torrent")};
}

class SnifferDetailList : public SnifferListsFixture {
protected:
    // Three rows of 62 points take 186, so the default height shows them all and their buttons can
    // be clicked without scrolling.
    ZelSnifferResultDetailView* makeList(double height = 400) {
        return host(new ZelSnifferResultDetailView({0, 0, kPanelWidth, height}));
    }
    // Looks the view up anew on each call, since a reload may put another view in the same row;
    // null when the view is not a resource row.
    ZelSnifferResultDetailCellView* row(ZelSnifferResultDetailView& list, long r) {
        return dynamic_cast<ZelSnifferResultDetailCellView*>(list.tableView()->viewAt(r, 0, true));
    }
};

TEST_F(SnifferDetailList, RowsShowTheLinksAndHandTheDelegateTheEntity) {
    auto* list = makeList();
    EXPECT_EQ(list->layerStyle().backgroundColor, ui::Color::white());
    const auto reply = pageSniffReply();
    list->setDataSoureArray(reply);
    auto owner = std::make_shared<RecordingSnifferOwner>();
    list->delegate = owner;
    ASSERT_EQ(list->tableView()->numberOfRows(), 3);
    for (long r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(list->tableView()->rectOfRow(r), (ui::Rect{0, 62.0 * double(r), kPanelWidth, 62}));
        auto* cell = row(*list, r);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->titleLable()->stringValue(), *reply[std::size_t(r)]->referurl);
        EXPECT_EQ(cell->titleLable()->toolTip(), *reply[std::size_t(r)]->referurl);
        EXPECT_EQ(cell->index, r);
    }
    // Row 2 is clicked before row 0, so the order in which entities arrive tells the row's index
    // from a mere running count.
    click(*row(*list, 2)->downloadImg());
    click(*row(*list, 0)->downloadImg());
    ASSERT_EQ(owner->handed.size(), 2u);
    EXPECT_EQ(owner->handed[0], reply[2]);
    EXPECT_EQ(owner->handed[1], reply[0]);
    // A click beside the button starts nothing and shows no selection.
    click(window(), {centreOf(*row(*list, 1)).x - 100, centreOf(*row(*list, 1)).y});
    EXPECT_EQ(owner->handed.size(), 2u);
    // The row view behind the cell would carry a selection's colour; an unset background counts as
    // clear, so both unset and transparent pass.
    EXPECT_EQ(row(*list, 1)->superview()->layerStyle().backgroundColor.value_or(ui::Color::clear()).alpha, 0);
}

TEST_F(SnifferDetailList, DownloadsThatReachNobody) {
    auto* list = makeList();
    list->setDataSoureArray(pageSniffReply());
    auto* cell = row(*list, 1);
    ASSERT_NE(cell, nullptr);
    // No delegate; then one that is gone (held weakly); an index past the end; no list.
    click(*cell->downloadImg());
    auto owner = std::make_shared<RecordingSnifferOwner>();
    list->delegate = owner;
    std::weak_ptr<RecordingSnifferOwner> watch = owner;
    // This drops the test's only strong reference. Had the list kept one of its own, the watch
    // below would not expire.
    owner.reset();
    EXPECT_TRUE(watch.expired());
    click(*cell->downloadImg());
    auto live = std::make_shared<RecordingSnifferOwner>();
    list->delegate = live;
    // Called directly because no button of a three-row list carries these indexes: 3 is one past
    // the last row, -1 one before the first.
    cell->downloadAction(3);
    cell->downloadAction(-1);
    EXPECT_TRUE(live->handed.empty());
    // Index 0 was valid until here, so the action has to check against the list as it is at the
    // call, not as it was when the row was filled.
    list->setDataSoureArray(std::nullopt);
    cell->downloadAction(0);
    EXPECT_TRUE(live->handed.empty());
    EXPECT_EQ(list->tableView()->numberOfRows(), 0);
    list->setDataSoureArray(std::vector<ZelWebSnifferEntityRef>{});
    EXPECT_EQ(list->tableView()->numberOfRows(), 0);
    // The list gone: its rows' action does nothing.
    list->setDataSoureArray(pageSniffReply());
    auto* orphan = row(*list, 0);
    // Copied out first, because deleting the list takes the row and its own action along. The
    // delegate is still alive, so an empty record afterwards is due to the missing list alone.
    const auto action = orphan->downloadAction;
    delete list;
    action(0);
    EXPECT_TRUE(live->handed.empty());
}

TEST_F(SnifferDetailList, RowsAreReusedUnderTheColumnIdentifier) {
    auto* list = makeList();
    list->setDataSoureArray(pageSniffReply());
    std::vector<ui::View*> before;
    for (long r = 0; r < 3; ++r) before.push_back(row(*list, r));
    EXPECT_EQ(before[0]->identifier(), "snifferDetail");
    auto other = pageSniffReply();
    other[1]->referurl.reset();  // keeps the reused row's text
    list->setDataSoureArray(other);
    std::vector<ui::View*> after;
    for (long r = 0; r < 3; ++r) after.push_back(row(*list, r));
    // The pool may give the same views back in another order, so the pointers are compared as
    // sets: p, q, r and r, q, p count as equal.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    // Row 0 is checked because it has a link to write. Row 1 has none now, so its text depends on
    // which view it was given.
    EXPECT_EQ(row(*list, 0)->titleLable()->stringValue(), *other[0]->referurl);
}

class SnifferGoldens : public SnifferListsFixture {};

TEST_F(SnifferGoldens, ListsLookAsTheGoldens) {
    struct Case {
        const char* golden;
        int sources;
        bool more;  // "显示更多" clicked
    };
    const Case cases[] = {{"tests/Brivano/sniffer_lists/golden/partial_group.png", 6, false},
                          {"tests/Brivano/sniffer_lists/golden/full_group.png", 6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        windows.clear();
        auto* list = host(new ZelSnifferResultView({0, 0, kPanelWidth, 560}));
        auto first = mediaSite("流浪地球", 2);
        // Longer than the 100-point source label can show, so the goldens include its truncated
        // form.
        first->sitename = "一个名字很长很长很长很长的视频网站";
        list->setDataSoureArray(std::vector<ZelSearchMediaSiteEntityRef>{first, mediaSite("三体", c.sources),
                                                                         mediaSite("Sniffer", 12)});
        // Opens the second site, whose group becomes row 2. Its six sources exceed the four shown
        // at first, so a "显示更多" row follows at inner index 4.
        list->tableView()->selectRow(1);
        settle();
        if (c.more) {
            auto* group = dynamic_cast<ZelSnifferResultGroupCellView*>(list->tableView()->viewAt(2, 0, true));
            ASSERT_NE(group, nullptr);
            // Showing all six makes the group 6 * 64 = 384 points instead of 297. With three site
            // rows the content is then 570 points, 10 more than the view's 560.
            click(*dynamic_cast<ZelSnifferMoreCellView*>(group->tableView()->viewAt(4, 0, true))->moreButton());
        }
        EXPECT_TRUE(matchesGolden(window(), c.golden));
    }
}

TEST_F(SnifferGoldens, PageSniffListAndHoveredRow) {
    auto* list = host(new ZelSnifferResultDetailView({0, 0, kPanelWidth, 240}));
    list->setDataSoureArray(pageSniffReply());
    // The plain golden is compared before the pointer moves, since the hover tint stays for as
    // long as the pointer is over the row.
    settle();
    EXPECT_TRUE(matchesGolden(window(), "tests/Brivano/sniffer_lists/golden/page_sniff.png"));
    auto* row = list->tableView()->viewAt(1, 0, true);
    ASSERT_NE(row, nullptr);
    moveTo(window(), centreOf(*row));
    EXPECT_TRUE(matchesGolden(window(), "tests/Brivano/sniffer_lists/golden/hovered_row.png"));
}

}  // namespace
}  // namespace brivano_test
