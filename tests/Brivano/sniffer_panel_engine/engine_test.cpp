// The sniffer panel on the result page with the real browser view (Qt WebEngine): a
// Python engine on 127.0.0.1 whose result pages search by themselves and link to a page
// on 127.0.0.2, the search stand-in answering the panel's lookups and sniffs as each
// case scripts them, and the statistics recorder of the page. Each case runs in a
// process of its own (the shared reporter keeps the recorder of its first case), with
// its own browser. As root (CI) the fixture turns Chromium's sandbox off, which refuses
// to run as root otherwise; any other user keeps it.
#include "PanelFixture.hpp"
#include "BrowserPageFixture.hpp"

#include "Brivano/classes/UI/Search/Views/ZelSnifferButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferLoadingView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferTopBar.hpp"

#include "support/RequestRecorder.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using brivano::testing::kMediaPath;
using brivano::testing::kSnifferPath;

class SnifferPanelEngine : public BrowserPageFixture {
protected:
    static void SetUpTestSuite() { startPages("result_page_engine_standin.py"); }

    ZelSnifferViewController& panel() { return *page->snifferViewController(); }
    std::string barText() { return panel().topView()->leftTitle()->stringValue(); }
    std::string loadingText() { return panel().loadingView()->centerTitle()->stringValue(); }
    std::string shownContent() {
        std::string out;
        auto add = [&](ui::View* v, const char* name) {
            if (v->isHidden()) return;
            if (!out.empty()) out += "+";
            out += name;
        };
        add(panel().loadingView(), "loading");
        add(panel().resultView(), "media");
        add(panel().snifferWebView(), "page");
        add(panel().appResultView(), "software");
        return out;
    }
    ::testing::AssertionResult searching() {
        if (shownContent() != "loading") return ::testing::AssertionFailure() << "shown: " << shownContent();
        if (loadingText() != brivano::testing::kSearchingText)
            return ::testing::AssertionFailure() << "loading view: " << loadingText();
        if (barText() != brivano::testing::kSearchingText) return ::testing::AssertionFailure() << "bar: " << barText();
        return ::testing::AssertionSuccess();
    }
    // The sniff button's icon run: running (under its key, isLoading) or at rest.
    ::testing::AssertionResult buttonRuns(bool runs) {
        ZelSnifferButton* b = page->snifferButton();
        const bool animated = b->leftImgView()->animationForKey(ZelSnifferButton::kAnimationKey) != nullptr;
        if (b->isLoading == runs && animated == runs) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "isLoading " << b->isLoading << ", animation " << animated;
    }
    // The stand-in's requests of `path` since the case began.
    std::vector<corbelle::test::RecordedRequest> requestsOf(const std::string& path) {
        std::vector<corbelle::test::RecordedRequest> out;
        const auto all = standIn().records();
        for (std::size_t i = seen; i < all.size(); ++i)
            if (all[i].path == path) out.push_back(all[i]);
        return out;
    }
    // The search reports the statistics recorder received, as request targets.
    std::vector<std::string> searchReports() {
        std::vector<std::string> out;
        for (const auto& r : statisticsRecorder->requests()) {
            const std::string target = support::requestTarget(r);
            if (target.rfind("/Tiko/search?", 0) == 0) out.push_back(target);
        }
        return out;
    }
    void advanceSeconds(double s) {
        advance(std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(s)));
    }
};

