// The main screen in the application: the badge counting the real engine's unfinished
// tasks (HTTP tasks from a throttled nginx on loopback), bar clicks reaching the
// statistics stand-in and saving the queue order to the database file, the network
// banner following a link that goes down and comes back in a private network
// namespace, and the goldens of each tab and of both upgrade prompts.
#include "AppFixture.hpp"
#include "EngineTasks.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/main/ZelLatestVersionPanel.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"
#include "Brivano/classes/main/ZelUpGradePanel.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "base/Reachability.hpp"

#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using brivano_test::AppFixture;
using brivano_test::dialogHttpTask;
using brivano_test::storedOrder;
using platform::ui::Rect;

namespace {

// The queue order the task lists hold now.
std::map<std::string, std::int64_t> listedOrder() {
    std::map<std::string, std::int64_t> out;
    for (const auto& task : ZelTaskManager::sharedInstance().allTasks())
        out[task->infoHash().value_or("")] = task->sid();
    return out;
}

} // namespace

class MainScreenApp : public AppFixture {
protected:
    ZelMainViewController& screen() { return *mainWindow().mainViewController; }
    std::string badge() {
        return screen().downloadCountLabel->isHidden() ? "" : screen().downloadCountLabel->stringValue();
    }
};

// The badge counts what the engine has not finished: a finished task no longer, each
// running one (throttled, so it stays running) as soon as it is added.
TEST_F(MainScreenApp, TheBadgeCountsTheEnginesUnfinishedTasks) {
    served_files_test::ServedFiles files({{"small.bin", std::size_t(16) << 10},
                                          {"one.bin", std::size_t(64) << 20},
                                          {"two.bin", std::size_t(64) << 20}},
                                         "sendfile off; limit_rate 64k;");
    launch();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    EXPECT_EQ(badge(), "") << "no tasks: hidden";

    const TaskPtr small = dialogHttpTask(files.url("small.bin"), files.save());
    manager.addTask(small);
    ASSERT_TRUE(runUntil([&] { return small->downloadState() == DownloadTaskStateFinished; }))
        << small->downloadState();

    std::vector<TaskPtr> running;
    for (const char* name : {"one.bin", "two.bin"}) {
        SCOPED_TRACE(name);
        running.push_back(dialogHttpTask(files.url(name), files.save()));
        manager.addTask(running.back());
        const std::string expected = std::to_string(running.size());
        ASSERT_TRUE(runUntil([&] { return badge() == expected; })) << badge();
    }
    ASSERT_TRUE(runUntil([&] {
        for (const auto& t : running)
            if (t->downloadState() != DownloadTaskStateDownloading || t->downloadProgress() <= 0) return false;
        return true;
    }));
    settle();
    EXPECT_EQ(badge(), "2");
    // The background is the fitted label grown by one point on every side.
    const Rect l = screen().downloadCountLabel->frame();
    EXPECT_EQ(screen().downloadCountView->frame(), (Rect{l.x - 1, l.y - 1, l.width + 2, l.height + 2}));
    EXPECT_FALSE(screen().downloadCountView->isHidden());
}

// Each bar click, a repeated one too, first writes the lists' queue order to the
// database file, then shows the tab, then reports "leftclick" with the tab's word to
// the statistics server; the start-up's own switch to the search tab reports nothing.
TEST_F(MainScreenApp, BarClicksSaveTheQueueOrderAndReportToTheStatisticsServer) {
    served_files_test::ServedFiles files({{"a.bin", std::size_t(16) << 10},
                                          {"b.bin", std::size_t(16) << 10},
                                          {"c.bin", std::size_t(16) << 10}},
                                         "");
    launch();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    std::vector<TaskPtr> tasks;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        tasks.push_back(dialogHttpTask(files.url(name), files.save()));
        manager.addTask(tasks.back());
    }
    ASSERT_TRUE(runUntil([&] {
        for (const auto& t : tasks)
            if (t->downloadState() != DownloadTaskStateFinished) return false;
        return storedOrder().size() == tasks.size();
    }));
    ASSERT_TRUE(runUntil([&] { return !statisticsTargets("/Tiko/boot").empty(); }));

    const struct {
        brivano::ZelEnterMouseButton* ZelMainViewController::*button;
        const char* word;
    } clicks[] = {{&ZelMainViewController::downLoadBtn, "download"},
                  {&ZelMainViewController::rankingBtn, "top"},
                  {&ZelMainViewController::rankingBtn, "top"},
                  {&ZelMainViewController::historyBtn, "history"},
                  {&ZelMainViewController::searchBtn, "search"}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.word);
        // A new order in the lists only (the first two swapped): the click writes it.
        ASSERT_TRUE(ZelTaskManager::sharedInstance().moveTask(ZelTaskManager::sharedInstance().allTasks().at(0), 1));
        const auto order = listedOrder();
        ASSERT_NE(storedOrder(), order);
        click(*(screen().*c.button));
        EXPECT_EQ(storedOrder(), order);
        EXPECT_EQ(screen().currntViewController->view()->superview(), screen().rightView);
    }
    std::vector<std::string> words;
    ASSERT_TRUE(runUntil([&] {
        words.clear();
        for (const std::string& target : statisticsTargets("/Tiko/event")) {
            if (target.find("event=leftclick") == std::string::npos) continue;
            const auto at = target.find("parm1=");
            words.push_back(target.substr(at + 6, target.find('&', at) - at - 6));
        }
        return words.size() >= std::size(clicks);
    })) << words.size();
    EXPECT_EQ(words, (std::vector<std::string>{"download", "top", "top", "history", "search"}));
}

