// The sniffer panel's views on the fixture's virtual clock: the view tree with its
// frames, masks and order, the display states, a page-sniff result, folding, the
// chosen sources handed back, the address and log-line rules, and the goldens.
#include "PanelFixture.hpp"

#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "ui/Geometry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivano::testing {
namespace {

namespace ui = platform::ui;

class SnifferPanelViews : public SnifferPanelFixture {};

std::string describe(const ui::Rect& r) {
    return "(" + std::to_string(int(r.x)) + ", " + std::to_string(int(r.y)) + ", " + std::to_string(int(r.width)) +
           ", " + std::to_string(int(r.height)) + ")";
}

// The panel keeps its own frame whatever its superview; the blank button lies beneath
// the bar and the four content views, which keep to the top and grow with the panel.
TEST_F(SnifferPanelViews, BuildsItsTreeInOrderWithTheirFramesAndMasks) {
    ui::View* root = panel->view();
    EXPECT_EQ(describe(root->frame()), "(686, 0, 322, 565)");
    const auto children = root->subviews();
    ASSERT_EQ(children.size(), 6u);
    EXPECT_NE(dynamic_cast<ZelBlueButton*>(children[0]), nullptr);
    EXPECT_EQ(children[1], panel->topView());
    EXPECT_EQ(children[2], panel->loadingView());
    EXPECT_EQ(children[3], panel->resultView());
    EXPECT_EQ(children[4], panel->snifferWebView());
    EXPECT_EQ(children[5], panel->appResultView());

    constexpr unsigned content = ui::ViewMinXMargin | ui::ViewMinYMargin | ui::ViewHeightSizable;
    struct Row {
        ui::View* view;
        const char* frame;
        unsigned mask;
        bool hidden;
    };
    const std::vector<Row> rows{
        {children[0], "(0, 0, 322, 565)", 0, false},
        {panel->topView(), "(0, 504, 322, 61)", ui::ViewMinXMargin | ui::ViewMinYMargin, false},
        {panel->loadingView(), "(0, 0, 322, 504)", content, false},
        {panel->resultView(), "(0, 0, 322, 504)", content, true},
        {panel->snifferWebView(), "(0, 0, 322, 504)", content, true},
        {panel->appResultView(), "(0, 0, 322, 504)", content, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.view->objectName().toStdString());
        EXPECT_EQ(describe(r.view->frame()), r.frame);
        EXPECT_EQ(r.view->autoresizingMask(), r.mask);
        EXPECT_EQ(r.view->isHidden(), r.hidden);
    }
    // The page gives the panel its height: the bar stays on top, the content grows.
    root->setFrame({686, 0, 322, 665});
    EXPECT_EQ(describe(panel->topView()->frame()), "(0, 604, 322, 61)");
    EXPECT_EQ(describe(panel->appResultView()->frame()), "(0, 0, 322, 604)");
}

// Each state shows one content view, its bar text, and tells the page whether the
// search ended.
TEST_F(SnifferPanelViews, EachStateShowsOneViewItsBarTextAndTheEnd) {
    panel->topView()->count = "7";
    corbelle::ZelWebSnifferResultEntity resources;
    resources.resources = std::vector<corbelle::ZelWebSnifferEntity>(3);
    struct Case {
        const char* name;
        std::function<void()> enter;
        const char* shown;
        std::string bar;
        bool ended;
    };
    const std::vector<Case> cases{
        {"media", [&] { panel->showResultView(); }, "media", "共搜索到7个相关结果", true},
        {"searching", [&] { panel->showLoadingView(false); }, "loading", kSearchingText, false},
        {"software", [&] { panel->showAppResultView(); }, "software", "共搜索到7个相关结果", true},
        {"no result", [&] { panel->showLoadingView(true); }, "loading", kNoResultText, true},
        {"page", [&] { panel->showSnifferWebResultView(resources); }, "page", "共搜索到3个相关结果", true},
        {"no result after a list", [&] { panel->showLoadingView(true); }, "loading", kNoResultText, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadingCalls.clear();
        c.enter();
        EXPECT_EQ(shownContent(), c.shown);
        EXPECT_EQ(barText(), c.bar);
        EXPECT_EQ(loadingCalls, std::vector<bool>{c.ended});
    }
    EXPECT_EQ(loadingText(), "Sorry,没有找到可用资源");
}

// A page-sniff result without its list still shows the page-sniff state, empty, with
// the count it had.
TEST_F(SnifferPanelViews, APageResultWithoutAListShowsAnEmptyListAndKeepsTheCount) {
    corbelle::ZelWebSnifferResultEntity two;
    two.resources = std::vector<corbelle::ZelWebSnifferEntity>(2);
    panel->showSnifferWebResultView(two);
    panel->showSnifferWebResultView(corbelle::ZelWebSnifferResultEntity{});
    EXPECT_EQ(shownContent(), "page");
    EXPECT_FALSE(panel->snifferWebView()->dataSoureArray().has_value());
    EXPECT_EQ(barText(), "共搜索到2个相关结果");
}

// Every assignment of the page address sniffs, the same address again too.
TEST_F(SnifferPanelViews, AssigningTheSameAddressTwiceSniffsTwice) {
    standIn->script(kSnifferPath, {{kServerError}});
    panel->setSnifferURL(std::string("http://127.0.0.2/a"));
    waitForAnswers(1);
    ASSERT_EQ(panel->snifferCount, 1);
    panel->setSnifferURL(std::string("http://127.0.0.2/a"));
    EXPECT_EQ(panel->snifferCount, 0);
    EXPECT_EQ(waitForRequests(kSnifferPath, 2).size(), 2u);
}

// Folding slides the panel to width 0 at the right edge of the page over 0.3 s and
// back, its shadow gone at once and back only when the unfolding has ended; requests
// go on meanwhile.
TEST_F(SnifferPanelViews, FoldsToTheRightEdgeAndBackWithItsShadow) {
    const ui::Shadow shadow{ui::Color::named("grayColor"), {-2, 0}, 10};
    standIn->script(kSnifferPath, {{snifferBody({"a", "b"})}});
    ui::View* root = panel->view();
    EXPECT_EQ(root->shadow(), shadow);
    panel->foldSnifferView();
    EXPECT_TRUE(panel->isFold());
    EXPECT_EQ(root->shadow(), std::nullopt);
    advanceSeconds(0.3);
    EXPECT_EQ(describe(root->frame()), "(1008, 0, 0, 565)");
    EXPECT_EQ(root->shadow(), std::nullopt);
    panel->setSnifferURL(std::string("http://127.0.0.2/a"));
    waitForAnswers(1);
    EXPECT_EQ(shownContent(), "page");
    EXPECT_EQ(barText(), "共搜索到2个相关结果");
    EXPECT_TRUE(panel->isFold());

    panel->foldSnifferView();
    EXPECT_FALSE(panel->isFold());
    advanceSeconds(0.29);
    EXPECT_EQ(root->shadow(), std::nullopt);
    advanceSeconds(0.01);
    EXPECT_EQ(describe(root->frame()), "(686, 0, 322, 565)");
    EXPECT_EQ(root->shadow(), shadow);

    // Twice without waiting: the first slide, cut short, brings no shadow back; the
    // second one's end does, at the edge, full width.
    panel->foldSnifferView();
    panel->foldSnifferView();
    EXPECT_EQ(root->shadow(), std::nullopt);
    advanceSeconds(0.29);
    EXPECT_EQ(root->shadow(), std::nullopt);
    advanceSeconds(0.01);
    EXPECT_EQ(describe(root->frame()), "(686, 0, 322, 565)");
    EXPECT_EQ(root->shadow(), shadow);
}

// The fold follows the size the page has then.
TEST_F(SnifferPanelViews, FoldsAtTheEdgeOfTheSuperviewItHasThen) {
    brivano_test::HostWindow other(900, 500);
    other.add(panel->view());
    panel->foldSnifferView();
    panel->foldSnifferView();
    advanceSeconds(0.3);
    EXPECT_EQ(describe(panel->view()->frame()), "(578, 0, 322, 441)");
    panel->view()->removeFromSuperview();
    host->add(panel->view());
}

TEST(SnifferPanelTexts, SniffableAddresses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"http://127.0.0.2/a?b=c#d", "http://127.0.0.2/a?b=c#d"},
        {"HTTPS://example.com", "HTTPS://example.com"},
        {"http://user:pw@example.com:81/x", "http://example.com:81/x"},
        {"https://user@example.com", "https://example.com"},
        {"http://a@b@example.com/p@q", "http://example.com/p@q"},
        {"http://example.com/mail?to=a@b", "http://example.com/mail?to=a@b"},
        {"http://evil\\@example.com/", "http://evil\\@example.com/"},
        {"ftp://example.com/f", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(ZelSnifferViewController::sniffableAddress(url), expected) << url;
}

TEST(SnifferPanelTexts, FailureLinesEscapeControlCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"资源为空", "失败 ----- 资源为空"},
        {"bad\nline\r\x1b[31m", "失败 ----- bad\\x0Aline\\x0D\\x1B[31m"},
        {"a\\x0A", "失败 ----- a\\x5Cx0A"},
        {"c1 \xC2\x9B" "2J", "失败 ----- c1 \\u009B2J"},
        {"é ok", "失败 ----- é ok"},
    };
    for (const auto& [message, line] : cases) EXPECT_EQ(ZelSnifferViewController::failureLine(message), line);
}

