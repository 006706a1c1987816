// The main screen: left bar, right area, badge, network banner and tab switching.
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/History/ZelHistoryViewController.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"
#include "Brivano/classes/main/AppNames.hpp"

#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/Animation.hpp"

#include "base/MainQueue.hpp"

using namespace platform::ui;
using A = LayoutAttribute;

namespace {
// The resting colour of the bar and its buttons; an unselected button blends into the bar.
const Color kBarColour = Color::rgb255(33, 33, 63, 0.98);
const Color kSelectedColour = Color::rgb255(27, 27, 53, 0.98);

// The bar buttons: tooltip, rest image, report word (the selected image adds "_hover").
struct TabInfo {
    const char* tooltip;
    const char* image;
    // Sent as the location of the "leftclick" report.
    const char* word;
};
// The position is the tab number. The button arrays in loadLeftBarBtn(), leftBarBtnClick() and
// selectBarLook() and the page array in switchTo() use the same order, so a change here must be
// made in all of them.
const TabInfo kTabs[4] = {
    {"搜索", "search_mainBar", "search"},
    {"排行榜", "ranking_mainBar", "top"},
    {"下载", "downLoad_mainBar", "download"},
    {"观看历史", "history_mainBar", "history"},
};
} // namespace

// Makes the fixed views before the screen's own view exists, so their pointers are valid from
// construction on. They have no parent yet; loadView() places them.
ZelMainViewController::ZelMainViewController(Services services) : services_(std::move(services)) {
    // Gives ownership to unplaced_ and returns the pointer with its own type. A screen destroyed
    // before its view ever loaded frees the views this way.
    auto keep = [this](auto* v) {
        unplaced_.emplace_back(v);
        return v;
    };
    leftBarView = keep(new View({0, 0, 72, 626}));
    searchBtn = keep(new brivano::ZelEnterMouseButton({0, 542, 72, 51}));
    rankingBtn = keep(new brivano::ZelEnterMouseButton({0, 491, 72, 51}));
    downLoadBtn = keep(new brivano::ZelEnterMouseButton({0, 440, 72, 51}));
    historyBtn = keep(new brivano::ZelEnterMouseButton({0, 389, 72, 51}));
    rightView = keep(new View({72, 0, 1008, 626}));
    downloadCountView = keep(new View({35, 8, 18, 18}));
    downloadCountLabel = keep(new brivano::ZelLabel({35, 8, 18, 16}));
    // Registered already here: a download added before the view loads updates the badge views,
    // which exist though they are in no tree yet.
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        AddTasksNotification, [this](const platform::Notification&) { addDownloadTask(); }));
}

ZelMainViewController::~ZelMainViewController() {
    endLifetime();
    // The observers capture this, so none may outlive the screen.
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (isViewLoaded()) view()->removeConstraints(childViewControllerConstraint);
    // Pages whose views are out of the tree go with their controllers; the ones in the
    // right area would belong to it.
    for (ViewController* page : std::initializer_list<ViewController*>{
             searchVC.get(), rankingVC.get(), downloadVC.get(), historyVC.get(), searchResultViewController.get(),
             webHistoryController.get(), webCollectController.get()})
        if (page && page->isViewLoaded() && page->view()->superview()) page->view()->removeFromSuperview();
}

void ZelMainViewController::loadView() {
    auto* root = new View({0, 0, 1080, 624});
    root->setWantsLayer(true);
    // Set before the loading steps, which fetch the root through view().
    setView(root);
    // Ownership passes to the view tree: the bar and the right area go into the root, the four
    // buttons into the bar, the two badge views into the download button. A view made through
    // keep() and not added below would have no owner.
    for (auto& v : unplaced_) v.release(); // each joins the tree below
    unplaced_.clear();
    loadLeftBarView();
    loadLeftBarBtn();
    loadDownloadCountView();
    loadRightView();
    loadChildControllers();
    // Without the service the count is 0, which hides the badge.
    freshenLeftBarDwonLoadCount(services_.unfinishedCount ? services_.unfinishedCount() : 0);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The network observers wait until here, because the banner goes into the root view and is
    // pinned to the left bar.
    observers_.push_back(center.addObserver(NETWORKMANAGER_STASTUS_NOTREACHABLE,
                                            [this](const platform::Notification&) { addNetWorkConnectView(); }));
    observers_.push_back(center.addObserver(NETWORKMANAGER_STASTUS_REACHABLE,
                                            [this](const platform::Notification&) { removeNetWorkConnectView(); }));
    // Needs the controllers made above. The search tab is the one shown first.
    switchTo(0);
    if (services_.saveQueueOrder) services_.saveQueueOrder();
}

