// ZelMainViewController: the screen that fills the main window: a dark 72-point left
// bar with four tab buttons (search, rankings, downloads, watch history), a right area
// showing one page at a time, a red badge with the number of unfinished downloads on
// the downloads button, and a banner along the bottom of the right area that fades in
// when the network is lost and fades out, saying so, when it returns. The four tab
// screens are made once and kept; a switch only moves their views in and out of the
// right area. A click on a bar button first saves the download queue order, then
// switches, then reports "leftclick" with the tab's word.
//
// The search tab shows the search home (the screen is its delegate: the hot words'
// request past their last page switches to the rankings as the rankings button does,
// without a report); the downloads tab shows the download list (the screen is its
// freshendelegate, the list's table reloads at each switch to it); the watch-history
// tab shows the watch history (its reloadData at each switch); the rankings tab shows
// the ranking page, made at launch, whose bar asks for its blocks at each switch to it
// (it asks only while it holds none). The ranking page's searches open nothing until
// they are routed to the search result page (its beginSearchAction is not set here).
//
// The right area is held to at least 1008 x 626 points, so the screen never lays out
// below 1080 x 626: a window whose content this screen is cannot get smaller.
//
// Threads: main thread only (notifications arrive on the main thread).
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHotView.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"

#include "base/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brivano {
class ZelEnterMouseButton;
class ZelLabel;
class ZelRankingViewController;
} // namespace brivano

class ZelMainViewController : public platform::ui::ViewController,
                              public ZelDownLoadViewControllerDelegate,
                              public brivano::ZelSearchViewDelegate {
public:
    // The download framework and statistics services the screen uses; standard() are
    // the application's (ZelTaskManager, ZelDownloadTaskManager, KXReport).
    struct Services {
        std::function<std::int64_t()> unfinishedCount;
        std::function<void()> saveQueueOrder;
        std::function<void(const std::string& event, const std::string& location)> reportClick;
        static Services standard();
        // Test-only: what standard() gives from now on (tests that run the screens
        // without the engine give stand-ins); an empty maker gives the application's
        // services again.
        static void setStandardForTests(std::function<Services()> make);
    };

    explicit ZelMainViewController(Services services = Services::standard());
    ~ZelMainViewController() override;

    void loadView() override;
    void loadLeftBarView();
    void loadLeftBarBtn();
    void loadDownloadCountView();
    void loadRightView();
    void loadChildControllers();

    void freshenLeftBarDwonLoadCount(std::int64_t count) override;
    void addDownloadTask();
    void leftBarBtnClick(platform::ui::View* sender);
    void searchBtnClick();
    void rankingBtnClick();
    void downLoadBtnClick();
    void historyBtnClick();
    void nav2RankView() { rankingBtnClick(); }
    void showRankingView() override { nav2RankView(); }
    void addCurrentViewController(platform::ui::ViewController* page);
    void layoutSubView(platform::ui::View* view);
    void addNetWorkConnectView();
    void removeNetWorkConnectView();
    void setNerWorkImageAndLabelFrame();

    platform::ui::ViewController* currntViewController = nullptr;
    std::unique_ptr<platform::ui::ViewController> searchVC, downloadVC, historyVC;
    // Shared: its views hold it weakly.
    std::shared_ptr<brivano::ZelRankingViewController> rankingVC;
    // The search result page while one is open (opened by the search screens).
    platform::ui::ViewController* searchResultViewController = nullptr;
    std::vector<platform::ui::ConstraintRef> childViewControllerConstraint;
    platform::ui::View* rightView = nullptr;
    platform::ui::View* leftBarView = nullptr;
    brivano::ZelEnterMouseButton* searchBtn = nullptr;
    brivano::ZelEnterMouseButton* rankingBtn = nullptr;
    brivano::ZelEnterMouseButton* downLoadBtn = nullptr;
    brivano::ZelEnterMouseButton* historyBtn = nullptr;
    platform::ui::View* downloadCountView = nullptr;
    brivano::ZelLabel* downloadCountLabel = nullptr;
    platform::ui::View* netWorkConnectView = nullptr;
    platform::ui::ImageView* netWorkConnectImageView = nullptr;
    brivano::ZelLabel* netWorkConnectLabel = nullptr;
    std::vector<platform::ui::ConstraintRef> netWorkConstraints;

private:
    struct Tab;
    void switchTo(int tab);
    Services services_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    std::vector<platform::ui::ConstraintRef> bannerPins_;
    // The views made in init and not yet in the view tree (owned until loadView).
    std::vector<std::unique_ptr<platform::ui::View>> unplaced_;
};
