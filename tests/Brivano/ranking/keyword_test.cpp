// The keyword table of a "text" block: rows of two, ranks down the rows with the first
// three in their colours and every reused box restyled, the trend arrow, the hover band
// and cursor, clicks handed to the page as entities with RECOMMEND (also from the rank
// box), the box colours as drawn, a block's entries from the search stand-in through
// the software view, and the golden of the view with a keyword hovered.
#include "PosterServer.hpp"
#include "RankingFixture.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingSoftCellView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftTableView.hpp"

#include <QColor>
#include <QImage>

namespace brivano_test {
namespace {

using platform::ui::Color;
using platform::ui::Image;

// The same path as kContents in RankingSupport.hpp. The two must stay equal, because the views
// here send their requests to the path that the content tests script.
constexpr const char* kKeywordContents = "/v2/btsync/contents";

// One keyword entry: name "词<i>", search index "<1000 - i>", trend as given.
rankingContentListItemPtr keyword(int i, std::optional<std::string> trend = "rise") {
    auto e = std::make_shared<rankingContentListItem>();
    e->content_id = "k" + std::to_string(i);
    e->code = "kc" + std::to_string(i);
    e->rtype = "baidu_soft";
    e->name = "词" + std::to_string(i);
    // Only odd entries have a release date, so the click test can check both a date that is
    // carried over and one that is absent.
    if (i % 2 == 1) e->release_date = "2021";
    e->area = "cn";
    e->search_index = std::to_string(1000 - i);
    e->trend = std::move(trend);
    return e;
}

// The trend is "down" for entries 2, 5, 8 and so on, and "rise" for the rest. With n at 0 the list
// is present but empty, which is a different case from data whose list was never set.
std::shared_ptr<rankingContentListData> keywordList(int n) {
    auto data = std::make_shared<rankingContentListData>();
    // The list is optional and starts out absent, so it has to be created before anything is
    // pushed through it.
    data->list.emplace();
    for (int i = 0; i < n; ++i) data->list->push_back(keyword(i, i % 3 == 2 ? "down" : "rise"));
    return data;
}

// The three colours of a rank box taken together, so that one comparison catches a box on which
// only some of them were changed.
struct RankLook {
    Color fill;
    Color border;
    Color text;
};

RankLook lookOf(const ZelRankingSoftItemView* item) {
    const auto& s = item->indexLabel()->layerStyle();
    // A box without a fill reads as clear. That matches neither the white of the plain look nor a
    // coloured one, so a fill that was never set shows up as a failure.
    return {s.backgroundColor.value_or(Color::clear()), s.borderColor, item->indexLabel()->textColor()};
}

// EXPECT_EQ needs this operator to compare two looks, and uses the stream operator below it to
// print them when they differ.
bool operator==(const RankLook& a, const RankLook& b) {
    return a.fill == b.fill && a.border == b.border && a.text == b.text;
}

std::ostream& operator<<(std::ostream& os, const RankLook& l) {
    // Scaled by 255 so that a failure reads in the same numbers as the expected colours: 0.4
    // prints as 102. Alpha is not printed.
    auto c = [&os](const Color& k) { os << '(' << k.red * 255 << ',' << k.green * 255 << ',' << k.blue * 255 << ')'; };
    os << "fill ";
    c(l.fill);
    os << " border ";
    c(l.border);
    os << " text ";
    c(l.text);
    return os;
}

// The text's 0.4 is 102 of 255, the grey that RankBoxesAreDrawnInTheirColours looks for in the
// screenshot.
const RankLook kPlainLook{Color::white(), Color::rgba(233 / 255.0, 233 / 255.0, 233 / 255.0),
                          Color::rgba(0.4, 0.4, 0.4)};

// Fill and border share the colour and the number is white, so the three given parts describe the
// whole look.
RankLook colouredLook(int r, int g, int b) {
    return {Color::rgb255(r, g, b), Color::rgb255(r, g, b), Color::white()};
}

class RankingKeywords : public RankingFixture {
protected:
    // A keyword table hosted in a window of its own, holding `data`, reloaded.
    ZelRankingSoftTableView* table(std::shared_ptr<rankingContentListData> data,
                                   platform::ui::Rect frame = {0, 0, 864, 300}) {
        // The data and the page are set before reload(), which builds the rows from them, and
        // settle() then lets the rows be made before a test asks for one. Each call adds a window,
        // so windows.back() belongs to the table made last.
        auto* t = new ZelRankingSoftTableView(frame);
        t->contentData = std::move(data);
        t->controller = page;
        host(t);
        t->reload();
        settle();
        return t;
    }