// Pins the bar to the root's top, bottom and leading edge at a fixed width of 72; the right area
// later starts at its trailing edge.
void ZelMainViewController::loadLeftBarView() {
    View* root = view();
    root->addSubview(leftBarView);
    leftBarView->setWantsLayer(true);
    leftBarView->setBackgroundColor(kBarColour);
    root->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Otherwise the view's frame would also be turned into constraints, which could contradict the
    // pins below.
    leftBarView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints({Constraint::equal(leftBarView, A::Top, root, A::Top),
                          Constraint::equal(leftBarView, A::Bottom, root, A::Bottom),
                          Constraint::equal(leftBarView, A::Leading, root, A::Leading),
                          Constraint::fixed(leftBarView, A::Width, 72)});
}

// Stacks the buttons by pinning each one's top to the bottom of the one before. With a first
// offset of 33 and a height of 51 they start at 33, 84, 135 and 186 from the bar's top.
void ZelMainViewController::loadLeftBarBtn() {
    brivano::ZelEnterMouseButton* buttons[4] = {searchBtn, rankingBtn, downLoadBtn, historyBtn};
    View* above = leftBarView;
    for (int i = 0; i < 4; ++i) {
        Button* b = buttons[i];
        leftBarView->addSubview(b);
        b->setBordered(false);
        b->setWantsLayer(true);
        b->setBackgroundColor(kBarColour);
        b->setImage(Image::named(kTabs[i].image));
        b->setHighlightsBy(0);
        b->setToolTip(kTabs[i].tooltip);
        // One handler serves all four buttons and tells them apart by the sender.
        b->setAction([this](View* sender) { leftBarBtnClick(sender); });
        b->setTranslatesAutoresizingMaskIntoConstraints(false);
        leftBarView->addConstraints({i == 0 ? Constraint::equal(b, A::Top, leftBarView, A::Top, 33)
                                            : Constraint::equal(b, A::Top, above, A::Bottom),
                                     Constraint::equal(b, A::Leading, leftBarView, A::Leading),
                                     Constraint::equal(b, A::Trailing, leftBarView, A::Trailing),
                                     Constraint::fixed(b, A::Height, 51)});
        above = b;
    }
}

// The badge is two siblings on the download button: a red rounded view and the number, added after
// it so that it lies on top. They are separate views, so each show or hide has to treat both.
void ZelMainViewController::loadDownloadCountView() {
    downloadCountView->setWantsLayer(true);
    downloadCountLabel->setWantsLayer(true);
    downloadCountView->setBackgroundColor(Color::rgb255(244, 93, 86));
    downloadCountView->setCornerRadius(8);
    downloadCountView->setMasksToBounds(true);
    downloadCountView->setHidden(true);
    downLoadBtn->addSubview(downloadCountView);
    downloadCountLabel->setTextColor(Color::white());
    downloadCountLabel->setFont(Font::system(12));
    downloadCountLabel->setAlignment(TextAlignment::Center);
    downloadCountLabel->setHidden(true);
    downLoadBtn->addSubview(downloadCountLabel);
}

