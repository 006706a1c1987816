// ZelSearchResultViewController: the search result page. An embedded web view shows the
// outside web search engine's results for the searched entity (and whatever site the
// user reaches from there), under a top bar (home button, "more" button of the web
// notes pop-up, sniff button), the search box with its suggestion and history
// drop-downs, the address bar (ZelWebURLTopBar), an offline view, and the resource
// sniffer panel at the right edge.
//
// Opening (as the main screen does): create, set resourceFrom, mindEntity and keyword,
// put the view in place, set urlStr to the search address, set delegate and
// webToolBarAction. Later searches go through beginSearch(entity, from): the entity is
// saved in the search history, then its search address (webSearchAddress) loads.
// Every load asks the network probe (netManager, NetworkManager::IsAvailible unless a
// test gives another): unreachable shows the offline view over the web view and hides
// the panel (the request is still sent); reachable shows the panel and hands it the
// search.
//
// View 1008 x 624 at creation (W x H). Frames: web view (0, 0, W, H - 47) on the
// engine's pages (under the bars), (0, 0, W, H - 97) on others (up to the address
// bar); top bar (0, H - 61, W, 61) with the home button (21, 17.5, 27, 26), "more"
// (W - 124, 18.5, 29, 24) and sniff button (W - 85, 15.5, 70, 30); search box
// (74, H - 48, 430, 33); address bar (0, H - 97, W, 36); offline view (0, 0, W, H - 61);
// suggestions and history (box x, box y - 195, 430, 196) and (box x, box y - 233, 430,
// 234), hidden. Stacking, bottom to top: web view, top bar, box, address bar, offline
// view, panel, suggestions, history; the pop-up on top while open. Each part's object
// name is its property's name.
//
// Web view callbacks (main frame only, see WebView.hpp): a start sets the web view's
// height for the address and the arrows; a title is the page's title, on the engine's
// pages (address containing webSearchMarker) it gives the keyword (text before the
// first title suffix) except for the first title after a search; on other sites the
// address is sniffed once in a row; a new address goes to the address bar and to the
// web history; a finish updates the arrows and the current address. Callbacks without
// a main-frame address skip the steps that need one.
//
// Keys and clicks: the page is the box's text field delegate (Up and Down go to the
// table of whichever one drop-down shows, always taken); key releases of Return, Down
// and Up reach it along the responder chain (only these are written to the debug log);
// a click on the background drops the focus, hides both drop-downs and the pop-up.
//
// Web notes: each new address in the address bar goes to the web notes store's history
// (a listed address moves to the front, else a new record on the store's queue); the
// address bar's bookmark request adds a record, or, with 300 bookmarks stored, runs
// the "提示" alert (ZelCollectAlert) modally with the page as its window delegate.
// The "more" button toggles the web notes pop-up (ZelWebToolBar, 132 x 74, its top
// right 4 points right of the button's left edge and 1 point under it, staying at the
// top right); every other page action closes it. The page holds the pop-up weakly and
// counts it as shown only while it is in the page's view, so one that took itself away
// after a row was chosen is closed for the next click.
//
// A web view that cannot run here (the services' webViewUnavailable gives a reason: the
// browser refuses to run as root with its sandbox on, which would end the process) is
// never made: the page holds a view that loads nothing, loads no address, and shows
// its failure state instead (webFailView over the web view's place, "网页无法显示" and
// the reason), logged once; the search box, the sniffer panel and the rest of the
// application go on.
//
// Safe forms: a urlStr that is no http or https address loads nothing; logged
// addresses lose any user name and password.
//
// Threads: main thread only. The closures given to the parts hold the page weakly.
// Release closes the web view (no callback follows) and detaches every part.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Search/ZelCollectAlert.hpp"
#include "Brivano/classes/UI/Search/ZelSearchBoxOwner.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultServices.hpp"
#include "Brivano/classes/UI/Search/ZelSnifferViewController.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchField.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHistoryTableView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelWebToolBar.hpp"
#include "Brivano/classes/UI/Search/Views/ZelWebURLTopBar.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"
#include "ui/web/WebView.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

