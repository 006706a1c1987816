// The main screen on the windowing layer, offscreen: the left bar and its four tabs
// (the four tab screens), the queue-order save and
// the click report around each bar click, the download badge, the network banner's
// fades on the virtual clock, and the layout at the window's minimum and above it.
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/History/ZelHistoryViewController.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/main/AppDelegate.hpp"

#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/Application.hpp"
#include "ui/Window.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace platform::ui;
using namespace std::chrono_literals;

struct MainScreenFixture : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::string> events;  // "save", "report <event> <location>"
    std::int64_t unfinished = 0;
    std::unique_ptr<ZelMainViewController> screen;
    std::unique_ptr<Window> window;

    void SetUp() override {
        ZelMainViewController::Services services =
            AppDelegate::standardMainScreenServices(AppDelegate::standardDownloadServices());
        services.unfinishedCount = [this] { return unfinished; };
        services.saveQueueOrder = [this] { events.push_back("save"); };
        services.reportClick = [this](const std::string& e, const std::string& l) {
            events.push_back("report " + e + " " + l);
        };
        screen = std::make_unique<ZelMainViewController>(services);
        window = std::make_unique<Window>(Rect{0, 0, 1080, 622}, WindowStyleResizable);
        window->setContentView(screen->view());
    }
    void TearDown() override {
        screen.reset();
        window.reset();
        platform::mainQueue().runUntilIdle();
    }

    Button* button(int i) const {
        Button* b[4] = {screen->searchBtn, screen->rankingBtn, screen->downLoadBtn, screen->historyBtn};
        return b[i];
    }
    std::string shownPage() const {
        if (dynamic_cast<brivano::ZelDownLoadViewController*>(screen->currntViewController)) return "下载";
        if (dynamic_cast<ZelHistoryViewController*>(screen->currntViewController)) return "观看历史";
        if (dynamic_cast<brivano::ZelSearchViewController*>(screen->currntViewController)) return "搜索";
        if (dynamic_cast<brivano::ZelRankingViewController*>(screen->currntViewController)) return "排行榜";
        return "?";
    }
    void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name, nullptr); }
};

using MainScreen = MainScreenFixture;