// The right area takes what the bar leaves, but at least 1008 by 626; with the bar's 72 that makes
// the root at least 1080 wide.
void ZelMainViewController::loadRightView() {
    View* root = view();
    root->addSubview(rightView);
    rightView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints({Constraint::equal(rightView, A::Top, root, A::Top),
                          Constraint::equal(rightView, A::Bottom, root, A::Bottom),
                          Constraint::equal(rightView, A::Leading, leftBarView, A::Trailing),
                          Constraint::equal(rightView, A::Trailing, root, A::Trailing),
                          Constraint::fixed(rightView, A::Width, 1008, LayoutRelation::GreaterOrEqual),
                          Constraint::fixed(rightView, A::Height, 626, LayoutRelation::GreaterOrEqual)});
}

void ZelMainViewController::loadChildControllers() {
    // The search home, the ranking page, the download list and the watch history; their
    // views load when first shown. The searches and pop-up rows of the home and the
    // ranking page come back here.
    auto home = std::make_unique<brivano::ZelSearchViewController>(services_.posterServices);
    home->delegate = this;
    home->beginSearchAction = weakly(this, [](ZelMainViewController& s, const std::string& urlStr,
                                              const corbelle::ZelSearchMindEntity& entity, SearchFrom from,
                                              const std::string& keyword) {
        s.openSearchResultPage(urlStr, entity, from, keyword);
    });
    home->webToolBarAction = weakly(this, [](ZelMainViewController& s, bool history) { s.webToolBarClicked(history); });
    searchVC = std::move(home);
    rankingVC = std::make_shared<brivano::ZelRankingViewController>(services_.rankingServices);
    // Goes through rankingBeginSearch(), not straight to the result page: the search starts on
    // another tab, so the bar's selection has to move as well.
    rankingVC->beginSearchAction = weakly(this, [](ZelMainViewController& s, const std::string& urlStr,
                                                   const corbelle::ZelSearchMindEntity& entity, SearchFrom from) {
        s.rankingBeginSearch(urlStr, entity, from);
    });
    // The download list and the watch history ask the application through the one
    // record the screen was handed (without one: a record that asks nothing).
    const brivano::ZelDownloadServicesRef services =
        services_.downloadServices ? services_.downloadServices : std::make_shared<const brivano::ZelDownloadServices>();
    // Set up through its own type first, since downloadVC holds it as a plain ViewController and
    // switchTo() has to cast it back.
    auto downloads = std::make_unique<brivano::ZelDownLoadViewController>(services);
    downloads->freshendelegate = this;
    downloadVC = std::move(downloads);
    historyVC = std::make_unique<ZelHistoryViewController>(services);
}

// Below 1 both badge views are hidden; 1 to 99 shows the number, and from 100 on it reads "99+".
void ZelMainViewController::freshenLeftBarDwonLoadCount(std::int64_t count) {
    if (count < 1) {
        downloadCountLabel->setHidden(true);
        downloadCountView->setHidden(true);
        return;
    }
    downloadCountLabel->setHidden(false);
    downloadCountView->setHidden(false);
    downloadCountLabel->setStringValue(count < 100 ? std::to_string(count) : "99+");
    // The order matters: the text decides the label's size, the origin is put back to its fixed
    // place, and only then is the frame read for the red view.
    downloadCountLabel->sizeToFit();
    downloadCountLabel->setFrameOrigin({35, 8});
    const Rect l = downloadCountLabel->frame();
    // One point more on each side: a label at 35, 8 sized 14 by 15 gives a red view at 34, 7 sized
    // 16 by 17.
    downloadCountView->setFrame({l.x - 1, l.y - 1, l.width + 2, l.height + 2});
}

// The notification's content is not used; the count is asked for afresh, so several notices in a
// row cannot make it drift.
void ZelMainViewController::addDownloadTask() {
    freshenLeftBarDwonLoadCount(services_.unfinishedCount ? services_.unfinishedCount() : 0);
}

