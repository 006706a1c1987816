// The content views against the search stand-in serving "/v2/btsync/contents": the
// request, the 1800-second rule on the virtual wall clock, failures, empty replies, a
// view gone before its reply, and the two layouts.
#include "RankingFixture.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano_test {
namespace {

using corbelle::test::ScriptedReply;
using Query = std::vector<std::pair<std::string, std::string>>;

// Names run from the prefix plus 0 upwards, so entries(2, "a") gives a0 and a1. The poster is
// empty and the other members keep the EntrySpec defaults, so each entry has the rtype
// "douban_media", which the views keep.
std::vector<EntrySpec> entries(int n, const std::string& prefix = "e") {
    std::vector<EntrySpec> out;
    for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), ""});
    return out;
}

long rows(ZelRankingMediaContentView* view) { return view->tableview()->tableView()->numberOfRows(); }

class RankingContent : public RankingFixture {
protected:
    // True means the request has ended, not that it brought entries: the flag also clears after a
    // failed reply. It is true at once when no request was begun, so a test that relies on one
    // checks requesting() first.
    bool stored(ZelRankingContentBaseView* view) {
        return waitFor([view] { return !view->requesting(); });
    }
    // The count() check comes before at() because a request may carry no block_id at all, as in
    // BlockWithoutIdAsksWithClientOnly. Such requests are left out of the count.
    std::size_t requestsFor(const std::string& blockId) const {
        std::size_t n = 0;
        for (const auto& r : requestsTo(kContents))
            if (r.members().count("block_id") && r.members().at("block_id") == blockId) ++n;
        return n;
    }
    // Moves the virtual clock to exactly `seconds` after the view's entries were stored.
    void advanceTo(ZelRankingContentBaseView* view, long seconds) {
        const double now = wallSeconds();
        // The clock can only be moved forward here, so the target must not have passed already. A
        // failed ASSERT returns from this helper alone and the calling test goes on.
        ASSERT_LE(now - view->requestTime(), double(seconds));
        // Advances by what is left, not by the whole span: entries stored at 1000 with the clock
        // now at 1010 need 1790 more seconds to reach an age of 1800.
        advance(std::chrono::duration_cast<platform::Clock::duration>(
            std::chrono::duration<double>(view->requestTime() + double(seconds) - now)));
    }
};

TEST_F(RankingContent, RequestCarriesTheBlockAndStoresKeptEntries) {
    auto list = entries(13);
    // An entry of rtype "media" is dropped, which leaves 12 of the 13. The table sets six entries
    // on a row, so the 12 fill two rows, while 13 would need a third.
    list[4].rtype = "media";
    standIn->script(kContents, {{contentsBody(list)}});
    auto* view = mediaView("12");
    host(view);
    view->requestData();
    ASSERT_TRUE(view->requesting());
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));
    const auto requests = requestsTo(kContents);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, (Query{{"cl", "mac_lumex"}, {"block_id", "12"}}));
    EXPECT_FALSE(view->requesting());
    ASSERT_EQ(view->contentData->list->size(), 12u);
    // The exact comparison of doubles holds only while the virtual clock has not moved since the
    // reply was stored, so nothing may advance it before this line.
    EXPECT_EQ(view->requestTime(), wallSeconds()) << "stamped when stored, on the virtual wall clock";
    EXPECT_EQ(rows(view), 2);
    EXPECT_EQ(view->tableview()->contentData, view->contentData) << "the table holds the same list";
    EXPECT_EQ(view->tableview()->controller.lock(), page);
}

TEST_F(RankingContent, BlockWithoutIdAsksWithClientOnly) {
    standIn->script(kContents, {{contentsBody(entries(1))}});
    // There are two ways to have no id: a view with no itemData at all, and one whose item has an
    // empty block_id. Both must leave the parameter out.
    for (bool withItem : {false, true}) {
        auto* view =
            withItem ? mediaView(std::nullopt) : new ZelRankingMediaContentView({0, 0, 957, 500}, rankingServices);
        host(view);
        view->requestData();
        ASSERT_TRUE(stored(view));
    }
    const auto requests = requestsTo(kContents);
    ASSERT_EQ(requests.size(), 2u);
    // The whole query list is compared, so a block_id sent with an empty value would fail here
    // too.
    for (const auto& r : requests) EXPECT_EQ(r.query, (Query{{"cl", "mac_lumex"}}));
}