    static ZelRankingSoftCellView* row(ZelRankingSoftTableView* t, long r) {
        // The cast gives nullptr when there is no keyword row at that place. The tests use the
        // result directly, so they ask only for rows that exist and, in a low table, scroll to
        // them first.
        return dynamic_cast<ZelRankingSoftCellView*>(t->tableView()->viewAt(r, 0, true));
    }
    // What a row shows: each item's rank and name, "-" when hidden.
    static std::vector<std::string> shown(ZelRankingSoftCellView* cell) {
        std::vector<std::string> out;
        // The second item of a row stays in the array even when the list has run out. It is only
        // hidden, so an odd list ends in "-": three entries give "3 词2" and "-" on row 1.
        for (auto* item : cell->posterViewArray())
            out.push_back(item->isHidden() ? "-"
                                           : item->indexLabel()->stringValue() + " " + item->nameLabel()->stringValue());
        return out;
    }

    // The window's screenshot pixel at a point of `view` given from its top-left corner.
    QColor pixelIn(platform::ui::Window& window, const QImage& shot, platform::ui::View* view, double dx, double dy) {
        const auto r = view->convertRect(view->bounds(), nullptr);
        // Window coordinates count upwards from the bottom and image rows downwards from the top,
        // so the view's upper edge has to be turned over. A box 22 high with its lower edge at 52
        // in a window 84 high starts at image row 84 - (52 + 22) = 10.
        const double top = window.contentView()->frame().height - (r.y + r.height);
        return shot.pixelColor(int(r.x + dx), int(top + dy));
    }
};

TEST_F(RankingKeywords, RowsOfTwoRankedDownTheRows) {
    struct Case {
        int entries;
        long rows;
        std::vector<std::vector<std::string>> shows;
    };
    // The row count is half the entries, rounded up, and the item at place i of row r has the rank
    // 2r + i + 1. The odd counts 1 and 3 cover a last row that is only half filled.
    const std::vector<Case> cases = {
        {0, 0, {}},
        {1, 1, {{"1 词0", "-"}}},
        {2, 1, {{"1 词0", "2 词1"}}},
        {3, 2, {{"1 词0", "2 词1"}, {"3 词2", "-"}}},
        {6, 3, {{"1 词0", "2 词1"}, {"3 词2", "4 词3"}, {"5 词4", "6 词5"}}},
    };
    for (const auto& c : cases) {
        auto* t = table(keywordList(c.entries));
        // This has to stop the test on a mismatch, because the loop below uses the row number as
        // an index into the expected texts.
        ASSERT_EQ(t->tableView()->numberOfRows(), c.rows) << c.entries << " entries";
        for (long r = 0; r < c.rows; ++r) {
            EXPECT_EQ(t->tableView()->rectOfRow(r).height, 42);
            EXPECT_EQ(shown(row(t, r)), c.shows[std::size_t(r)]) << c.entries << " entries, row " << r;
        }
    }
    // Without a list: no rows.
    auto* none = table(nullptr);
    EXPECT_EQ(none->tableView()->numberOfRows(), 0);
    // Here the data exists but its list was never set. Together with the null data above and the
    // empty list in the first case, this covers the three ways to have nothing to show.
    auto* absent = table(std::make_shared<rankingContentListData>());
    EXPECT_EQ(absent->tableView()->numberOfRows(), 0);
}

TEST_F(RankingKeywords, RowGeometryAndTexts) {
    auto* t = table(keywordList(2));
    EXPECT_EQ(t->tableView()->columns(), (std::vector<std::pair<std::string, double>>{{"name", 864}}));
    EXPECT_EQ(t->tableView()->columnTitle("name"), "name");
    auto* cell = row(t, 0);
    EXPECT_EQ(cell->identifier(), "name");
    EXPECT_EQ(cell->frame().width, 864);
    EXPECT_EQ(cell->frame().height, 42);
    ASSERT_EQ(cell->posterViewArray().size(), 2u);
    // The two items are 390 wide with a gap of 84 between them: 390 + 84 = 474, and 474 + 390 =
    // 864, the full width of the row.
    const double xs[] = {0, 474};
    for (std::size_t i = 0; i < 2; ++i) {
        auto* item = cell->posterViewArray()[i];
        EXPECT_EQ(item->frame(), (platform::ui::Rect{xs[i], 0, 390, 42}));
        // Flipped means that y counts down from the item's top edge, and the frames below are to
        // be read that way.
        EXPECT_TRUE(item->isFlipped());
        // Back to front: band, rank box, name, search index, trend.
        const std::vector<platform::ui::View*> order = {item->backgroundView(), item->indexLabel(), item->nameLabel(),
                                                        item->searchLabel(), item->trendImage()};
        // The hover band comes first so that it is drawn behind the texts and the arrow instead of
        // over them.
        EXPECT_EQ(item->subviews(), order);
        // The band is centred in the row's height: (42 - 32) / 2 = 5 above and below it.
        EXPECT_EQ(item->backgroundView()->frame(), (platform::ui::Rect{0, 5, 390, 32}));
        EXPECT_EQ(item->indexLabel()->frame(), (platform::ui::Rect{6, 10, 24, 22}));
        EXPECT_EQ(item->nameLabel()->frame(), (platform::ui::Rect{50, 12, 200, 20}));
        EXPECT_EQ(item->searchLabel()->frame(), (platform::ui::Rect{316, 12, 57, 20}));
        // The arrow starts exactly where the search index ends, 316 + 57 = 373, so widening that
        // label means moving the arrow as well.
        EXPECT_EQ(item->trendImage()->frame(), (platform::ui::Rect{373, 17, 7, 10}));
        EXPECT_EQ(item->nameLabel()->stringValue(), "词" + std::to_string(i));
        EXPECT_EQ(item->searchLabel()->stringValue(), std::to_string(1000 - int(i))) << "as it arrived";
        EXPECT_FALSE(item->indexLabel()->isEditable());
        EXPECT_FALSE(item->indexLabel()->isSelectable());
        EXPECT_EQ(item->indexLabel()->layerStyle().borderWidth, 1);
        EXPECT_EQ(item->indexLabel()->layerStyle().cornerRadius, 2);
    }
}

TEST_F(RankingKeywords, RanksOneToThreeInTheirColoursTheRestPlain) {
    // Four entries are the fewest that show all three coloured ranks and the first plain one,
    // which is rank 4 on row 1.
    auto* t = table(keywordList(4));
    struct Case {
        long row;
        std::size_t item;
        RankLook look;
    };
    const std::vector<Case> cases = {
        {0, 0, colouredLook(242, 94, 6)},
        {0, 1, colouredLook(242, 138, 5)},
        {1, 0, colouredLook(253, 193, 0)},
        {1, 1, kPlainLook},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookOf(row(t, c.row)->posterViewArray()[c.item]), c.look) << "row " << c.row << " item " << c.item;
}

TEST_F(RankingKeywords, ARowReusedFurtherDownIsRestyledInFull) {
    // One row high: scrolling to row 5 hands row 0's view to row 5.
    auto* t = table(keywordList(12), {0, 0, 864, 42});
    ZelRankingSoftCellView* first = row(t, 0);
    ASSERT_EQ(shown(first), (std::vector<std::string>{"1 词0", "2 词1"}));
    t->tableView()->scrollRowToVisible(5);
    settle();
    // The test depends on this being the same view object. With a newly made row, the checks below
    // would say nothing about colours left over from ranks 1 and 2.
    ASSERT_EQ(row(t, 5), first) << "row 0's view came back for row 5";
    EXPECT_EQ(first->index, 5);
    EXPECT_EQ(shown(first), (std::vector<std::string>{"11 词10", "12 词11"}));
    for (auto* item : first->posterViewArray()) EXPECT_EQ(lookOf(item), kPlainLook) << item->indexLabel()->stringValue();
    // An item's index counts from 0 through the whole list, here 5 * 2 + 0 = 10, and the rank
    // shown is one higher. The click uses this index to find the entry.
    EXPECT_EQ(first->posterViewArray()[0]->index, 10);
    EXPECT_EQ(first->posterViewArray()[1]->index, 11);

    // And back: ranks 1 and 2 take their colours again.
    t->tableView()->scrollRowToVisible(0);
    settle();
    ASSERT_EQ(row(t, 0), first);
    // Going back checks the other direction: the coloured look has to replace the fill, border and
    // text that the plain look has just set.
    EXPECT_EQ(lookOf(first->posterViewArray()[0]), colouredLook(242, 94, 6));
    EXPECT_EQ(lookOf(first->posterViewArray()[1]), colouredLook(242, 138, 5));
}

TEST_F(RankingKeywords, OnlyRiseExactlyShowsTheRisingArrow) {
    auto* t = table(keywordList(1));
    auto* item = row(t, 0)->posterViewArray()[0];
    const auto rise = Image::named("ic_ranking_rise").pixels();
    const auto down = Image::named("ic_ranking_down").pixels();
    // If both names gave the same picture, for example because neither could be found, every
    // comparison below would pass without proving anything.
    ASSERT_NE(rise, down);
    // The same item goes through all the cases in turn. Near misses follow "rise", so an arrow
    // left over from the case before is noticed. Case, surrounding spaces and extra letters all
    // count as a difference.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"rise", true}, {"Rise", false}, {"rises", false}, {"rise", true}, {"", false},
        {" rise", false}, {"rise", true}, {std::nullopt, false}, {"down", false},
    };
    for (const auto& [trend, rising] : cases) {
        item->setModel(*keyword(0, trend));
        EXPECT_EQ(item->trendImage()->image().pixels(), rising ? rise : down) << "trend " << trend.value_or("(absent)");
    }
}

TEST_F(RankingKeywords, EntryWithoutNameOrSearchIndexShowsEmptyTexts) {
    auto data = keywordList(2);
    (*data->list)[0]->name.reset();
    (*data->list)[1]->search_index.reset();
    // The members are cleared before the table is made, because table() reloads once and the rows
    // take their texts from the entries at that point.
    auto* t = table(data);
    auto* cell = row(t, 0);
    EXPECT_EQ(cell->posterViewArray()[0]->nameLabel()->stringValue(), "");
    EXPECT_EQ(cell->posterViewArray()[0]->searchLabel()->stringValue(), "1000");
    EXPECT_EQ(cell->posterViewArray()[1]->nameLabel()->stringValue(), "词1");
    EXPECT_EQ(cell->posterViewArray()[1]->searchLabel()->stringValue(), "");
    // An entry that lacks a text still keeps its place. Hiding is for a place that has no entry at
    // all.
    EXPECT_FALSE(cell->posterViewArray()[1]->isHidden());
}

TEST_F(RankingKeywords, ClickHandsTheWholeListsEntryToThePage) {
    // A height of 126 shows three of the five rows, so row 4 has to be scrolled into view. A click
    // there tells an index into the whole list from one counted among the visible rows.
    auto* t = table(keywordList(10), {0, 0, 864, 126});
    t->tableView()->scrollRowToVisible(4);
    settle();
    auto* cell = row(t, 4);
    ASSERT_EQ(shown(cell), (std::vector<std::string>{"9 词8", "10 词9"}));
    click(*cell->posterViewArray()[1]);
    ASSERT_EQ(page->searches.size(), 1u);
    const auto& [entity, from] = page->searches[0];
    EXPECT_EQ(from, corbelle::KXReportCommon::SearchFrom::RECOMMEND);
    ASSERT_TRUE(entity.has_value());
    // Row 4, second item is index 4 * 2 + 1 = 9, and the helper gives that entry "k9", "kc9" and,
    // as 9 is odd, a release date.
    EXPECT_EQ(entity->id, "k9");
    EXPECT_EQ(entity->code, "kc9");
    EXPECT_EQ(entity->rtype, "baidu_soft");
    EXPECT_EQ(entity->name, "词9");
    EXPECT_EQ(entity->release_date, "2021");
    EXPECT_EQ(entity->area, "cn");

    // A press on the rank box or the name is a press on the entry.
    click(windows.back()->window, centreOf(*cell->posterViewArray()[0]->indexLabel()));
    click(windows.back()->window, centreOf(*cell->posterViewArray()[0]->nameLabel()));
    ASSERT_EQ(page->searches.size(), 3u);
    // Search 0 came from the first click. The two presses on the left item added 1 and 2, both for
    // entry 8, which has no release date because 8 is even.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(page->searches[i].first->name, "词8");
        EXPECT_FALSE(page->searches[i].first->release_date.has_value()) << "absent in the entry, absent in the entity";
    }
    EXPECT_EQ(cell->posterViewArray()[0]->indexLabel()->stringValue(), "9") << "the box's text is not edited";
}