TEST_F(MainScreen, LoadsOnTheSearchTabSavingTheQueueOrderWithoutAReport) {
    EXPECT_EQ(shownPage(), "搜索");
    EXPECT_EQ(events, std::vector<std::string>{"save"});
    EXPECT_EQ(screen->currntViewController->view()->superview(), screen->rightView);
    EXPECT_EQ(button(0)->layerStyle().backgroundColor, Color::rgb255(27, 27, 53, 0.98));
    EXPECT_EQ(button(0)->image().pixels(), Image::named("search_mainBar_hover").pixels());
    EXPECT_EQ(button(1)->image().pixels(), Image::named("ranking_mainBar").pixels());
    const char* tips[4] = {"搜索", "排行榜", "下载", "观看历史"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(button(i)->toolTip(), tips[i]);
}

// Each click, repeated ones too: the queue order first, then the switch (the page and
// the bar look), then the report with the tab's word. Only the order for a stranger.
TEST_F(MainScreen, BarClicksSaveTheOrderSwitchAndReport) {
    const struct {
        int tab;
        const char* page;
        const char* word;
    } clicks[] = {{2, "下载", "download"}, {1, "排行榜", "top"}, {1, "排行榜", "top"},
                  {3, "观看历史", "history"}, {0, "搜索", "search"}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.word);
        events.clear();
        ViewController* before = screen->currntViewController;
        button(c.tab)->performClick();
        EXPECT_EQ(events, (std::vector<std::string>{"save", std::string("report leftclick ") + c.word}));
        EXPECT_EQ(shownPage(), c.page);
        EXPECT_EQ(screen->rightView->subviews(), std::vector<View*>{screen->currntViewController->view()});
        if (before != screen->currntViewController) EXPECT_EQ(before->view()->superview(), nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(button(i)->layerStyle().backgroundColor,
                      i == c.tab ? Color::rgb255(27, 27, 53, 0.98) : Color::rgb255(33, 33, 63, 0.98));
        EXPECT_EQ(screen->childViewControllerConstraint.size(), 4u);
    }
    events.clear();
    View stranger;
    screen->leftBarBtnClick(&stranger);
    EXPECT_EQ(events, std::vector<std::string>{"save"});
    EXPECT_EQ(shownPage(), "搜索");
    // Switches from code neither save nor report; pages keep their views.
    events.clear();
    View* rankingView = screen->rankingVC->view();
    screen->nav2RankView();
    EXPECT_EQ(shownPage(), "排行榜");
    EXPECT_EQ(screen->rankingVC->view(), rankingView);
    EXPECT_TRUE(events.empty());
}

TEST_F(MainScreen, TheBadgeShowsTheCountUpTo99AndSitsOnABackgroundOnePointLarger) {
    const struct {
        std::int64_t count;
        const char* text;  // nullptr: hidden
    } rows[] = {{0, nullptr}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}, {-3, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        unfinished = row.count;
        post(AddTasksNotification);
        EXPECT_EQ(screen->downloadCountLabel->isHidden(), row.text == nullptr);
        EXPECT_EQ(screen->downloadCountView->isHidden(), row.text == nullptr);
        if (!row.text) continue;
        EXPECT_EQ(screen->downloadCountLabel->stringValue(), row.text);
        const Rect l = screen->downloadCountLabel->frame();
        EXPECT_EQ(l.origin(), (Point{35, 8}));
        EXPECT_EQ(l.size(), screen->downloadCountLabel->fittingSize());
        EXPECT_EQ(screen->downloadCountView->frame(), (Rect{l.x - 1, l.y - 1, l.width + 2, l.height + 2}));
        EXPECT_EQ(screen->downloadCountView->superview(), screen->downLoadBtn);
    }
    screen->freshenLeftBarDwonLoadCount(2);  // the download screen's delegate call
    EXPECT_EQ(screen->downloadCountLabel->stringValue(), "2");
}

// The banner on the virtual clock: a second loss changes nothing, a return fades it
// out saying so, a second return fades it again, a loss after the fade makes a new one.
TEST_F(MainScreen, TheBannerFadesInOnALossAndOutOnAReturn) {
    post(NETWORKMANAGER_STASTUS_REACHABLE);  // before any loss: nothing
    EXPECT_EQ(screen->netWorkConnectView, nullptr);

    post(NETWORKMANAGER_STASTUS_NOTREACHABLE);
    View* banner = screen->netWorkConnectView;
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(screen->netWorkConnectLabel->stringValue(), "当前网络异常,请检查后重试！");
    EXPECT_EQ(banner->alphaValue(), 1.0);
    MainQueueDriver::advance(500ms);
    ASSERT_TRUE(banner->presentationOpacity());
    EXPECT_NEAR(*banner->presentationOpacity(), 0.5, 0.02);
    post(NETWORKMANAGER_STASTUS_NOTREACHABLE);  // while fading in: nothing
    EXPECT_EQ(screen->netWorkConnectView, banner);
    EXPECT_NEAR(*banner->presentationOpacity(), 0.5, 0.02);
    MainQueueDriver::advance(500ms);
    EXPECT_FALSE(banner->presentationOpacity().has_value() && *banner->presentationOpacity() < 1.0);

    for (int i = 0; i < 2; ++i) {  // a second return fades out once more
        SCOPED_TRACE(i);
        post(NETWORKMANAGER_STASTUS_REACHABLE);
        EXPECT_EQ(screen->netWorkConnectLabel->stringValue(), "网络已连接");
        EXPECT_EQ(banner->alphaValue(), 0.0);
        MainQueueDriver::advance(500ms);
        ASSERT_TRUE(banner->presentationOpacity());
        EXPECT_NEAR(*banner->presentationOpacity(), 0.5, 0.02);
        MainQueueDriver::advance(600ms);
        EXPECT_EQ(screen->netWorkConnectView, banner);
    }
    post(NETWORKMANAGER_STASTUS_NOTREACHABLE);
    EXPECT_NE(screen->netWorkConnectView, nullptr);
    EXPECT_EQ(screen->netWorkConnectView->alphaValue(), 1.0);
    EXPECT_EQ(screen->netWorkConnectLabel->stringValue(), "当前网络异常,请检查后重试！");
}

// The 622-point window opens at, and cannot shrink below, 1080 x 626; above that the
// bar keeps its width, the buttons their places under the top 33 points, the right
// area takes the rest and the banner covers its lowest 34 points on every tab.
TEST_F(MainScreen, LayoutAtTheMinimumAndLarger) {
    EXPECT_EQ(window->frame().size(), (Size{1080, 626}));
    post(NETWORKMANAGER_STASTUS_NOTREACHABLE);
    for (Size asked : {Size{1000, 600}, Size{1080, 626}, Size{1200, 700}}) {
        window->setContentSize(asked);
        const double w = std::max(asked.width, 1080.0), h = std::max(asked.height, 626.0);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(window->frame().size(), (Size{w, h}));
        EXPECT_EQ(screen->leftBarView->frame(), (Rect{0, 0, 72, h}));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(button(i)->frame(), (Rect{0, h - 33 - 51 * (i + 1), 72, 51}));
        EXPECT_EQ(screen->rightView->frame(), (Rect{72, 0, w - 72, h}));
        for (int tab = 0; tab < 4; ++tab) {
            button(tab)->performClick();
            EXPECT_EQ(screen->currntViewController->view()->frame(), (Rect{0, 0, w - 72, h}));
            const auto& views = screen->view()->subviews();
            EXPECT_EQ(views.back(), screen->netWorkConnectView) << "the banner stays on top";
        }
        EXPECT_EQ(screen->netWorkConnectView->frame(), (Rect{72, 0, w - 72, 34}));
        // Icon, 8 points, text: one group centred in the banner.
        const Rect icon = screen->netWorkConnectImageView->frame();
        const Rect text = screen->netWorkConnectLabel->frame();
        EXPECT_EQ(icon.size(), (Size{16, 16}));
        EXPECT_EQ(text.x, icon.maxX() + 8);
        EXPECT_NEAR(icon.x + (text.maxX() - icon.x) / 2, (w - 72) / 2, 0.5);
        EXPECT_NEAR(icon.midY(), 17, 0.5);
    }
}
