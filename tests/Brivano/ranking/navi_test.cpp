// The navigation bar against the search stand-in serving "/v2/btsync/blocks": the
// request, the buttons and their colours, the delegate calls, the guards, failures,
// and the two-row bar's golden.
#include "RankingFixture.hpp"

namespace brivano_test {
namespace {

using corbelle::test::ScriptedReply;
using platform::ui::Color;

class RankingNavi : public RankingFixture {
protected:
    // The delegate is set before the bar is handed out, so it is in place before a test can call
    // requestData. The height does not affect the wrapping width; the golden test passes 40 to
    // make room for two rows of 20.
    ZelRankingNaviView* makeBar(double height = 20) {
        auto* bar = new ZelRankingNaviView({0, 0, 906, height}, rankingServices);
        bar->delegateDelegate = page;
        host(bar);
        return bar;
    }
    // Only meaningful after requestData has raised the flag: on an idle bar `requesting` is
    // already false and this returns at once.
    bool replied(ZelRankingNaviView* bar) {
        return waitFor([bar] { return !bar->requesting(); });
    }
};

// The colour of the first character stands for the whole title. A title with no colour at position
// 0, such as an empty one, is reported as black.
std::vector<Color> titleColors(const ZelRankingNaviView& bar) {
    std::vector<Color> out;
    for (auto* b : bar.naviBtns()) out.push_back(b->attributedTitle().colorAt(0).value_or(Color::black()));
    return out;
}

TEST_F(RankingNavi, BuildsKeptBlocksChoosesTheFirst) {
    standIn->script(kBlocks, {{blocksBody({{"热门电影", "poster"}, {"热门软件", "text"}, {"视频", "video"}})}});
    auto* bar = makeBar();
    bar->requestData();
    // The flag is up as soon as requestData returns, before any reply is handled. The check after
    // the last call in this test relies on that: a flag still down there means no request was
    // started.
    EXPECT_TRUE(bar->requesting());
    ASSERT_TRUE(waitFor([&] { return !bar->naviBtns().empty(); }));

    const auto requests = requestsTo(kBlocks);
    ASSERT_EQ(requests.size(), 1u);
    // The query is compared as an ordered list of pairs, so a change in parameter order fails here
    // as well as a change in value.
    EXPECT_EQ(requests[0].query, (std::vector<std::pair<std::string, std::string>>{{"cl", "mac_lumex"}, {"nav_id", "1"}}));
    EXPECT_FALSE(bar->requesting());

    ASSERT_EQ(bar->naviBtns().size(), 2u);
    EXPECT_EQ(bar->naviBtns()[0]->title(), "热门电影");
    EXPECT_EQ(bar->naviBtns()[1]->title(), "热门软件");
    EXPECT_EQ(titleColors(*bar), (std::vector<Color>{ZelRankingNaviView::chosenTitleColor(),
                                                     ZelRankingNaviView::normalTitleColor()}));
    EXPECT_EQ(page->lines, std::vector<long>{1});
    EXPECT_EQ(page->chosen, std::vector<long>{0}) << "the first block is chosen after the rows are told";
    EXPECT_EQ(bar->lines(), 1);
    // Fitted buttons side by side with one separator between them.
    const auto first = bar->naviBtns()[0]->frame();
    const auto second = bar->naviBtns()[1]->frame();
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(second.x, first.width + 41);
    std::vector<platform::ui::View*> separators;
    // The bar's subviews include its buttons too, so the separators are picked out by type.
    for (auto* v : bar->subviews())
        if (dynamic_cast<ZelRankingNaviSeparatorView*>(v)) separators.push_back(v);
    ASSERT_EQ(separators.size(), 1u);
    EXPECT_EQ(separators[0]->frame().x, first.width);
    EXPECT_EQ(separators[0]->frame().width, 41);
    ASSERT_EQ(separators[0]->subviews().size(), 1u);
    const auto line = separators[0]->subviews().front()->frame();
    // The line is centred across the separator: 20 to its left, 1 for itself and 20 to its right
    // make the 41.
    EXPECT_EQ(line.x, 20);
    EXPECT_EQ(line.y, 1);
    EXPECT_EQ(line.width, 1);
    EXPECT_EQ(line.height, 13);

    // Blocks held: no more requests.
    bar->requestData();
    EXPECT_FALSE(bar->requesting());
}

TEST_F(RankingNavi, ClickRecoloursAndRepeats) {
    standIn->script(kBlocks, {{blocksBody({{"一", "poster"}, {"二", "text"}, {"三", "poster"}})}});
    auto* bar = makeBar();
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 3; }));
    // Building the bar has already recorded the choice of block 0; clearing it leaves only what
    // the clicks add.
    page->chosen.clear();

    click(*bar->naviBtns()[2]);
    EXPECT_EQ(titleColors(*bar),
              (std::vector<Color>{ZelRankingNaviView::normalTitleColor(), ZelRankingNaviView::normalTitleColor(),
                                  ZelRankingNaviView::chosenTitleColor()}));
    EXPECT_EQ(page->chosen, std::vector<long>{2});
    // A choice changes the attributed title alone. Even the chosen button keeps the normal colour
    // as its `normalColor`.
    for (auto* b : bar->naviBtns()) EXPECT_EQ(b->normalColor(), ZelRankingNaviView::normalTitleColor());
    click(*bar->naviBtns()[2]);
    EXPECT_EQ(page->chosen, (std::vector<long>{2, 2})) << "choosing the chosen block repeats the call";
    // The tracking area keeps the button's first rectangle.
    for (auto* b : bar->naviBtns()) {
        ASSERT_EQ(b->trackingAreas().size(), 1u);
        EXPECT_EQ(b->trackingAreas()[0]->rect().width, 100);
        EXPECT_EQ(b->trackingAreas()[0]->rect().height, 20);
    }
}