TEST_F(RankingKeywords, ClickWithoutPageIndexOrEntryDoesNothing) {
    auto* t = table(keywordList(3));
    auto* cell = row(t, 0);
    // An item that belongs to no row, passed straight to the click handler, so that its index can
    // be given values which the table itself would not produce for three entries.
    ZelRankingSoftItemView stray({0, 0, 390, 42});
    cell->posterViewClicked(&stray);  // no index
    stray.index = 7;
    cell->posterViewClicked(&stray);  // no entry at that index
    stray.index = -1;
    cell->posterViewClicked(&stray);
    cell->posterViewClicked(nullptr);
    // Has to be checked before the page is released in the next step, since the pointer is null
    // from then on.
    EXPECT_TRUE(page->searches.empty());
    page.reset();  // the page went away
    click(*cell->posterViewArray()[0]);
    // There is no page left to ask, so what this last part shows is that the click returns without
    // a crash.
    SUCCEED();
}

TEST_F(RankingKeywords, PointerOverAnEntryShowsTheBandAndTheHand) {
    // Two rows at the top, an empty strip under them.
    auto* t = table(keywordList(4), {0, 0, 864, 126});
    auto& window = windows.back()->window;
    auto* left = row(t, 0)->posterViewArray()[0];
    auto* right = row(t, 0)->posterViewArray()[1];
    auto* below = row(t, 1)->posterViewArray()[0];
    struct Step {
        platform::ui::Point at;
        const char* where;
        bool leftBand, rightBand, belowBand;
        platform::ui::Cursor cursor;
    };
    const auto gap = centreOf(*left);
    // The steps run in order from one pointer position to the next, so each one also checks that
    // the band of the entry just left has gone. The x of 432 is the middle of the gap between 390
    // and 474.
    const std::vector<Step> steps = {
        {centreOf(*left), "on the left entry", true, false, false, platform::ui::Cursor::PointingHand},
        {{432, gap.y}, "between the two", false, false, false, platform::ui::Cursor::Arrow},
        {centreOf(*right), "on the right entry", false, true, false, platform::ui::Cursor::PointingHand},
        {centreOf(*below), "on the entry below", false, false, true, platform::ui::Cursor::PointingHand},
        {{200, 20}, "under the rows", false, false, false, platform::ui::Cursor::Arrow},
    };
    for (const auto& s : steps) {
        moveTo(window, s.at);
        EXPECT_EQ(!left->backgroundView()->isHidden(), s.leftBand) << s.where;
        EXPECT_EQ(!right->backgroundView()->isHidden(), s.rightBand) << s.where;
        EXPECT_EQ(!below->backgroundView()->isHidden(), s.belowBand) << s.where;
        EXPECT_EQ(platform::ui::currentCursor(), s.cursor) << s.where;
    }
}