// A media suggestion searched on the engine: the panel searches at once, asks for the
// media sources two seconds later, shows the two sites found, stops the sniff button
// and reports the search with the count 2. The engine's own pages are never sniffed.
TEST_F(SnifferPanelEngine, AMediaSuggestionFindsItsSitesOnTheEnginesPage) {
    standIn().script(kMediaPath, {{brivano::testing::mediaBody({"站点一", "站点二"})}});
    auto suggestion = mindEntry("流浪地球");
    suggestion.code = "m42";
    Page& p = open(suggestion, SearchFrom::INPUT, "流浪");
    EXPECT_TRUE(searching());
    // The page searches "inner" in its form by itself once it has loaded.
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    EXPECT_TRUE(searching());

    advanceSeconds(1.9);
    settle();
    EXPECT_TRUE(requestsOf(kMediaPath).empty());
    EXPECT_TRUE(searching());
    EXPECT_TRUE(buttonRuns(true));
    advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return !requestsOf(kMediaPath).empty(); }));
    const auto asked = requestsOf(kMediaPath);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].members()["id"], "m42");
    EXPECT_EQ(asked[0].members()["name"], "流浪地球");

    ASSERT_TRUE(waitFor([&] { return shownContent() == "media"; })) << shownContent();
    EXPECT_EQ(barText(), "共搜索到2个相关结果");
    EXPECT_TRUE(buttonRuns(false));
    ASSERT_TRUE(panel().resultView()->dataSoureArray());
    EXPECT_EQ(panel().resultView()->tableView()->numberOfRows(), 2);
    ASSERT_TRUE(waitFor([&] { return !searchReports().empty(); }));
    const auto reports = searchReports();
    ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
    EXPECT_NE(reports[0].find("recount=2"), std::string::npos) << reports[0];

    // Neither the engine's pages nor the frame from the other site were sniffed.
    EXPECT_EQ(panel().snifferURL(), std::nullopt);
    EXPECT_TRUE(requestsOf(kSnifferPath).empty());
    EXPECT_EQ(p.snifferViewController()->currentURL, engineURL("/s?wd=inner"));
}

// A link from the engine's page to a page on 127.0.0.2: one sniff of that address as
// "media", retried two seconds after each of two failures, then its resources: the
// page-sniff state with their count. The sniff closed the suggestion lookup still
// waiting, and the panel, folded meanwhile by the sniff button (which closed the open
// pop-up first), went on asking.
TEST_F(SnifferPanelEngine, ALinkToAnotherSiteIsSniffedUntilItsResourcesCome) {
    standIn().script(kSnifferPath, {{brivano::testing::kServerError},
                                    {brivano::testing::kServerError},
                                    {brivano::testing::snifferBody({"第1集", "第2集", "第3集"})}});
    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    p.setUrlStr(engineURL("/s?wd=to%20other"));
    ASSERT_TRUE(waitForPage(otherURL("/other.html"), "Other site"));
    const std::string other = otherURL("/other.html");
    ASSERT_TRUE(waitFor([&] { return requestsOf(kSnifferPath).size() == 1; }));
    EXPECT_EQ(requestsOf(kSnifferPath)[0].members()["url"], other);
    EXPECT_EQ(requestsOf(kSnifferPath)[0].members()["rtype"], "media");
    EXPECT_EQ(panel().snifferURL(), std::optional<std::string>(other));
    EXPECT_EQ(panel().currentURL, other);

    // The sniff button closes the web notes pop-up, then folds the panel to the page's
    // right edge; the sniff goes on.
    const double pageWidth = p.view()->frame().width;
    click(*p.historyButton());
    ASSERT_NE(p.webToolBar(), nullptr);
    click(*p.snifferButton());
    EXPECT_EQ(p.webToolBar(), nullptr);
    EXPECT_TRUE(panel().isFold());
    EXPECT_EQ(panel().view()->shadow(), std::nullopt);

    for (long failures = 1; failures <= 2; ++failures) {
        SCOPED_TRACE(failures);
        ASSERT_TRUE(waitFor([&] { return panel().snifferCount == failures; })) << panel().snifferCount;
        EXPECT_TRUE(searching());
        EXPECT_TRUE(buttonRuns(true));
        advanceSeconds(1.9);
        settle();
        EXPECT_EQ(requestsOf(kSnifferPath).size(), std::size_t(failures));
        advanceSeconds(0.1);
        ASSERT_TRUE(waitFor([&] { return requestsOf(kSnifferPath).size() == std::size_t(failures) + 1; }));
        EXPECT_EQ(requestsOf(kSnifferPath).back().members()["url"], other);
    }
    ASSERT_TRUE(waitFor([&] { return shownContent() == "page"; })) << shownContent();
    EXPECT_EQ(barText(), "共搜索到3个相关结果");
    EXPECT_EQ(panel().snifferCount, 0);
    EXPECT_EQ(panel().snifferWebView()->tableView()->numberOfRows(), 3);
    EXPECT_TRUE(buttonRuns(false));
    EXPECT_EQ(panel().view()->frame(), (ui::Rect{pageWidth, 0, 0, panel().view()->frame().height}));
    EXPECT_TRUE(panel().isFold());
    // The lookup of the searched suggestion came due during the retries: closed.
    EXPECT_TRUE(requestsOf(kMediaPath).empty());
    EXPECT_EQ(requestsOf(kSnifferPath).size(), 3u);

    // Unfolded: full width at the right edge, the shadow back once the slide ended.
    click(*p.snifferButton());
    EXPECT_FALSE(panel().isFold());
    advanceSeconds(0.29);
    EXPECT_EQ(panel().view()->shadow(), std::nullopt);
    advanceSeconds(0.01);
    EXPECT_EQ(panel().view()->frame().x, pageWidth - 322);
    EXPECT_EQ(panel().view()->frame().width, 322);
    EXPECT_EQ(panel().view()->shadow(), panel().dropShadow());
}