TEST_F(RankingContent, EntriesAreFreshForExactly1800Seconds) {
    standIn->script(kContents, {{contentsBody(entries(3))}, {contentsBody(entries(4))}});
    auto* view = mediaView("7");
    host(view);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));

    advanceTo(view, 1800);
    view->requestData();
    EXPECT_FALSE(view->requesting()) << "at exactly 1800 s the entries are still fresh";
    // One more second brings the age to 1801. Together with the check before it, this pins the
    // limit as inclusive: 1800 is fresh, 1801 is not.
    advance(std::chrono::seconds(1));
    const double before = view->requestTime();
    view->requestData();
    EXPECT_TRUE(view->requesting()) << "1801 s after the reply was stored";
    view->requestData();  // while it runs: nothing more
    // The old list stays in place while the request runs, so waiting for a non-null contentData
    // would return at once. The size going from 3 to 4 is what shows the new reply.
    ASSERT_TRUE(waitFor([&] { return view->contentData->list->size() == 4; }));
    // One request for the first load and one for the refresh. The repeated call made while the
    // refresh was running must not appear as a third.
    EXPECT_EQ(requestsFor("7"), 2u);
    EXPECT_GT(view->requestTime(), before);
    EXPECT_EQ(rows(view), 1);
}

// Each view keeps its own entries and time. A is asked again 20 minutes after its reply, 1200 of
// the 1800 seconds, and B's request in between does not touch that.
TEST_F(RankingContent, SwitchingBlocksWithinHalfAnHourAsksOncePerBlock) {
    standIn->script(kContents, {{contentsBody(entries(2, "a"))}, {contentsBody(entries(3, "b"))}});
    auto* a = mediaView("A");
    auto* b = mediaView("B");
    host(a);
    host(b);
    a->requestData();
    ASSERT_TRUE(waitFor([&] { return a->contentData != nullptr; }));
    advance(std::chrono::minutes(10));
    b->requestData();
    ASSERT_TRUE(waitFor([&] { return b->contentData != nullptr; }));
    advance(std::chrono::minutes(10));
    a->requestData();
    EXPECT_FALSE(a->requesting());
    EXPECT_EQ(requestsFor("A"), 1u);
    EXPECT_EQ(requestsFor("B"), 1u);
}

TEST_F(RankingContent, FailureKeepsEntriesAndTheirTime) {
    // Three kinds of failure: an error status with a body that is not JSON, a list with nothing in
    // it, and a "contents" that is an object instead of an array.
    const std::vector<ScriptedReply> failures = {{"<html>busy</html>", 503}, {R"({"contents":[]})"}, {R"({"contents":{}})"}};
    std::vector<ScriptedReply> script = {{contentsBody(entries(8))}};
    script.insert(script.end(), failures.begin(), failures.end());
    standIn->script(kContents, script);
    auto* view = mediaView("9");
    host(view);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));
    // Holding the pointer lets the loop check that the very same list object is kept, not one with
    // equal entries.
    const auto kept = view->contentData;
    const double stamp = view->requestTime();
    // One move of the clock serves all the failures. A failed reply leaves the time stamp alone,
    // so the entries are still too old on each turn of the loop.
    advanceTo(view, 1801);
    for (const auto& f : failures) {
        SCOPED_TRACE(f.body);
        view->requestData();
        ASSERT_TRUE(view->requesting()) << "held entries older than 1800 s are asked for again";
        ASSERT_TRUE(stored(view));
        settle();
        EXPECT_EQ(view->contentData, kept);
        EXPECT_EQ(view->requestTime(), stamp);
        EXPECT_EQ(rows(view), 2);
    }
    EXPECT_EQ(requestsFor("9"), 1u + failures.size());
}

// A reply whose entries are all dropped differs from one with an empty "contents" array: it is
// stored and replaces the seven old entries, whereas the empty array counts as a failure and keeps
// them.
TEST_F(RankingContent, AllDroppedShowsAnEmptyTableAndAsksAgain) {
    auto dropped = entries(5);
    for (auto& e : dropped) e.rtype = "media";
    standIn->script(kContents, {{contentsBody(entries(7))}, {contentsBody(dropped)}, {contentsBody(entries(1))}});
    auto* view = mediaView("3");
    host(view);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));
    EXPECT_EQ(rows(view), 2);
    advanceTo(view, 1801);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData->list->empty(); }));
    EXPECT_EQ(rows(view), 0);
    // The clock has not moved since the empty list was stored, so age cannot be the reason for
    // this request. The emptiness alone is.
    view->requestData();
    EXPECT_TRUE(view->requesting()) << "an empty list never stops the request";
    ASSERT_TRUE(waitFor([&] { return view->contentData->list->size() == 1; }));
}