// Saves the queue order on each click, then looks up the tab by comparing the sender with the
// buttons. A sender that is none of them changes no tab and reports nothing.
void ZelMainViewController::leftBarBtnClick(View* sender) {
    if (services_.saveQueueOrder) services_.saveQueueOrder();
    const View* buttons[4] = {searchBtn, rankingBtn, downLoadBtn, historyBtn};
    for (int i = 0; i < 4; ++i) {
        if (sender != buttons[i]) continue;
        switchTo(i);
        // A click on the ranking button reports "leftclick" with "top". The report is made here
        // and not in switchTo(), so tab changes made by the program are not counted as clicks.
        if (services_.reportClick) services_.reportClick("leftclick", kTabs[i].word);
        return;
    }
}

// These four switch as a bar click does, but save no queue order and send no report.
void ZelMainViewController::searchBtnClick() { switchTo(0); }
void ZelMainViewController::rankingBtnClick() { switchTo(1); }
void ZelMainViewController::downLoadBtnClick() { switchTo(2); }
void ZelMainViewController::historyBtnClick() { switchTo(3); }

// Changes the bar's look only, not the page. For tab 1 the second button gets
// "ranking_mainBar_hover" and the selected colour, while the other three return to their rest
// image and colour.
void ZelMainViewController::selectBarLook(int tab) {
    Button* buttons[4] = {searchBtn, rankingBtn, downLoadBtn, historyBtn};
    for (int i = 0; i < 4; ++i)
        buttons[i]->setImage(Image::named(std::string(kTabs[i].image) + (i == tab ? "_hover" : "")));
    for (int i = 0; i < 4; ++i) buttons[i]->setBackgroundColor(i == tab ? kSelectedColour : kBarColour);
}

void ZelMainViewController::switchTo(int tab) {
    selectBarLook(tab);
    // An open result page stands in for the search home, so coming back to the search tab shows
    // the results that were left. Only the result page's back button leads to the home again.
    ViewController* pages[4] = {searchResultViewController ? searchResultViewController.get() : searchVC.get(),
                                rankingVC.get(), downloadVC.get(), historyVC.get()};
    // Placed before the steps below, because placing loads the page's view and the reloads work on
    // what that view holds.
    addCurrentViewController(pages[tab]);
    // The tabs' final steps belong to their own screens.
    if (tab == 1) rankingVC->requestNavi();
    if (tab == 2)
        if (auto* downloads = dynamic_cast<brivano::ZelDownLoadViewController*>(downloadVC.get());
            downloads && downloads->tableView)
            downloads->tableView->reloadData();
    if (tab == 3)
        if (auto* history = dynamic_cast<ZelHistoryViewController*>(historyVC.get())) history->reloadData();
}

// Takes the shown page's view out of the tree and puts the new one in. The old controller stays
// alive in its own member, so its state is there on return. Passing the page already shown is
// fine: its view is taken out and added again.
void ZelMainViewController::addCurrentViewController(ViewController* page) {
    if (currntViewController && currntViewController->isViewLoaded()) currntViewController->view()->removeFromSuperview();
    placePage(page);
}

// Makes the page current, fills the right area with its view and pins it there. It does not remove
// the view shown before; callers that want that do it first. currntViewController owns nothing, so
// the caller must keep the page alive in a member.
void ZelMainViewController::placePage(ViewController* page) {
    currntViewController = page;
    View* v = page->view();
    // Gives the view its full size at once, before the pins take over.
    v->setFrame(rightView->bounds());
    rightView->addSubview(v);
    layoutSubView(v);
}

// Takes a page over and removes what still refers to it: the current pointer, the pins and its
// place in the tree. The controller itself is freed later from the main queue. An empty pointer
// does nothing, so callers need not check whether a page was open.
void ZelMainViewController::dropPage(std::unique_ptr<ViewController> page) {
    if (!page) return;
    // Otherwise the next page change would call into a freed controller.
    if (currntViewController == page.get()) currntViewController = nullptr;
    if (page->isViewLoaded()) {
        View* v = page->view();
        // Its pins name the view: they go with it.
        for (const ConstraintRef& c : childViewControllerConstraint)
            if (c->first == v || c->second == v) {
                // The four pins are always set together for one view, so one match means all of
                // them go. If another page has been placed since, they name that page's view and
                // stay. The break is needed because the clear ends the list being walked.
                view()->removeConstraints(childViewControllerConstraint);
                childViewControllerConstraint.clear();
                break;
            }
        v->removeFromSuperview();
    }
    // The page may be the one whose button is being handled now (the home button).
    std::shared_ptr<ViewController> held(std::move(page));
    platform::mainQueue().async([held]() mutable { held.reset(); });
}

