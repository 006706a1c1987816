// The result page on scripted web views: how it is laid out and stacked when the main
// screen opens it, the searches it starts itself (which entity, the history written,
// the address loaded), the offline view and the retry, the home button, addresses it
// refuses, the log's addresses and its release; with the golden of both bars over the
// web content.
#include "ResultPageFixture.hpp"

#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Window.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

class ResultPage : public ResultPageFixture {};

TEST_F(ResultPage, FramesAndStackingAsBuilt) {
    Page fresh(pageServices);
    ui::View* root = fresh.view();
    EXPECT_EQ(root->frame(), (ui::Rect{0, 0, 1008, 624}));
    const std::vector<std::pair<ui::View*, ui::Rect>> frames = {
        {fresh.webView(), {0, 0, 1008, 577}},          {fresh.topBar(), {0, 563, 1008, 61}},
        {fresh.backButton(), {21, 17.5, 27, 26}},      {fresh.historyButton(), {884, 18.5, 29, 24}},
        {fresh.snifferButton(), {923, 15.5, 70, 30}},  {fresh.searchField(), {74, 576, 430, 33}},
        {fresh.urlTopBar(), {0, 527, 1008, 36}},       {fresh.breakNetView(), {0, 0, 1008, 563}},
        {fresh.snifferViewController()->view(), {686, 0, 322, 565}},
        {fresh.searchMindTable(), {74, 381, 430, 196}}, {fresh.searchHistoryTable(), {74, 343, 430, 234}},
    };
    for (const auto& [v, r] : frames) EXPECT_EQ(v->frame(), r) << v->objectName().toStdString();
    // Bottom to top: web view, top bar, box, address bar, offline view, panel, drop-downs.
    const std::vector<ui::View*> order = {fresh.webView(), fresh.topBar(), fresh.searchField(), fresh.urlTopBar(),
                                          fresh.breakNetView(), fresh.snifferViewController()->view(),
                                          fresh.searchMindTable(), fresh.searchHistoryTable()};
    EXPECT_EQ(root->subviews(), order);
    EXPECT_TRUE(fresh.searchMindTable()->isHidden());
    EXPECT_TRUE(fresh.searchHistoryTable()->isHidden());
    EXPECT_TRUE(fresh.breakNetView()->isHidden());
    EXPECT_FALSE(fresh.isBaiduLinkKeyword);
    EXPECT_EQ(fresh.webView()->mainFrameURL(), "");
}

TEST_F(ResultPage, OpenedForASearchLoadsTheEngineAndHandsThePanelTheSearch) {
    Page& p = open(mindEntry("a b"), SearchFrom::RECOMMEND, "kw");
    // The name and the suffix are one encoded query value.
    EXPECT_EQ(web().requests(), std::vector<std::string>{std::string(kEngineHost) + "/s?wd=a%20bBT%E4%B8%8B%E8%BD%BD"});
    auto* panel = p.snifferViewController();
    EXPECT_FALSE(panel->view()->isHidden());
    EXPECT_TRUE(p.breakNetView()->isHidden());
    EXPECT_EQ(panel->keyword, std::optional<std::string>("kw"));
    EXPECT_EQ(panel->resourceFrom, SearchFrom::RECOMMEND);
    ASSERT_TRUE(panel->mindEntity());
    EXPECT_EQ(panel->mindEntity()->code, std::optional<std::string>("ca b"));
    EXPECT_EQ(p.searchField()->textField()->stringValue(), "a b");
    // The engine's page starts: the web view reaches under the bars.
    EXPECT_EQ(p.webView()->frame().height, p.view()->frame().height - 47);
    // An entity that does not ask for its page is not looked up.
    auto quiet = mindEntry("q");
    quiet.isLoadPage = false;
    EXPECT_EQ(pageInfoLoads(1), std::vector<std::string>{"a b"});
    p.beginSearch(quiet, SearchFrom::INPUT);
    EXPECT_FALSE(looksUpWithinTwoSeconds());
}