TEST_F(RankingKeywords, EachPlacingInAWindowKeepsOneTrackingRectangle) {
    // One row high: every scroll takes the row out of the window and puts it back.
    auto* t = table(keywordList(12), {0, 0, 864, 42});
    auto& window = windows.back()->window;
    ZelRankingSoftCellView* cell = row(t, 0);
    // Twelve entries make the rows 0 to 5, so all of these exist. The assertion in the loop makes
    // sure that it is one and the same cell that gets placed each time.
    for (long r : {3L, 1L, 5L, 2L}) {
        t->tableView()->scrollRowToVisible(r);
        settle();
        ASSERT_EQ(row(t, r), cell);
    }
    auto* item = cell->posterViewArray()[1];
    std::vector<std::shared_ptr<platform::ui::TrackingArea>> rects;
    // Only areas with this option are counted, so tracking areas of another kind on the item do
    // not disturb the result. One rectangle left behind per placing would make the count grow with
    // each scroll.
    for (const auto& area : item->trackingAreas())
        if (area->options() & platform::ui::TrackingActiveAlways) rects.push_back(area);
    ASSERT_EQ(rects.size(), 1u) << "the rectangles of earlier placings are gone";
    EXPECT_EQ(rects[0]->rect(), item->bounds());
    EXPECT_EQ(rects[0]->owner(), item);
    EXPECT_EQ(rects[0]->userData(), nullptr);
    EXPECT_FALSE(rects[0]->options() & platform::ui::TrackingAssumeInside);
    // The item still answers the pointer.
    moveTo(window, centreOf(*item));
    EXPECT_FALSE(item->backgroundView()->isHidden());
    // The middle of the gap between the two items at half the row's height, so the pointer leaves
    // the item without entering the other one.
    moveTo(window, {432, 21});
    EXPECT_TRUE(item->backgroundView()->isHidden());
}