// Shows a new result page in place of the current page and of any earlier result page. The new one
// is placed before the old one is dropped, so by then the pins name the new view and dropPage()
// leaves them alone.
void ZelMainViewController::openSearchResultPage(const std::optional<std::string>& urlStr,
                                                 const corbelle::ZelSearchMindEntity& mindEntity, SearchFrom from,
                                                 const std::optional<std::string>& keyword) {
    if (currntViewController && currntViewController->isViewLoaded()) currntViewController->view()->removeFromSuperview();
    // Cleared because the current page may be the earlier result page, which is dropped below.
    currntViewController = nullptr;
    auto page = std::make_unique<brivano::ZelSearchResultViewController>(services_.resultPageServices);
    // Filled in before placePage(), which loads the view, so the page has its search data by then.
    page->resourceFrom = from;
    page->mindEntity = mindEntity;
    page->keyword = keyword;
    placePage(page.get());
    // A present address loads (the page becomes the web view's delegate) and updates the
    // sniffer panel; without one the panel is still brought up to date.
    page->setUrlStr(urlStr);
    if (!urlStr) page->updateSnifferView();
    page->delegate = this;
    // Moved out first, so that the member holds the new page before the old one is taken apart.
    std::unique_ptr<ViewController> previous = std::move(searchResultViewController);
    searchResultViewController = std::move(page);
    dropPage(std::move(previous));
    searchResultViewController->webToolBarAction =
        weakly(this, [](ZelMainViewController& s, bool history) { s.webToolBarClicked(history); });
}

// Starts a search from the ranking page: the bar moves to the search tab and the result page is
// shown. A result page that is already open is used again instead of being replaced.
void ZelMainViewController::rankingBeginSearch(const std::string& urlStr, const corbelle::ZelSearchMindEntity& mindEntity,
                                               SearchFrom from) {
    // Only the look changes; switchTo(0) would also place a page, which is done below.
    selectBarLook(0);
    // An entity without a name searches with an empty keyword.
    const std::string keyword = mindEntity.name.value_or("");
    if (!searchResultViewController) {
        openSearchResultPage(urlStr, mindEntity, from, keyword);
        return;
    }
    brivano::ZelSearchResultViewController* page = searchResultViewController.get();
    page->keyword = keyword;
    // Placed before the search begins, so the page's view is loaded and visible when the search
    // reaches it.
    addCurrentViewController(page);
    page->beginSearch(mindEntity, from);
}

// Places the home first, so the current pointer and the pins already name it when the result page
// is dropped. The move leaves searchResultViewController empty, and the search tab then opens the
// home again.
void ZelMainViewController::searchResultBackButtonAction() {
    addCurrentViewController(searchVC.get());
    dropPage(std::move(searchResultViewController));
}