TEST_F(RankingContent, ViewGoneBeforeItsReplyGetsNothing) {
    standIn->script(kContents, {{contentsBody(entries(6))}, {contentsBody(entries(2)), 200, 400}});
    auto* gone = mediaView("G");
    gone->requestData();
    ASSERT_TRUE(waitFor([&] { return requestsFor("G") == 1; }));
    delete gone;
    auto* view = mediaView("L");
    host(view);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));
    // Two entries are the second scripted reply. Six would mean that the reply meant for the
    // deleted view had ended up here.
    EXPECT_EQ(view->contentData->list->size(), 2u);
}

TEST_F(RankingContent, Layouts) {
    auto* software = new ZelRankingSoftwareView({0, 0, 1008, 500}, rankingServices);
    EXPECT_TRUE(software->isHidden()) << "hidden until its block is chosen";
    std::vector<std::pair<std::string, platform::ui::Rect>> labels;
    std::vector<platform::ui::Rect> dividers;
    // Sorts the subviews by type: labels are the column headers, and whatever is neither a label
    // nor the table is taken as a divider. A new kind of subview would be counted as a divider and
    // fail the size check below.
    for (auto* v : software->subviews()) {
        if (auto* label = dynamic_cast<ZelLabel*>(v)) {
            labels.emplace_back(label->stringValue(), label->frame());
            EXPECT_EQ(label->font(), platform::ui::Font::system(12));
            EXPECT_EQ(label->textColor(), rgbColor(153, 153, 153));
        } else if (v != software->tableview()) {
            dividers.push_back(v->frame());
            EXPECT_EQ(v->layerStyle().backgroundColor, rgbColor(238, 241, 247));
        }
    }
    ASSERT_EQ(labels.size(), 4u);
    // Listed in subview order, both keyword headers first. The right half repeats the left one 474
    // further on: 98 becomes 572 and 364 becomes 838, as the dividers go from 54 to 528.
    const std::pair<const char*, double> expected[] = {{"关键词", 98}, {"关键词", 572}, {"搜索指数", 364}, {"搜索指数", 838}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(labels[i].first, expected[i].first);
        EXPECT_EQ(labels[i].second.x, expected[i].second);
        EXPECT_EQ(labels[i].second.y, 484);
        EXPECT_EQ(labels[i].second.width, 60);
        EXPECT_EQ(labels[i].second.height, 16);
    }
    ASSERT_EQ(dividers.size(), 2u);
    EXPECT_EQ(dividers[0].x, 54);
    EXPECT_EQ(dividers[1].x, 528);
    for (const auto& d : dividers) {
        EXPECT_EQ(d.y, 475);
        EXPECT_EQ(d.width, 384);
        EXPECT_EQ(d.height, 1);
    }
    const auto table = software->tableview()->frame();
    EXPECT_EQ(table.x, 48);
    EXPECT_EQ(table.y, 0);
    EXPECT_EQ(table.width, 960);
    // The table leaves 26 of the view's height to the header strip: 500 gives 474, and 600 gives
    // 574 after the resize below.
    EXPECT_EQ(table.height, 474);
    // Taller: the headers keep their place under the top edge, the table grows.
    software->setFrame({0, 0, 1008, 600});
    EXPECT_EQ(labels.size(), 4u);
    EXPECT_EQ(software->tableview()->frame().height, 574);
    for (auto* v : software->subviews())
        if (auto* label = dynamic_cast<ZelLabel*>(v)) EXPECT_EQ(label->frame().y, 584);
    // Neither view in this test is put in a window, so the test deletes both itself.
    delete software;

    auto* media = new ZelRankingMediaContentView({51, 0, 957, 500}, rankingServices);
    const auto mediaTable = media->tableview()->frame();
    // The view sits at x 51 in its parent, but the table's frame is in the view's own coordinates
    // and starts at 0.
    EXPECT_EQ(mediaTable.x, 0);
    EXPECT_EQ(mediaTable.y, 0);
    EXPECT_EQ(mediaTable.width, 957);
    EXPECT_EQ(mediaTable.height, 500);
    EXPECT_TRUE(media->isHidden());
    delete media;
}

} // namespace
} // namespace brivano_test
