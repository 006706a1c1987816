// The sniffer top bar: its status texts and the label's width through the states, the
// "重找" click statistics (recorded, and on the wire to the statistics stand-in) before
// the retry action, and its three looks against goldens.
#include "Brivano/classes/UI/Search/Views/ZelSnifferTopBar.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "Corbelle/remote/KXReport.hpp"

#include "PlayerEventsSupport.hpp"
#include "SnifferWidgetsSupport.hpp"

#include "support/Golden.hpp"
#include "support/RequestRecorder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using brivano_test::RecordingReporter;

namespace {

// The bar as the panel makes it: 322 x 61, painted in the accent colour.
std::unique_ptr<ZelSnifferTopBar> panelBar(corbelle::KXReport* reporter = nullptr) {
    // The bar gets the reporter as a raw pointer. Tests that pass one declare it before the bar,
    // so the bar is destroyed first; keep that order.
    auto bar = std::make_unique<ZelSnifferTopBar>(Rect{0, 0, 322, 61}, reporter);
    bar->setWantsLayer(true);
    bar->setBackgroundColor(rgbBlueColor());
    return bar;
}

// Measures the text in a separate label, so expected widths follow the fonts in use instead of
// being fixed numbers. The comparisons hold only while the font set here matches that of the bar's
// label.
double fittedWidth(const std::string& text) {
    ZelLabel probe({0, 0, 10, 10});
    probe.setFont(Font::system(17));
    probe.setStringValue(text);
    return probe.fittingSize().width;
}

} // namespace

TEST(SnifferTopBar, PlacesItsLabelAndRetryButtonFromItsSize) {
    RecordingReporter reporter;
    // Two sizes tell centred and right-anchored positions from fixed ones. At 500 x 80 the label's
    // y is (80 - 20) / 2 = 30 and the button's origin is (414, 26), which leaves 86 - 71 = 15
    // points to its right.
    for (Size size : {Size{322, 61}, Size{500, 80}}) {
        ZelSnifferTopBar bar({0, 0, size.width, size.height}, &reporter);
        const Rect label = bar.leftTitle()->frame();
        EXPECT_EQ(label.x, 14);
        EXPECT_EQ(label.y, (size.height - 20) / 2);
        // The expected width depends on the text alone, so it is the same for both bar sizes.
        EXPECT_EQ(label.width, fittedWidth("正在搜索资源...")) << "fitted at creation";
        EXPECT_EQ(bar.leftTitle()->stringValue(), "正在搜索资源...");
        EXPECT_EQ(bar.retrySnifferButton()->frame(), (Rect{size.width - 86, (size.height - 28) / 2, 71, 28}));
        EXPECT_EQ(bar.retrySnifferButton()->title(), "重找");
        // Half of the button's height of 28, which makes its ends semicircles.
        EXPECT_EQ(bar.retrySnifferButton()->layerStyle().cornerRadius, 14);
        EXPECT_EQ(bar.retrySnifferButton()->layerStyle().borderWidth, 2);
        ASSERT_EQ(bar.subviews().size(), 2u);
        EXPECT_EQ(bar.subviews()[0], bar.leftTitle());
        EXPECT_EQ(bar.subviews()[1], bar.retrySnifferButton());
    }
}

// Each step writes `count` (or leaves it) and applies a state; the label's text and its
// width follow: fitted only in the found state.
TEST(SnifferTopBar, StatesSetTheTextAndOnlyFoundRefitsTheLabel) {
    struct Step {
        // An outer value holding an empty inner one is a write too: it clears the count, while
        // std::nullopt leaves the earlier count in place.
        std::optional<std::optional<std::string>> count; // outer none: count not written
        TopBarState state;
        std::string text;
        // Differs from `text` wherever the label keeps an older width: searching after twelve
        // found shows the searching text at the width of the twelve text.
        std::string widthOf; // the text the label's width was fitted to
    };
    const std::string searching = "正在搜索资源...", none = "暂无搜索结果";
    const std::string twelve = "共搜索到12个相关结果", zero = "共搜索到0个相关结果";
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"twelve found, then searching keeps the width",
         {{std::optional<std::string>("12"), TopBarState::found, twelve, twelve},
          {std::nullopt, TopBarState::searching, searching, twelve},
          {std::nullopt, TopBarState::noResult, none, twelve}}},
        {"zero found", {{std::optional<std::string>("0"), TopBarState::found, zero, zero}}},
        {"found without a count keeps the text and fits it",
         {{std::optional<std::string>("12"), TopBarState::found, twelve, twelve},
          {std::nullopt, TopBarState::noResult, none, twelve},
          {std::optional<std::string>(), TopBarState::found, none, none}}},
        {"a count written shows only at the next found",
         {{std::optional<std::string>("7"), TopBarState::searching, searching, searching},
          {std::nullopt, TopBarState::found, "共搜索到7个相关结果", "共搜索到7个相关结果"}}},
        {"no result straight away keeps the creation width",
         {{std::nullopt, TopBarState::noResult, none, searching}}},
    };
    RecordingReporter reporter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bar for each case starts with no count from the case before and with the width
        // fitted at creation, which the last case relies on.
        auto bar = panelBar(&reporter);
        for (const Step& step : c.steps) {
            // Writing the count alone must not change the label: "7" written before searching
            // appears only when the following step applies found, although that step writes
            // nothing.
            if (step.count) bar->count = *step.count;
            // Hidden first so that the visibility check below proves updateState shows the label
            // again. The button is not hidden here, so its check proves only that it stays
            // visible.
            bar->leftTitle()->setHidden(true);
            bar->updateState(step.state);
            EXPECT_EQ(bar->leftTitle()->stringValue(), step.text);
            EXPECT_EQ(bar->leftTitle()->frame().width, fittedWidth(step.widthOf)) << step.text;
            EXPECT_FALSE(bar->leftTitle()->isHidden());
            EXPECT_FALSE(bar->retrySnifferButton()->isHidden());
            EXPECT_EQ(bar->retrySnifferButton()->title(), "重找");
        }
    }
}