// Opens the web history for true and the web collection for false. Each opening makes a new page
// and drops the earlier one of the same kind, while the page of the other kind is kept.
void ZelMainViewController::webToolBarClicked(bool history) {
    // Back means the search tab: the result page when one is open, else the search home.
    auto back = weakly(this, [](ZelMainViewController& s) { s.searchBtnClick(); });
    auto open = weakly(this, [](ZelMainViewController& s, const brivano::WebEntity& entry) {
        s.historyCellDidSelected(entry);
    });
    if (history) {
        dropPage(std::move(webHistoryController));
        auto page = std::make_unique<brivano::ZelWebHistoryController>();
        // Placing loads the view, so the delete button and the table can be used below.
        placePage(page.get());
        webHistoryController = std::move(page);
        webHistoryController->backAction = back;
        webHistoryController->historyCellAction = open;
        // With an empty history there is nothing to delete, so the button is hidden.
        webHistoryController->deleteButton()->setHidden(brivano::ZelWebNoteManager::shareInstance().historyArray().empty());
        webHistoryController->tableView()->reloadData();
        return;
    }
    // Dropped before the new one is placed: if the earlier page is the one showing, its pins and
    // its view go with it.
    dropPage(std::move(webCollectController));
    auto page = std::make_unique<brivano::ZelWebCollectController>();
    placePage(page.get());
    webCollectController = std::move(page);
    webCollectController->backAction = back;
    webCollectController->collectCellAction = open;
    webCollectController->tableView()->reloadData();
}

// Turns a history or collection entry back into a search entity and opens its address in a new
// result page. An empty entry does nothing.
void ZelMainViewController::historyCellDidSelected(const brivano::WebEntity& entry) {
    if (!entry) return;
    // These three keys are always present, as empty texts; code, rtype and name are added only
    // when the entry holds them.
    corbelle::TextMap table{{"id", ""}, {"release_date", ""}, {"area", ""}};
    if (entry->code) table["code"] = *entry->code;
    if (entry->rtype) table["rtype"] = *entry->rtype;
    if (entry->keyword) table["name"] = *entry->keyword;
    corbelle::ZelSearchMindEntity mindEntity = corbelle::ZelSearchMindEntity::initWithJson(table);
    // The panel looks up only a keyword search page's entity, which it finds by its code,
    // type and name.
    const bool onEngine = entry->webURL && entry->webURL->find(brivano::webSearchHostName()) != std::string::npos;
    // So an entry from another host, or one lacking its code, type or keyword, still opens its
    // page but is marked as not to be looked up.
    if (!onEngine || !entry->code || !entry->rtype || !entry->keyword) mindEntity.isLoadPage = false;
    openSearchResultPage(entry->webURL, mindEntity, SearchFrom::HISTORY, mindEntity.name);
}

// Pins the page's view to all four edges of the right area. One set of pins serves whichever page
// was placed last; the list is kept so that the next page, dropPage() or the destructor can remove
// it.
void ZelMainViewController::layoutSubView(View* v) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    std::vector<ConstraintRef> pins = {Constraint::equal(v, A::Top, rightView, A::Top),
                                       Constraint::equal(v, A::Bottom, rightView, A::Bottom),
                                       Constraint::equal(v, A::Leading, rightView, A::Leading),
                                       Constraint::equal(v, A::Trailing, rightView, A::Trailing)};
    // Removed from the root, because that is where they were added, and before the new ones join,
    // so that two pages are never pinned through this list at once.
    if (!childViewControllerConstraint.empty()) view()->removeConstraints(childViewControllerConstraint);
    childViewControllerConstraint = pins;
    view()->addConstraints(pins);
}