TEST_F(RankingNavi, RequestWhileOneRunsSendsNothing) {
    // The 300 ms delay keeps the first request open while the second call is made. One request,
    // one row count and one choice show that the second call neither sent nor queued anything.
    standIn->script(kBlocks, {{blocksBody({{"一", "poster"}}), 200, 300}});
    auto* bar = makeBar();
    bar->requestData();
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 1; }));
    EXPECT_EQ(requestsTo(kBlocks).size(), 1u);
    EXPECT_EQ(page->lines, std::vector<long>{1});
    EXPECT_EQ(page->chosen, std::vector<long>{0});
}

TEST_F(RankingNavi, RepliesWithoutBlocksLeaveTheBarAndAskAgain) {
    // Each reply in turn: none of them keeps anything; every one clears `requesting`
    // and the next call asks again.
    const std::vector<ScriptedReply> replies = {
        {"not json"},          {R"({"blocks":[]})"}, {R"({"blocks":"poster"})"},
        {R"({"other":[]})"},   {"", 500},            {blocksBody({{"一", "poster"}})},
    };
    // Replies are served in order, one per request. The last one is good and the loop stops short
    // of it, so five failing rounds run before the bar is finally built.
    standIn->script(kBlocks, replies);
    auto* bar = makeBar();
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
        SCOPED_TRACE(replies[i].body);
        bar->requestData();
        ASSERT_TRUE(bar->requesting());
        ASSERT_TRUE(replied(bar));
        // The flag has dropped by now; settling gives anything still pending the chance to run
        // before the checks that nothing was built or told.
        settle();
        // `data` stays unset even for an empty "blocks" array. That differs from a reply whose
        // blocks were all filtered out, which does set it, as the next test shows.
        EXPECT_FALSE(bar->data);
        EXPECT_TRUE(bar->naviBtns().empty());
        EXPECT_TRUE(page->lines.empty());
        EXPECT_EQ(requestsTo(kBlocks).size(), i + 1);
    }
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 1; }));
    EXPECT_EQ(page->chosen, std::vector<long>{0});
}