// "重找" follows the address the browser shows: on the other site, after its four
// failed sniffs, it sniffs that page again from the count 0; back on the engine's page
// it asks for the searched suggestion again two seconds later.
TEST_F(SnifferPanelEngine, RetryFollowsTheAddressTheBrowserShows) {
    const corbelle::test::ScriptedReply failure{brivano::testing::kServerError};
    standIn().script(kSnifferPath, {failure, failure, failure, failure,
                                    {brivano::testing::snifferBody({"第1集", "第2集"})}});
    standIn().script(kMediaPath, {{brivano::testing::mediaBody({"站点一"})}});
    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    p.setUrlStr(engineURL("/s?wd=to%20other"));
    ASSERT_TRUE(waitForPage(otherURL("/other.html"), "Other site"));
    const std::string other = otherURL("/other.html");
    for (long failures = 1; failures <= 3; ++failures) {
        ASSERT_TRUE(waitFor([&] { return panel().snifferCount == failures; })) << panel().snifferCount;
        advanceSeconds(2.0);
    }
    ASSERT_TRUE(waitFor([&] { return barText() == brivano::testing::kNoResultText; })) << barText();
    EXPECT_EQ(panel().snifferCount, 3);
    EXPECT_EQ(loadingText(), "Sorry,没有找到可用资源");
    EXPECT_TRUE(buttonRuns(false));

    click(*panel().topView()->retrySnifferButton());
    ASSERT_TRUE(waitFor([&] { return shownContent() == "page"; })) << shownContent();
    EXPECT_EQ(barText(), "共搜索到2个相关结果");
    const auto sniffs = requestsOf(kSnifferPath);
    ASSERT_EQ(sniffs.size(), 5u);
    EXPECT_EQ(sniffs[4].members()["url"], other);
    EXPECT_TRUE(requestsOf(kMediaPath).empty());

    click(*p.urlTopBar()->leftButton());
    ASSERT_TRUE(waitFor([&] { return panel().currentURL.rfind(engineHost + "/s?wd=", 0) == 0; }, kBrowserBound))
        << panel().currentURL;
    click(*panel().topView()->retrySnifferButton());
    EXPECT_TRUE(searching());
    advanceSeconds(1.9);
    settle();
    EXPECT_TRUE(requestsOf(kMediaPath).empty());
    advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return requestsOf(kMediaPath).size() == 1; }));
    EXPECT_EQ(requestsOf(kMediaPath)[0].members()["name"], "start");
    ASSERT_TRUE(waitFor([&] { return shownContent() == "media"; })) << shownContent();
    EXPECT_EQ(barText(), "共搜索到1个相关结果");
    EXPECT_EQ(requestsOf(kSnifferPath).size(), 5u);
}

// A page opened with a user name and password in its address (the browser reports the
// address with them) is sniffed without them: they never reach the search service.
TEST_F(SnifferPanelEngine, APageOpenedWithCredentialsIsSniffedWithoutThem) {
    standIn().script(kSnifferPath, {{brivano::testing::snifferBody({"第1集"})}});
    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    p.setUrlStr("http://user:secret@127.0.0.2:" + std::to_string(engine_->port()) + "/other.html");
    ASSERT_TRUE(waitFor([&] { return p.currentMainFrameTitle == "Other site"; }, kBrowserBound))
        << p.currentMainFrameURL() << " \"" << p.currentMainFrameTitle << "\"";
    ASSERT_TRUE(waitFor([&] { return shownContent() == "page"; })) << shownContent();
    const auto sniffs = requestsOf(kSnifferPath);
    ASSERT_EQ(sniffs.size(), 1u);
    EXPECT_EQ(sniffs[0].members()["url"], otherURL("/other.html"));
    for (const auto& r : standIn().records()) EXPECT_EQ(r.line.find("secret"), std::string::npos) << r.line;
}

}  // namespace
}  // namespace brivano_test