TEST_F(RankingKeywords, RankBoxesAreDrawnInTheirColours) {
    auto* t = table(keywordList(4), {0, 0, 864, 84});
    auto& window = windows.back()->window;
    // A single picture, taken after the table has settled, serves all the cases. The height of 84
    // shows both rows, so each box that is tested is in it.
    const QImage shot = AppFixture::shot(window);
    struct Case {
        long row;
        std::size_t item;
        QColor fill;
        QColor border;
        bool whiteNumber;
    };
    // Ranks 1, 3 and 4: two coloured boxes and the first plain one, whose border differs from its
    // fill and so can be told apart in the picture.
    const std::vector<Case> cases = {
        {0, 0, QColor(242, 94, 6), QColor(242, 94, 6), true},
        {1, 0, QColor(253, 193, 0), QColor(253, 193, 0), true},
        {1, 1, QColor(255, 255, 255), QColor(233, 233, 233), false},
    };
    for (const auto& c : cases) {
        auto* box = row(t, c.row)->posterViewArray()[c.item]->indexLabel();
        const std::string what = "rank " + box->stringValue();
        // Inside the border, away from the centred number.
        EXPECT_TRUE(near(pixelIn(window, shot, box, 3, 3), c.fill, 6)) << what;
        EXPECT_TRUE(near(pixelIn(window, shot, box, 20, 18), c.fill, 6)) << what;
        // The middle of the left edge. The border is only 1 wide and the corners are rounded by 2,
        // so a point nearer to a corner could miss it.
        EXPECT_TRUE(near(pixelIn(window, shot, box, 0, 11), c.border, 6)) << what << " border";
        // The number in the box's middle: white strokes on a coloured box (no colour
        // there has green and blue that high), grey ones on a plain box.
        bool white = false, grey = false;
        // The middle 12 by 14 pixels of the 24 by 22 box, clear of the border on all sides.
        for (int y = 4; y < 18; ++y)
            for (int x = 6; x < 18; ++x) {
                const QColor p = pixelIn(window, shot, box, x, y);
                white = white || (p.red() > 225 && p.green() > 225 && p.blue() > 225);
                // The wide tolerance of 40 allows for the softened edges of thin strokes, where
                // the grey is mixed with the fill.
                grey = grey || near(p, QColor(102, 102, 102), 40);
            }
        // White is asked for only on coloured boxes. A plain box has a white fill, so finding
        // white there would say nothing about its number.
        if (c.whiteNumber) EXPECT_TRUE(white) << what << ": a white number";
        EXPECT_EQ(grey, !c.whiteNumber) << what << ": a grey number";
    }
}