TEST_F(RankingNavi, AllDroppedStillTellsOneRowAndChoosesNothing) {
    // The first reply has blocks but no kept template: "video" is not one, and "Poster" fails on
    // its capital. The bar then holds an empty list and tells one row, matching the layout's
    // result for no widths, and has no block to choose.
    standIn->script(kBlocks, {{blocksBody({{"x", "video"}, {"y", "Poster"}})}, {blocksBody({{"z", "text"}})}});
    auto* bar = makeBar();
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return !page->lines.empty(); }));
    ASSERT_TRUE(bar->data && bar->data->list);
    EXPECT_TRUE(bar->data->list->empty());
    EXPECT_TRUE(bar->naviBtns().empty());
    EXPECT_EQ(page->lines, std::vector<long>{1});
    EXPECT_TRUE(page->chosen.empty());
    // An empty list does not stop the next request.
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 1; }));
    // The second 1 comes from the second reply, so the row count is told on every build, even when
    // it has not changed.
    EXPECT_EQ(page->lines, (std::vector<long>{1, 1}));
    EXPECT_EQ(page->chosen, std::vector<long>{0});
}

TEST_F(RankingNavi, BlockWithoutNameHasAnEmptyTitle) {
    standIn->script(kBlocks, {{R"({"blocks":[{"template":"text"},{"name":"二","template":"poster"}]})"}});
    auto* bar = makeBar();
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 2; }));
    // The missing name becomes an empty title on the button only; the block still gets its button,
    // keeps its place and is chosen as the first.
    EXPECT_EQ(bar->naviBtns()[0]->title(), "");
    EXPECT_EQ(page->chosen, std::vector<long>{0});
}

TEST_F(RankingNavi, GoneDelegateStillBuildsAndColours) {
    standIn->script(kBlocks, {{blocksBody({{"一", "poster"}, {"二", "text"}})}});
    auto* bar = makeBar();
    // The test lets go of the page before the request, so the reply is handled after that. Buttons
    // and colours must not depend on the delegate calls.
    page.reset();
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 2; }));
    EXPECT_EQ(titleColors(*bar).front(), ZelRankingNaviView::chosenTitleColor());
}

TEST_F(RankingNavi, BarGoneBeforeItsReplyGetsNothing) {
    // The first reply waits a second; the bar goes meanwhile. A second bar's reply comes
    // half a second after it, so the gone bar's reply has come by then.
    standIn->script(kBlocks, {{blocksBody({{"一", "poster"}}), 200, 1000}, {blocksBody({{"二", "text"}}), 200, 1500}});
    // Built by hand instead of through makeBar, because this test deletes the bar itself and so
    // must not host it.
    auto* gone = new ZelRankingNaviView({0, 0, 906, 20}, rankingServices);
    gone->delegateDelegate = page;
    gone->requestData();
    // The first request must have arrived before the second bar asks. Replies are handed out in
    // order of arrival, and otherwise the delays of 1000 and 1500 ms could go to the wrong bars.
    ASSERT_TRUE(waitFor([&] { return requestsTo(kBlocks).size() == 1; }));
    delete gone;
    auto* bar = makeBar();
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return bar->naviBtns().size() == 1; }));
    EXPECT_EQ(page->lines, std::vector<long>{1}) << "only the living bar told the page";
}

TEST_F(RankingNavi, TwoRowBarGolden) {
    standIn->script(kBlocks, {{blocksBody({{"热门电影排行榜", "poster"},
                                            {"最新电视剧排行榜", "poster"},
                                            {"热门综艺节目排行", "poster"},
                                            {"动漫排行榜", "poster"},
                                            {"热门软件下载排行榜", "text"},
                                            {"纪录片", "poster"},
                                            {"游戏排行", "text"}})}});
    auto* bar = makeBar(40);
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return !bar->naviBtns().empty(); }));
    // Asserted before the image is compared, so that titles fitting a different number of rows
    // show up as a layout failure and not merely as a picture mismatch.
    ASSERT_EQ(bar->lines(), 2) << "the titles are chosen to fill two rows";
    settle();
    // The first blocks sit in the top row.
    EXPECT_EQ(bar->naviBtns().front()->frame().y, 20);
    EXPECT_EQ(bar->naviBtns().back()->frame().y, 0);
    // Button widths are fitted to their titles, so other fonts would move the wrap and change the
    // picture. This expectation names that cause when the golden fails.
    EXPECT_TRUE(support::pinnedFontsInstalled());
    EXPECT_TRUE(matchesGolden(windows.back()->window, "tests/Brivano/ranking/golden/navi_two_rows.png"));
}

} // namespace
} // namespace brivano_test
