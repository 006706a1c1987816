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
// (it asks only while it holds none).
//
// Pages reached from the search screens (made here on request, held here):
//  - the search result page: a search on the search home always opens a new one (the
//    one open before is dropped); a ranking entry reuses the open one (its keyword
//    becomes the entry's name, it shows again and searches the entry itself) or opens
//    one when none is; its home button shows the search home and drops it. It stays
//    open across tab switches: the search tab shows it instead of the home.
//  - the web-history and bookmarks pages: each pop-up row click of the home or the
//    result page opens a fresh one over the page shown (which stays beneath); their
//    back button runs the search tab's work (the result page, else the home); a row
//    opens a new result page on the entry's address with origin HISTORY.
// An entry's suggestion looks its resources up on the sniffer panel only when its
// address is on the web search engine's host and it carries a code, a type and a
// keyword. An entry without an http or https address opens a page that loads nothing.
// Dropped pages leave the right area at once and are deleted once the event that
// dropped them is over (the result page's home button drops the page it belongs to).
//
// The right area is held to at least 1008 x 626 points, so the screen never lays out
// below 1080 x 626: a window whose content this screen is cannot get smaller.
//
// Threads: main thread only (notifications arrive on the main thread).
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHotView.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebCollectController.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebHistoryController.hpp"
#include "Brivano/classes/main/ZelMainScreenServices.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/Weakly.hpp"

#include "base/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brivano {
class ZelEnterMouseButton;
class ZelLabel;
class ZelRankingViewController;
} // namespace brivano

class ZelMainViewController : public platform::ui::ViewController,
                              public platform::ui::Lifetime,
                              public ZelDownLoadViewControllerDelegate,
                              public brivano::ZelSearchViewDelegate,
                              public brivano::ZelSearchResultViewControllerDelegate {
public:
    using SearchFrom = corbelle::KXReportCommon::SearchFrom;

    // What the screen asks of the rest of the application, handed in by whoever makes
    // it (the main window: the application delegate's record).
    using Services = ZelMainScreenServices;

    explicit ZelMainViewController(Services services);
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

    // Routing of the search screens' requests (see the file comment).
    // A new result page on `urlStr` (none: a page that loads nothing).
    void openSearchResultPage(const std::optional<std::string>& urlStr, const corbelle::ZelSearchMindEntity& mindEntity,
                              SearchFrom from, const std::optional<std::string>& keyword);
    // A ranking entry: the search tab's look, then the open page or a new one.
    void rankingBeginSearch(const std::string& urlStr, const corbelle::ZelSearchMindEntity& mindEntity, SearchFrom from);
    void searchResultBackButtonAction() override;
    // A pop-up row: true the web history, false the bookmarks.
    void webToolBarClicked(bool history);
    void historyCellDidSelected(const brivano::WebEntity& entry);

    platform::ui::ViewController* currntViewController = nullptr;
    std::unique_ptr<platform::ui::ViewController> searchVC, downloadVC, historyVC;
    // Shared: its views hold it weakly.
    std::shared_ptr<brivano::ZelRankingViewController> rankingVC;
    // The search result page while one is open, and the last web-notes page of each kind.
    std::unique_ptr<brivano::ZelSearchResultViewController> searchResultViewController;
    std::unique_ptr<brivano::ZelWebHistoryController> webHistoryController;
    std::unique_ptr<brivano::ZelWebCollectController> webCollectController;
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
    // The bar's look with `tab` selected.
    void selectBarLook(int tab);
    // Puts `page`'s view in the right area, framed and pinned (the page shown before stays).
    void placePage(platform::ui::ViewController* page);
    // Out of the right area now, deleted once the running event is over.
    void dropPage(std::unique_ptr<platform::ui::ViewController> page);
    Services services_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    std::vector<platform::ui::ConstraintRef> bannerPins_;
    // The views made in init and not yet in the view tree (owned until loadView).
    std::vector<std::unique_ptr<platform::ui::View>> unplaced_;
};