// In a network namespace of its own, with "WebSiteHost" on the dummy link: the link
// going down brings the banner in over the lowest 34 points of the right area, where it
// stays across tabs; the link coming back says so and fades it out.
TEST_F(MainScreenApp, TheBannerFollowsTheLinkGoingDownAndComingBack) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
    const std::string host = "192.0.2.9";
    const std::string link = support::kDummyInterface;
    // A veth end gets its carrier a moment after it is set up (bounded wait).
    for (int i = 0; i < 3000 && !platform::Reachability::isReachable(host); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(platform::Reachability::isReachable(host));
    brivano_test::LaunchOptions options;
    options.webSiteHost = host;
    launch(options);
    EXPECT_EQ(screen().netWorkConnectView, nullptr) << "reachable at launch: no banner";

    int rc = -1;
    const std::string down = support::runCommand("ip link set " + link + " down 2>&1", &rc);
    ASSERT_EQ(rc, 0) << down;
    ASSERT_TRUE(runUntil([&] { return screen().netWorkConnectView != nullptr; }));
    platform::ui::View* banner = screen().netWorkConnectView;
    EXPECT_EQ(screen().netWorkConnectLabel->stringValue(), "当前网络异常,请检查后重试！");
    EXPECT_EQ(banner->alphaValue(), 1.0);
    const double w = mainWindow().frame().width;
    for (auto* button : {screen().downLoadBtn, screen().rankingBtn, screen().historyBtn, screen().searchBtn}) {
        click(*button);
        EXPECT_EQ(banner->frame(), (Rect{72, 0, w - 72, 34}));
        EXPECT_EQ(screen().view()->subviews().back(), banner) << "the banner stays on top";
        EXPECT_EQ(screen().netWorkConnectView, banner);
    }

    const std::string up = support::runCommand("ip link set " + link + " up 2>&1", &rc);
    ASSERT_EQ(rc, 0) << up;
    ASSERT_TRUE(runUntil([&] { return screen().netWorkConnectLabel->stringValue() == "网络已连接"; }));
    EXPECT_EQ(screen().netWorkConnectView, banner);
    EXPECT_EQ(banner->alphaValue(), 0.0);
    // The fade out runs to its end; the banner stays, invisible, until the next loss.
    ASSERT_TRUE(runUntil([&] { return !banner->presentationOpacity().has_value(); }, 30s));
    EXPECT_EQ(screen().netWorkConnectView, banner);
}

// Each tab as the main window shows it (the bar with that tab selected, the tab's page)
// and both upgrade prompts, against their goldens.
TEST_F(MainScreenApp, EachTabAndBothPromptsMatchTheirGoldens) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    launchScreens();
    screen().freshenLeftBarDwonLoadCount(3);
    const struct {
        brivano::ZelEnterMouseButton* ZelMainViewController::*button;
        const char* golden;
    } tabs[] = {{&ZelMainViewController::searchBtn, "tab_search"},
                {&ZelMainViewController::rankingBtn, "tab_ranking"},
                {&ZelMainViewController::downLoadBtn, "tab_download"},
                {&ZelMainViewController::historyBtn, "tab_history"}};
    for (const auto& tab : tabs) {
        SCOPED_TRACE(tab.golden);
        click(*(screen().*tab.button));
        mainWindow().trackPointer({500, 300});  // the pointer away from the bar
        settle();
        EXPECT_TRUE(matchesGolden(mainWindow(), std::string("tests/Brivano/main/golden/") + tab.golden + ".png"));
    }

    // Made with new as the upgrade check makes it: closing releases it.
    auto* prompt =
        new ZelUpGradePanel({0, 0, 451, 190}, platform::ui::WindowStyleTitled | platform::ui::WindowStyleClosable);
    prompt->setBodyInfo("1. 下载更快\n2. 播放更稳\n3. 新的排行榜\n4. 观看历史可删除\n5. 第五行不显示\n6. 第六行");
    prompt->orderFront();
    settle();
    EXPECT_TRUE(matchesGolden(*prompt, "tests/Brivano/main/golden/upgrade_prompt.png"));
    prompt->close();

    ZelLatestVersionPanel notice({0, 0, 441, 140}, platform::ui::WindowStyleTitled);
    notice.orderFront();
    settle();
    EXPECT_TRUE(matchesGolden(notice, "tests/Brivano/main/golden/latest_version.png"));
    notice.close();
    settle();
}