// Shows the banner for a lost network. A banner still visible is left as it is; one that has faded
// out is taken away and built anew, so no more than one exists at a time.
void ZelMainViewController::addNetWorkConnectView() {
    if (netWorkConnectView) {
        // The alpha value is the state: 1 while the loss is shown, 0 once
        // removeNetWorkConnectView() has run.
        if (netWorkConnectView->alphaValue() != 0) return;
        view()->removeConstraints(bannerPins_);
        // Taken out of the tree before the delete, so the root keeps no pointer to it.
        netWorkConnectView->removeFromSuperview();
        delete netWorkConnectView;
        netWorkConnectView = nullptr;
        // These pins name the deleted image and label. Left in the list, they would be removed
        // from the new banner by setNerWorkImageAndLabelFrame(), which never had them.
        netWorkConstraints.clear();
    }
    View* root = view();
    netWorkConnectView = new View({72, 0, 1008, 34});
    netWorkConnectView->setWantsLayer(true);
    netWorkConnectView->setBackgroundColor(Color::rgb255(249, 223, 189));
    root->addSubview(netWorkConnectView);
    netWorkConnectView->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Kept only to be taken away with the banner that the next loss replaces.
    bannerPins_ = {Constraint::equal(netWorkConnectView, A::Bottom, root, A::Bottom),
                   Constraint::equal(netWorkConnectView, A::Leading, leftBarView, A::Trailing),
                   Constraint::equal(netWorkConnectView, A::Trailing, root, A::Trailing),
                   Constraint::fixed(netWorkConnectView, A::Height, 34)};
    root->addConstraints(bannerPins_);
    netWorkConnectImageView = new ImageView({0, 9, 16, 16});
    netWorkConnectImageView->setImage(Image::named("netWork_Connect_Main"));
    netWorkConnectView->addSubview(netWorkConnectImageView);
    netWorkConnectLabel = new brivano::ZelLabel({0, 8, 100, 19});
    netWorkConnectLabel->setBackgroundColor(Color::clear());
    netWorkConnectLabel->setAlignment(TextAlignment::Left);
    netWorkConnectLabel->setFont(Font::system(14));
    netWorkConnectLabel->setTextColor(Color::rgb255(158, 110, 49));
    netWorkConnectLabel->setStringValue("当前网络异常,请检查后重试！");
    netWorkConnectLabel->sizeToFit();
    netWorkConnectView->addSubview(netWorkConnectLabel);
    // Needs both children in the banner and the label already sized to its text.
    setNerWorkImageAndLabelFrame();
    // Sets the lasting value, which the next notification reads; the animation only shows the
    // one-second way to it.
    netWorkConnectView->setAlphaValue(1.0);
    netWorkConnectView->addAnimation(Animation::basic("opacity", 0.0, 1.0, 1.0), "opacity");
}

// Changes the text to the connected message and fades the banner out. The view stays in the tree
// at alpha 0 until the next loss replaces it. Without a banner there is nothing to do, as when the
// network is reported reachable with no loss before.
void ZelMainViewController::removeNetWorkConnectView() {
    if (!netWorkConnectView) return;
    netWorkConnectLabel->setStringValue("网络已连接");
    netWorkConnectLabel->sizeToFit();
    // The new text has another width, so the pair has to be centred again.
    setNerWorkImageAndLabelFrame();
    netWorkConnectView->setAlphaValue(0.0);
    netWorkConnectView->addAnimation(Animation::basic("opacity", 1.0, 0.0, 1.0), "opacity");
}

// Centres the icon and the text as one group and can be called again after each text change. The
// earlier pins are removed first, since they hold the offset and height of the old text.
void ZelMainViewController::setNerWorkImageAndLabelFrame() {
    if (!netWorkConstraints.empty()) netWorkConnectView->removeConstraints(netWorkConstraints);
    // Icon, gap and text together. For a text 184 wide, w is 16 + 8 + 184 = 208: the icon starts
    // 104 left of the centre and the text ends 104 right of it.
    const double w = netWorkConnectImageView->frame().width + 8 + netWorkConnectLabel->frame().width;
    netWorkConnectImageView->setTranslatesAutoresizingMaskIntoConstraints(false);
    netWorkConnectLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    View* banner = netWorkConnectView;
    netWorkConstraints = {
        Constraint::equal(netWorkConnectImageView, A::CenterY, banner, A::CenterY),
        Constraint::fixed(netWorkConnectImageView, A::Height, 16),
        Constraint::fixed(netWorkConnectImageView, A::Width, 16),
        Constraint::equal(netWorkConnectImageView, A::Leading, banner, A::CenterX, -0.5 * w),
        Constraint::equal(netWorkConnectLabel, A::CenterY, banner, A::CenterY),
        Constraint::fixed(netWorkConnectLabel, A::Height, netWorkConnectLabel->frame().height),
        Constraint::equal(netWorkConnectLabel, A::Leading, netWorkConnectImageView, A::Trailing, 8),
    };
    banner->addConstraints(netWorkConstraints);
}