class ZelSearchResultViewControllerDelegate {
public:
    virtual ~ZelSearchResultViewControllerDelegate() = default;
    // The home button was pressed: the main screen shows the search home again.
    virtual void searchResultBackButtonAction() = 0;
};

class ZelSearchResultViewController : public ZelBaseViewController,
                                      public ZelSearchBoxOwner,
                                      public platform::ui::WindowDelegate,
                                      private platform::ui::web::WebViewDelegate {
public:
    using Entity = corbelle::ZelSearchMindEntity;
    static constexpr double kTopBarHeight = 61;
    static constexpr double kSearchFieldHeight = 33;
    static constexpr double kURLBarHeight = 36;
    // Bookmarks the store may hold before a new one asks to replace the oldest.
    static constexpr std::size_t kCollectLimit = 300;

    // What the page asks of the rest of the application, handed in by whoever opens it.
    using Services = ZelSearchResultServices;

    explicit ZelSearchResultViewController(Services services);
    ~ZelSearchResultViewController() override;

    // Set by the main screen; handed to each web notes pop-up.
    std::function<void(bool history)> webToolBarAction;
    // keyword (the search box's): the main screen's, then each suggestion answer's,
    // then one read from an engine result title.
    SearchFrom resourceFrom = SearchFrom::INPUT;
    // Not owned: the main screen, which outlives the page.
    ZelSearchResultViewControllerDelegate* delegate = nullptr;
    // False from each search start to the first title, true after it.
    bool isBaiduLinkKeyword = false;
    std::optional<Entity> mindEntity;
    // Asked by updateSnifferView whether the network is reachable now.
    std::function<bool()> netManager;

    const std::optional<std::string>& urlStr() const { return urlStr_; }
    // Stores the address; a present one loads in the web view (with the page as its
    // delegate) and runs updateSnifferView.
    void setUrlStr(std::optional<std::string> url);

    platform::ui::web::WebView* webView() const { return webView_; }
    ZelButton* backButton() const { return backButton_; }
    ZelSnifferButton* snifferButton() const { return snifferButton_; }
    ZelButton* historyButton() const { return historyButton_; }
    // Made on first use.
    platform::ui::View* topBar();
    ZelWebURLTopBar* urlTopBar();
    platform::ui::View* breakNetView();
    // The failure state of a web view that cannot run here; made on first use, in the
    // page only then.
    platform::ui::View* webFailView();
    // Why the web view cannot run here, "" when it runs (asked once, at creation).
    const std::string& webViewUnavailable() const { return webViewUnavailable_; }
    ZelSnifferViewController* snifferViewController();
    // The web notes pop-up while it shows in the page's view, else null (one that took
    // itself away after a row was chosen counts as closed).
    ZelWebToolBar* webToolBar() const;
    // The bookmark-limit alert while it runs, else null.
    ZelCollectAlert* collectAlert() const { return collectAlert_.get(); }

    const std::string& currentMainFrameURL() const { return currentMainFrameURL_; }
    // Stores the address and gives it to the panel as its currentURL.
    void setCurrentMainFrameURL(std::string url);
    std::string currentMainFrameTitle;

    void loadView() override;
    void beginSearch(std::optional<Entity> entity, SearchFrom from) override;
    // The stored history's first 10 entities into the history drop-down (never shows it).
    void refreshHistoryList();
    void updateSnifferView();
    void retryButtonClicked();
    void loadWebView();
    std::string getKeyword() const;
    void backButtonClicked(platform::ui::View* sender);

    // A suggestion answer without its keyword (the keyword stays).
    using ZelSearchBoxOwner::requestDataFinish;
    void requestDataFinish(const corbelle::ZelSearchMindResultEntity* result, bool isEmpty);
    // The history drop-down's deletions (an index outside the stored list is ignored).
    void deleteHistoryEntry(long index);
    void deleteAllHistory();
    void keyUp(const platform::ui::Event& e) override;
    void mouseDown(const platform::ui::Event& e) override;

    // The address bar's clicks.
    void topBarAction(ZelURLTopClickType click);
    // The sniff button: closes the pop-up, folds the panel.
    void foldSnifferView();
    // The panel's search started (false) or ended (true): the sniff button's icon
    // animation starts (unless it runs) or stops.
    void snifferButtonLoading(bool finished);

    // The "more" button: opens the web notes pop-up, or closes the open one.
    void historyButtonClicked();
    void hiddenWebToolBar();

    // Web notes of the page. recordWebHistory: the address U now in the address bar goes
    // into the web history: a listed entry of U moves to the front with the current
    // time, otherwise a new record is queued for the store (makeWebNoteRecord).
    void recordWebHistory(const std::string& url);
    // The address bar's bookmark request for the page it shows. Below the limit the
    // record is queued for the store (nothing without an address); at the limit (more
    // than kCollectLimit - 1 stored) the "提示" alert asks to replace the oldest one and
    // runs modally until it closes (it is not shown without an address).
    void topBarCollectClicked();
    // The alert's "取消": the address bar's bookmark button is off again.
    void cancelAction();
    // The alert closes (the page is its window delegate): only the page's own alert,
    // matched by identity; cancelled or closed by its close box, the bookmark button goes
    // off; its modal run ends (once, through the alert).
    void windowWillClose(platform::ui::Window& window) override;
    // The record of the page now: keyword (the page's, else the entity's name), the
    // address bar's address, the entity's code and type ("" without them), the current
    // wall-clock time in seconds since 1970 and the page's title.
    WebEntity makeWebNoteRecord() const;

protected:
    platform::ui::Rect searchFieldFrame() override;
    double searchMindTableHeight() const override { return 196; }
    double searchHistoryTableHeight() const override { return 234; }
    unsigned searchBoxAutoresizingMask() const override {
        return platform::ui::ViewMaxXMargin | platform::ui::ViewMinYMargin;
    }

private:
    // WebViewDelegate
    void webViewDidStartProvisionalLoad(platform::ui::web::WebView& view) override;
    void webViewDidReceiveTitle(platform::ui::web::WebView& view, const std::string& title) override;
    void webViewDidFinishLoad(platform::ui::web::WebView& view) override;

    // Loads urlStr as the setter does.
    void loadURL();
    // The web view's frame for a page at `url` (taller on the engine's pages).
    void fitWebView(const std::string& url);
    void updateArrows();

    std::optional<std::string> urlStr_;
    std::string webViewUnavailable_;
    ZelSnifferServices snifferServices_; // handed to the sniffer panel the page makes
    std::function<corbelle::KXReport&()> reporter_; // the services' reporter: the back button's and the web tool bar's clicks
    platform::ui::web::WebView* webView_ = nullptr;
    ZelButton* backButton_ = nullptr;
    ZelSnifferButton* snifferButton_ = nullptr;
    ZelButton* historyButton_ = nullptr;
    platform::ui::View* topBar_ = nullptr;
    ZelWebURLTopBar* urlTopBar_ = nullptr;
    platform::ui::View* breakNetView_ = nullptr;
    platform::ui::View* webFailView_ = nullptr;
    std::unique_ptr<ZelSnifferViewController> snifferViewController_;
    // Held weakly: a pop-up that took itself away deletes itself.
    QPointer<ZelWebToolBar> webToolBar_;
    // Shared with the modal run, which keeps the alert until it has returned (the alert
    // closes from inside its own click, and the page may go while it runs).
    std::shared_ptr<ZelCollectAlert> collectAlert_;
    std::string currentMainFrameURL_;
};

}  // namespace brivano