TEST_F(ResultPage, TheHistoryDropDownTakesTheFirstTenOfTwelveStored) {
    std::vector<corbelle::ZelSearchMindEntity> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(mindEntry("h" + std::to_string(i)));
    auto& store = ZelSearchHistoryHelper::shareInstance();
    store.setHistoryInfo(ZelSearchHistoryHelper::convertEntityToData(twelve));
    store.updateLocalData();
    store.setHistoryInfo({});
    Page& p = open(mindEntry("x"));
    EXPECT_EQ(namesOf(p.searchHistoryTable()->dataSourceArray()),
              (std::vector<std::string>{"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"}));
    EXPECT_TRUE(p.searchHistoryTable()->isHidden());
}

// beginSearch without an entity takes the suggestion, else the page's entity; not while
// the history shows.
TEST_F(ResultPage, WhichEntityASearchTakes) {
    struct Case {
        const char* what;
        std::function<void(Page&)> before;
        std::optional<std::string> given;  // an entity given by name
        SearchFrom from;
        std::optional<std::string> searched;  // none: nothing happens
    };
    const std::vector<Case> cases = {
        {"history shown, no entity", [](Page& p) { storeSearches(2); p.refreshHistoryList(); p.searchHistoryTable()->setHidden(false); },
         std::nullopt, SearchFrom::INPUT, std::nullopt},
        {"no entity, no suggestion: the page's entity again", [](Page&) {}, std::nullopt, SearchFrom::INPUT, "start"},
        {"no entity, a suggestion", [](Page& p) {
             corbelle::ZelSearchMindResultEntity answer;
             answer.resourcelist = std::vector<corbelle::ZelSearchMindEntity>{mindEntry("sug1"), mindEntry("sug2")};
             p.requestDataFinish(&answer, false);
         }, std::nullopt, SearchFrom::INPUT, "sug1"},
        {"a history entry", [](Page&) {}, "picked", SearchFrom::HISTORY, "picked"},
        {"an entity without a name", [](Page&) {}, "", SearchFrom::HISTORY, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZelSearchHistoryHelper::shareInstance().deleteAllHistoryInfo();
        storeSearches(1, "older");
        ZelSearchHistoryHelper::shareInstance().saveSearchHistoryInfo(mindEntry("start"));
        Page& p = open(mindEntry("start"), SearchFrom::RECOMMEND);
        c.before(p);
        const auto requestsBefore = web().requests();
        const auto storedBefore = storedNames();
        std::optional<corbelle::ZelSearchMindEntity> entity;
        if (c.given) {
            entity = mindEntry(*c.given);
            if (c.given->empty()) entity->name.reset();
        }
        p.beginSearch(entity, c.from);
        if (!c.searched) {
            EXPECT_EQ(web().requests(), requestsBefore);
            EXPECT_EQ(storedNames(), storedBefore);
            EXPECT_EQ(p.resourceFrom, SearchFrom::RECOMMEND);
        } else {
            EXPECT_EQ(web().requests().back(), webSearchAddress(*c.searched));
            EXPECT_EQ(storedNames().front(), *c.searched);
            EXPECT_EQ(p.resourceFrom, c.from);
            EXPECT_EQ(p.mindEntity->name, c.searched);
            EXPECT_FALSE(p.isBaiduLinkKeyword);
            EXPECT_FALSE(mindShown());
            EXPECT_FALSE(historyShown());
        }
        closePage();
    }
}

TEST_F(ResultPage, OfflineShowsTheOfflineViewAndRetryBringsThePageBack) {
    online = false;
    Page& p = open(mindEntry("first"));
    EXPECT_FALSE(p.breakNetView()->isHidden());
    EXPECT_TRUE(p.snifferViewController()->view()->isHidden());
    // The request is sent all the same, and a search still saves its entity.
    EXPECT_EQ(web().requests().size(), 1u);
    p.beginSearch(mindEntry("second"), SearchFrom::INPUT);
    EXPECT_EQ(web().requests().back(), webSearchAddress("second"));
    EXPECT_EQ(storedNames().front(), "second");
    EXPECT_FALSE(looksUpWithinTwoSeconds());
    ASSERT_EQ(AppFixture::view(mainWindow(), "breakNetLabel") != nullptr, true);
    EXPECT_EQ(AppFixture::view<ZelLabel>(mainWindow(), "breakNetLabel")->stringValue(), "当前网络异常,请检查后重试!");

    // Still offline: retry changes nothing but loads again.
    click(*AppFixture::view(mainWindow(), "retryButton"));
    EXPECT_FALSE(p.breakNetView()->isHidden());
    online = true;
    p.historyButtonClicked();
    ASSERT_TRUE(p.webToolBar());
    click(*AppFixture::view(mainWindow(), "retryButton"));
    EXPECT_TRUE(p.breakNetView()->isHidden());
    EXPECT_FALSE(p.snifferViewController()->view()->isHidden());
    EXPECT_EQ(p.webToolBar(), nullptr);
    EXPECT_EQ(web().requests(), (std::vector<std::string>{webSearchAddress("first"), webSearchAddress("second"),
                                                          webSearchAddress("second"), webSearchAddress("second")}));
    EXPECT_EQ(pageInfoLoads(1), std::vector<std::string>{"second"});
}

TEST_F(ResultPage, TheHomeButtonReportsClosesThePopUpAndTellsTheMainScreenIfThereIsOne) {
    for (const bool withDelegate : {true, false}) {
        SCOPED_TRACE(withDelegate ? "with delegate" : "without delegate");
        Page& p = open(mindEntry("x"));
        if (!withDelegate) p.delegate = nullptr;
        const int before = home.backActions;
        const auto reportsBefore = statisticsRecorder->requests().size();
        p.historyButtonClicked();
        ASSERT_TRUE(p.webToolBar());
        click(*p.backButton());
        EXPECT_EQ(p.webToolBar(), nullptr);
        EXPECT_EQ(home.backActions, before + (withDelegate ? 1 : 0));
        const auto reports = statisticsRecorder->waitForRequests(reportsBefore + 1);
        ASSERT_GT(reports.size(), reportsBefore);
        const std::string target = support::requestTarget(reports.back());
        EXPECT_NE(target.find("event=homeclick"), std::string::npos) << target;
        EXPECT_NE(target.find("parm1=home"), std::string::npos) << target;
        closePage();
    }
}

TEST_F(ResultPage, TheMoreButtonTogglesThePopUpWhoseRowsReachTheMainScreen) {
    Page& p = open(mindEntry("x"));
    click(*p.historyButton());
    ASSERT_TRUE(p.webToolBar());
    const ui::Rect bar = p.webToolBar()->frame();
    EXPECT_EQ(bar.x, p.historyButton()->frame().x - 128);
    EXPECT_EQ(bar.y + bar.height, p.view()->frame().height - 61 + p.historyButton()->frame().y - 1);
    EXPECT_EQ(p.view()->subviews().back(), p.webToolBar());
    click(*p.historyButton());
    EXPECT_EQ(p.webToolBar(), nullptr);
    click(*p.historyButton());
    ASSERT_TRUE(p.webToolBar());
    click(*p.webToolBar()->collectRowView());
    EXPECT_EQ(toolBarRows, std::vector<bool>{false});
    EXPECT_EQ(p.webToolBar(), nullptr);
    // The sniff button folds the panel and closes the pop-up first.
    click(*p.historyButton());
    click(*p.snifferButton());
    EXPECT_EQ(p.webToolBar(), nullptr);
    EXPECT_TRUE(p.snifferViewController()->isFold());
}

// The panel's searches drive the sniff button's icon run: a start runs it unless it
// runs (the same run goes on), an end stops it, an end with nothing running only
// clears the flag.
TEST_F(ResultPage, ThePanelsSearchesStartAndStopTheSniffButton) {
    Page& p = open(mindEntry("run"));
    ZelSnifferButton* button = p.snifferButton();
    ZelSnifferViewController* panel = p.snifferViewController();
    auto run = [&] { return button->leftImgView()->animationForKey(ZelSnifferButton::kAnimationKey); };
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(button->isLoading);
    const auto first = run();
    ASSERT_NE(first, nullptr);
    panel->showLoadingView(false);
    EXPECT_EQ(run(), first) << "a start while running restarted the run";
    panel->showLoadingView(true);
    EXPECT_FALSE(button->isLoading);
    EXPECT_EQ(run(), nullptr);
    panel->showAppResultView();
    EXPECT_FALSE(button->isLoading);
    EXPECT_EQ(run(), nullptr);
    panel->loadPageInfo();
    EXPECT_TRUE(button->isLoading);
    ASSERT_NE(run(), nullptr);
    EXPECT_NE(run(), first);
    // A stale stop report of the removed run does not clear the new one.
    settle();
    EXPECT_TRUE(button->isLoading);
}

TEST_F(ResultPage, AnAddressThatIsNoWebAddressLoadsNothing) {
    Page& p = open(mindEntry("x"));
    for (const std::string bad : {"file:///etc/passwd", "javascript:alert(1)", "custom-scheme://open/app",
                                  "ftp://user:secret@files.test/x", "no address at all", "http:/missing-slash"}) {
        SCOPED_TRACE(bad);
        const auto before = web().requests();
        ::testing::internal::CaptureStdout();
        p.setUrlStr(bad);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(web().requests(), before);
        EXPECT_EQ(p.urlStr(), std::optional<std::string>(bad));
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    }
    // No address at all loads nothing either.
    const auto before = web().requests();
    p.setUrlStr(std::nullopt);
    EXPECT_EQ(web().requests(), before);
}

TEST_F(ResultPage, LoggedAddressesLoseUserAndPassword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:pass@host.test/p?q=1", "http://host.test/p?q=1"},
        {"https://user@host.test:8/", "https://host.test:8/"},
        {"http://host.test/a@b", "http://host.test/a@b"},
        {"https://host.test/?mail=a@b.test", "https://host.test/?mail=a@b.test"},
        {"http://a:b@c@host.test#x@y", "http://host.test#x@y"},
        {"no address", "no address"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(addressForLog(in), out) << in;
}

// A scripted view that tells, when it goes, whether it was closed first.
struct WatchedWebView : platform::ui::web::FakeWebView {
    using FakeWebView::FakeWebView;
    std::optional<bool>* closedWhenGone = nullptr;
    ~WatchedWebView() override { *closedWhenGone = isClosed(); }
};

TEST_F(ResultPage, ReleaseClosesTheWebViewAndDetachesTheParts) {
    std::optional<bool> closedWhenGone;
    platform::ui::web::setWebViewFactory([&](ui::Rect frame) {
        auto* v = new WatchedWebView(frame);
        v->closedWhenGone = &closedWhenGone;
        return v;
    });
    auto& w = host(1008, 624);
    page = std::make_unique<Page>(pageServices);
    page->netManager = [] { return true; };
    page->mindEntity = mindEntry("x");
    w.add(page->view());
    page->setUrlStr(webSearchAddress("x"));
    ui::View* root = page->view();
    const std::vector<ui::View*> staying = {page->urlTopBar(), page->breakNetView()};
    page.reset();
    // The web view was closed and is gone with the page.
    EXPECT_EQ(closedWhenGone, std::optional<bool>(true));
    // The bars, the box, the drop-downs and the panel are taken off.
    EXPECT_EQ(root->subviews(), staying);
    settle();
}

TEST_F(ResultPage, GoldenBothBarsOverTheWebContent) {
    platform::ui::web::setWebViewFactory([this](ui::Rect frame) {
        auto* v = new platform::ui::web::FakeWebView(frame);
        // A page's colour, so the overlap of the bars shows.
        v->setWantsLayer(true);
        v->setBackgroundColor(ui::Color::rgb255(255, 236, 179));
        madeViews.push_back(v);
        return v;
    });
    Page& p = open(mindEntry("golden"));
    web().receiveTitle("golden_百度搜索");
    web().finishLoad();
    settle();
    EXPECT_EQ(p.webView()->frame().height, p.view()->frame().height - 47);
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/result_page/golden/result_page_bars.png"));
}

}  // namespace
}  // namespace brivano_test