// A "text" block's reply: entries with a search index and a trend.
std::string keywordContentsBody(int n) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (int i = 0; i < n; ++i) {
        Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
        o->set("id", "s" + std::to_string(i));
        o->set("code", "sc" + std::to_string(i));
        // Entry 2 gets an rtype that the view does not keep, so every longer list has a gap near
        // its start and shows whether ranks are counted before or after the dropping.
        o->set("rtype", i == 2 ? "other" : "baidu_soft");
        o->set("name", "软件" + std::to_string(i));
        o->set("search_index", std::to_string(9000 - 7 * i));
        o->set("trend", i % 2 ? "down" : "rise");
        list->add(o);
    }
    Poco::JSON::Object top;
    top.set("contents", list);
    return corbelle::printJson(corbelle::Json(top));
}

// Stands in for what the page would set up: the block's item, the page itself and the visibility,
// since the view starts out hidden. The block id has to be there before requestData(), which sends
// it.
ZelRankingSoftwareView* softwareView(std::shared_ptr<RecordingPage> page, const std::string& blockId,
                                     platform::ui::Rect frame) {
    auto* view = new ZelRankingSoftwareView(frame, AppDelegate::standardRankingServices());
    view->itemData = std::make_shared<rankingNaviListItem>();
    view->itemData->block_id = blockId;
    view->itemData->template_ = "text";
    view->setController(page);
    view->setHidden(false);
    return view;
}