// The golden states of the panel, in a window of the page's size.
TEST_F(SnifferPanelViews, LooksAsTheGoldens) {
    panel->showLoadingView(false);
    advanceSeconds(1.0);
    EXPECT_TRUE(matchesGolden(host->window, "tests/Brivano/sniffer_panel/golden/searching.png"));
    panel->showLoadingView(true);
    settle();
    EXPECT_TRUE(matchesGolden(host->window, "tests/Brivano/sniffer_panel/golden/no_result.png"));
    corbelle::ZelSearchAppResultEntity soft;
    soft.softlist = std::vector<corbelle::ZelSearchAppEntity>(2);
    (*soft.softlist)[0].name = "迅雷极速版";
    (*soft.softlist)[0].siteName = "华军软件园";
    (*soft.softlist)[1].name = "暴风影音";
    (*soft.softlist)[1].siteName = "太平洋下载";
    panel->requestSoftSeccessFinish(soft);
    settle();
    EXPECT_TRUE(matchesGolden(host->window, "tests/Brivano/sniffer_panel/golden/found.png"));
    panel->foldSnifferView();
    advanceSeconds(0.3);
    EXPECT_TRUE(matchesGolden(host->window, "tests/Brivano/sniffer_panel/golden/folded.png"));
}

} // namespace
} // namespace brivano::testing