// The click statistics go out before the retry action runs, and also when there is
// none.
TEST(SnifferTopBar, RetryReportsTheClickBeforeItsAction) {
    for (bool withAction : {true, false}) {
        SCOPED_TRACE(withAction ? "with an action" : "without an action");
        // One log shared by the reporter and the action, since two separate records could not show
        // which came first.
        std::vector<std::string> order;
        struct OrderedReporter : RecordingReporter {
            std::vector<std::string>* order = nullptr;
            void report(const std::string& url, const Params& params) override {
                // The base class records first, so sent.back() below is the entry for this very
                // report.
                RecordingReporter::report(url, params);
                order->push_back("report " + sent.back().values["event"] + " " + sent.back().values["parm1"]);
            }
        } reporter;
        // Must be set before the click, because report() dereferences the pointer without a check.
        reporter.order = &order;
        auto bar = panelBar(&reporter);
        // Without an action, retryAction keeps the value it had at creation, and the click must
        // still produce its report.
        if (withAction) bar->retryAction = [&] { order.push_back("retry"); };
        bar->retrySnifferButton()->performClick();
        std::vector<std::string> expected{"report refindclick yes"};
        if (withAction) expected.push_back("retry");
        // Comparing the whole log also catches a repeated report or a second run of the action.
        EXPECT_EQ(order, expected);
        ASSERT_EQ(reporter.sent.size(), 1u);
        EXPECT_EQ(reporter.sent[0].path, "/Tiko/event");
    }
}

// The click statistics reach the statistics host as one GET.
TEST(SnifferTopBar, RetryClickReachesTheStatisticsStandIn) {
    // The recorder comes first because its port becomes part of the host the reporter is built
    // with.
    support::RequestRecorder recorder;
    corbelle::KXReport::Options options;
    options.statisticsHost = "127.0.0.1:" + std::to_string(recorder.port());
    corbelle::KXReport reporter(options);
    bool retried = false;
    auto bar = panelBar(&reporter);
    bar->retryAction = [&] { retried = true; };
    bar->retrySnifferButton()->performClick();
    // Checked before waiting for the request: the action has to have run by the time performClick
    // returns, whether or not the statistics have arrived.
    EXPECT_TRUE(retried);
    const auto requests = recorder.waitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string target = support::requestTarget(requests[0]);
    // Compares the path without the query. If there were no '?', find would give npos and substr
    // the whole target.
    EXPECT_EQ(target.substr(0, target.find('?')), "/Tiko/event");
    const auto query = brivano_test::queryOf(target);
    EXPECT_EQ(query.at("event"), "refindclick");
    EXPECT_EQ(query.at("parm1"), "yes");
}

TEST(SnifferTopBar, LooksLikeItsGoldens) {
    // The pictures contain text, so other fonts would change their pixels; the test stops here
    // rather than compare them.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    RecordingReporter reporter;
    auto bar = panelBar(&reporter);
    // Taken before any updateState call, so this is the look the bar has from creation.
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(*bar), "tests/Brivano/sniffer/golden/top_searching.png"));
    // The count has to be written before the found state is applied, as updateState puts it into
    // the text at that moment.
    bar->count = "12";
    bar->updateState(TopBarState::found);
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(*bar), "tests/Brivano/sniffer/golden/top_found.png"));
    // This picture depends on the step before it: the label still has the width fitted to the text
    // for "12", since no result does not refit it.
    bar->updateState(TopBarState::noResult);
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(*bar), "tests/Brivano/sniffer/golden/top_no_result.png"));
}