TEST_F(RankingKeywords, TextBlockFromTheServiceToAClick) {
    // Seven entries are served and one is dropped, so the table gets six on three rows.
    standIn->script(kKeywordContents, {{keywordContentsBody(7)}});
    auto* view = softwareView(page, "9", {0, 0, 1008, 300});
    host(view);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));
    settle();
    auto* t = view->tableview();
    EXPECT_EQ(t->contentData, view->contentData) << "the same list, not a copy";
    ASSERT_EQ(t->tableView()->numberOfRows(), 3) << "six kept entries";
    // Row 1 holds places 2 and 3 of the kept list 0, 1, 3, 4, 5, 6. Ranks follow the kept places,
    // so 软件3 has rank 3 and there is no hole where entry 2 was.
    EXPECT_EQ(shown(row(t, 1)), (std::vector<std::string>{"3 软件3", "4 软件4"}));
    auto* third = row(t, 1)->posterViewArray()[0];
    // Entry 3 was sent with 9000 - 7 * 3 = 8979, and its trend is "down" because 3 is odd.
    EXPECT_EQ(third->searchLabel()->stringValue(), "8979");
    EXPECT_EQ(third->trendImage()->image().pixels(), Image::named("ic_ranking_down").pixels());
    EXPECT_EQ(lookOf(third), colouredLook(253, 193, 0));
    // Row 2, second item is place 5 of the kept list, which is entry 6. An index taken from the
    // list as served would give s5.
    click(*row(t, 2)->posterViewArray()[1]);
    ASSERT_EQ(page->searches.size(), 1u);
    EXPECT_EQ(page->searches[0].first->id, "s6");
    EXPECT_EQ(page->searches[0].first->name, "软件6");
    EXPECT_EQ(page->searches[0].second, corbelle::KXReportCommon::SearchFrom::RECOMMEND);
}

TEST_F(RankingKeywords, KeywordRowHoveredGolden) {
    // Nine entries give five rows, the last with a single entry, and 5 * 42 = 210 fits in the
    // table's 260 - 26 = 234. Entry 4 gets a name too long for its label of 200, so the picture
    // also shows how that is drawn.
    auto data = keywordList(9);
    (*data->list)[4]->name = "一个很长很长的关键词名字会被截断吗";
    auto* view = softwareView(page, "1", {0, 0, 1008, 260});
    // The list is set directly and shown with reloadData(), so the picture does not depend on a
    // request.
    view->contentData = data;
    auto& window = host(view);
    view->reloadData();
    settle();
    // The pointer moves only after the rows exist, because its target is looked up in row 1. The
    // second item there is the entry with rank 4, so the band is seen beside a plain rank box.
    moveTo(window, centreOf(*row(view->tableview(), 1)->posterViewArray()[1]));
    // The golden is compared as an image, and other fonts would change the shapes of the texts.
    // This check names that cause when the comparison below fails.
    EXPECT_TRUE(support::pinnedFontsInstalled());
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/ranking/golden/keyword_rows_hovered.png"));
}

} // namespace
} // namespace brivano_test
