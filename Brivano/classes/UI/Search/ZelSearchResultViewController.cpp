// The search result page (see ZelSearchResultViewController.hpp).
#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchDropDownKeys.hpp"

#include "DownloadSerivce/NetworkManager.hpp"

#include "base/Clock.hpp"
#include "base/LogLine.hpp"
#include "ui/Application.hpp"
#include "ui/Event.hpp"
#include "ui/ViewAnimator.hpp"
#include "ui/Window.hpp"
#include "ui/web/BlankWebView.hpp"

#include <chrono>

namespace brivano {

namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;

namespace {

// The page's size at creation, 1008 x 624. Frames worked out from it hold until the first resize;
// after that the autoresizing masks move the parts, and code that runs later reads the view's
// current frame instead.
constexpr double kPageWidth = ContentWidth;
constexpr double kPageHeight = ContentHeight;
constexpr unsigned kAllSizable = ui::ViewWidthSizable | ui::ViewHeightSizable | ui::ViewMinXMargin |
                                 ui::ViewMaxXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin;
// Just the margins take up a change of size, so a part with this mask keeps its width and height
// while the page grows round it.
constexpr unsigned kAllMargins = ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin;

// Takes a part out of the page; Qt deletes it once the event that asked is over.
void detachPart(ui::View* part) {
    // The parts are made on first use, so the pointer is null when the page goes before the part
    // was asked for.
    if (!part) return;
    part->removeFromSuperview();
    part->deleteLater();
}

// The page's web view: the installed one, or, when that cannot run here, a view that
// loads nothing (making the real one could end the process).
ui::web::WebView* makePageWebView(const std::string& unavailable) {
    // With a page 624 high this gives 624 - 61 + 14 = 577, the tall frame fitWebView uses for the
    // engine's pages. The top 14 points lie behind the top bar, which is added later and so covers
    // them.
    const ui::Rect frame{0, 0, kPageWidth, kPageHeight - ZelSearchResultViewController::kTopBarHeight + 14};
    // The caller owns the view on both paths: the page's destructor closes and deletes it by hand.
    if (!unavailable.empty()) return new ui::web::BlankWebView(frame);
    return ui::web::makeWebView(frame);
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// webViewUnavailable_ has to stay declared before webView_, because the reason decides which kind
// of web view is made. The check is called here once and its answer kept; later code tests the
// stored text.
ZelSearchResultViewController::ZelSearchResultViewController(Services services)
    : netManager(&NetworkManager::IsAvailible),
      webViewUnavailable_(services.webViewUnavailable ? services.webViewUnavailable() : std::string()),
      snifferServices_(std::move(services.sniffer)), reporter_(std::move(services.reporter)), webView_(makePageWebView(webViewUnavailable_)) {
    webView_->setObjectName(QStringLiteral("webView"));
    if (!webViewUnavailable_.empty())
        platform::logLine("result page", "web view unavailable", "the web view cannot run here: " + webViewUnavailable_);
}

ZelSearchResultViewController::~ZelSearchResultViewController() {
    endLifetime();
    // The delegate goes before the close, so that closing cannot call back into a page that is
    // already being taken apart.
    webView_->setDelegate(nullptr);
    webView_->close();
    // The browser's page goes with the page, not at a later turn of the event loop
    // that may never come before the browser itself is shut down.
    webView_->removeFromSuperview();
    delete webView_;
    // The home, "more" and sniff buttons are subviews of the bar and leave the page with it.
    detachPart(topBar_);
    // The search box and its drop-downs go with the box's owner.
    if (isViewLoaded()) {
        for (ui::View* part : std::initializer_list<ui::View*>{searchField(), searchMindTable(), searchHistoryTable()})
            part->removeFromSuperview();
    }
    // Asking for view() could load it, so the test comes first; otherwise the release might build
    // a panel view just to take it out.
    if (snifferViewController_ && snifferViewController_->isViewLoaded())
        snifferViewController_->view()->removeFromSuperview();
    detachPart(webToolBar_.data());
    // An alert still asking closes, ending its run by itself; the run keeps it until
    // it has returned.
    if (collectAlert_) {
        // The move leaves collectAlert_ null, and the local pointer keeps the alert alive through
        // its own close. Making the alert its own delegate keeps the close from reaching
        // windowWillClose of a page in the middle of its destructor.
        const std::shared_ptr<ZelCollectAlert> alert = std::move(collectAlert_);
        alert->setDelegate(alert.get());
        alert->close();
    }
}

// An absent address is stored and nothing else happens: the web view keeps what it shows, and a
// later loadWebView does nothing.
void ZelSearchResultViewController::setUrlStr(std::optional<std::string> url) {
    urlStr_ = std::move(url);
    if (urlStr_) loadURL();
}

// Needs a present urlStr_, since it is dereferenced below without a test. Both callers, setUrlStr
// and loadWebView, check it first.
void ZelSearchResultViewController::loadURL() {
    if (!webViewUnavailable_.empty()) {
        // Nothing can show the address: the failure state stays, the panel still searches.
        updateSnifferView();
        return;
    }
    // The page becomes the delegate at the load, not at creation, so the web callbacks start with
    // the first address. Setting it again for later loads changes nothing.
    webView_->setDelegate(this);
    // A refused address is logged and the method goes on: the panel and the offline state are
    // still brought up to date for the search.
    if (!webView_->loadRequest(*urlStr_)) printLog("not loaded (no http or https address): " + addressForLog(*urlStr_));
    updateSnifferView();
}

void ZelSearchResultViewController::setCurrentMainFrameURL(std::string url) {
    currentMainFrameURL_ = std::move(url);
    // This makes the panel if it does not exist yet, so the address is not lost when it arrives
    // before the view was loaded.
    snifferViewController()->currentURL = currentMainFrameURL_;
}

ui::View* ZelSearchResultViewController::topBar() {
    if (topBar_) return topBar_;
    // Vertical positions count from the bottom edge: the bar starts at 624 - 61 = 563. The
    // flexible lower margin keeps it at the top when the page grows taller.
    topBar_ = new ui::View({0, kPageHeight - kTopBarHeight, kPageWidth, kTopBarHeight});
    topBar_->setObjectName(QStringLiteral("topBar"));
    topBar_->setWantsLayer(true);
    topBar_->setBackgroundColor(rgbColor(231, 235, 244));
    topBar_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin | ui::ViewMinYMargin);

    backButton_ = new ZelButton({21, 17.5, 27, 26});
    backButton_->setObjectName(QStringLiteral("backButton"));
    backButton_->setDefaultImage(ui::Image::named("ic_search_home"));
    backButton_->setSelectedImage(ui::Image::named("ic_search_home_hover"));
    backButton_->setAction(
        ui::weakly(this, [](ZelSearchResultViewController& s, ui::View* sender) { s.backButtonClicked(sender); }));
    topBar_->addSubview(backButton_);

    historyButton_ = new ZelButton({kPageWidth - 124, 18.5, 29, 24});
    historyButton_->setObjectName(QStringLiteral("historyButton"));
    // The flexible left margin holds this button at its distance from the right edge when the page
    // widens, as it does for the sniff button. The home button has no such mask and stays at the
    // left.
    historyButton_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin);
    // The plain look is the "_hover" picture, the hovered one the other.
    historyButton_->setDefaultImage(ui::Image::named("ic_web_more_hover"));
    historyButton_->setSelectedImage(ui::Image::named("ic_web_more"));
    historyButton_->setAction(
        ui::weakly(this, [](ZelSearchResultViewController& s, ui::View*) { s.historyButtonClicked(); }));
    topBar_->addSubview(historyButton_);

    snifferButton_ = new ZelSnifferButton({kPageWidth - 85, 15.5, 70, 30});
    snifferButton_->setObjectName(QStringLiteral("snifferButton"));
    snifferButton_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin);
    snifferButton_->addTargetAndAction(
        ui::weakly(this, [](ZelSearchResultViewController& s, ui::View*) { s.foldSnifferView(); }));
    topBar_->addSubview(snifferButton_);
    return topBar_;
}

ui::Rect ZelSearchResultViewController::searchFieldFrame() {
    // The box is a subview of the page, not of the top bar, so the frame is in page coordinates:
    // 624 - 15 - 33 = 576, which lies inside the bar's span of 563 to 624.
    return {74, kPageHeight - 15 - kSearchFieldHeight, 430, kSearchFieldHeight};
}

ZelWebURLTopBar* ZelSearchResultViewController::urlTopBar() {
    if (urlTopBar_) return urlTopBar_;
    urlTopBar_ = new ZelWebURLTopBar({0, kPageHeight - kTopBarHeight - kURLBarHeight, kPageWidth, kURLBarHeight});
    urlTopBar_->setObjectName(QStringLiteral("urlTopBar"));
    urlTopBar_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin | ui::ViewMinYMargin);
    // The qualified call runs View's own setter even if the bar's class has one of the same name.
    urlTopBar_->View::setBackgroundColor(ui::Color::white());
    urlTopBar_->topBarAction =
        ui::weakly(this, [](ZelSearchResultViewController& s, ZelURLTopClickType click) { s.topBarAction(click); });
    return urlTopBar_;
}

ui::View* ZelSearchResultViewController::breakNetView() {
    if (breakNetView_) return breakNetView_;
    // The height stops at the top bar, so this view covers the web view and the address bar while
    // the home button and the search box stay in reach.
    breakNetView_ = new ui::View({0, 0, kPageWidth, kPageHeight - kTopBarHeight});
    breakNetView_->setObjectName(QStringLiteral("breakNetView"));
    breakNetView_->setWantsLayer(true);
    breakNetView_->setBackgroundColor(ui::Color::white());
    breakNetView_->setAutoresizingMask(kAllSizable);
    // Hidden until a load finds the network unreachable; updateSnifferView then shows it, and
    // hides it again at the next load that finds the network.
    breakNetView_->setHidden(true);

    auto* picture = new ui::ImageView({(kPageWidth - 170) / 2, 285, 170, 120});
    picture->setAutoresizingMask(kAllMargins);
    picture->setImage(ui::Image::named("ic_search_breakNet"));
    breakNetView_->addSubview(picture);

    auto* text = new ZelLabel({(kPageWidth - 200) / 2, 250, 200, 18});
    text->setObjectName(QStringLiteral("breakNetLabel"));
    text->setAutoresizingMask(kAllMargins);
    text->setStringValue("当前网络异常,请检查后重试!");
    text->setFont(ui::Font::system(14));
    text->setAlignment(ui::TextAlignment::Center);
    text->setTextColor(rgbColor(153, 153, 153));
    breakNetView_->addSubview(text);

    auto* retry = new ZelBlueButton({(kPageWidth - 130) / 2, 162, 130, 38});
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setAutoresizingMask(kAllMargins);
    retry->setWantsLayer(true);
    retry->setBackgroundColor(rgbColor(0, 153, 255));
    retry->setCornerRadius(2);
    retry->setMasksToBounds(true);
    retry->setButtonTitle("点击重试", ui::Color::white(), ui::Font::system(18));
    retry->setAction(ui::weakly(this, [](ZelSearchResultViewController& s, ui::View*) { s.retryButtonClicked(); }));
    breakNetView_->addSubview(retry);
    return breakNetView_;
}

ui::View* ZelSearchResultViewController::webFailView() {
    if (webFailView_) return webFailView_;
    webFailView_ = new ui::View({0, 0, kPageWidth, kPageHeight - kTopBarHeight});
    webFailView_->setObjectName(QStringLiteral("webFailView"));
    webFailView_->setWantsLayer(true);
    webFailView_->setBackgroundColor(ui::Color::white());
    webFailView_->setAutoresizingMask(kAllSizable);
    // Centred on the part the sniffer panel (322 points at the right) leaves free.
    constexpr double kFreeWidth = kPageWidth - 322;
    // One row for each label. Positions count from the bottom, so the title at 300 stands above
    // the reason at 268. Both are 686 - 40 = 646 wide from x = 20, which puts their centre at 343,
    // the middle of the free 686 points.
    const struct {
        const char* name;
        double y, height, size;
        std::string text;
        ui::Color colour;
    } lines[] = {
        {"webFailTitle", 300, 22, 16, "网页无法显示", rgbColor(51, 51, 51)},
        {"webFailReason", 268, 18, 12, webViewUnavailable_, rgbColor(153, 153, 153)},
    };
    for (const auto& line : lines) {
        auto* label = new ZelLabel({20, line.y, kFreeWidth - 40, line.height});
        label->setObjectName(QString::fromUtf8(line.name));
        label->setAutoresizingMask(kAllMargins);
        label->setStringValue(line.text);
        label->setFont(ui::Font::system(line.size));
        label->setAlignment(ui::TextAlignment::Center);
        label->setTextColor(line.colour);
        webFailView_->addSubview(label);
    }
    return webFailView_;
}

ZelSnifferViewController* ZelSearchResultViewController::snifferViewController() {
    if (snifferViewController_) return snifferViewController_.get();
    snifferViewController_ = std::make_unique<ZelSnifferViewController>(snifferServices_);
    // The source and the keyword are set before view() is first asked for below, so they are in
    // place should that call build the panel's view. They are the values of this moment;
    // updateSnifferView hands over newer ones at later loads.
    snifferViewController_->resourceFrom = resourceFrom;
    snifferViewController_->keyword = keyword;
    snifferViewController_->view()->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin | ui::ViewHeightSizable);
    snifferViewController_->loadingAction =
        ui::weakly(this, [](ZelSearchResultViewController& s, bool finished) { s.snifferButtonLoading(finished); });
    return snifferViewController_.get();
}

void ZelSearchResultViewController::snifferButtonLoading(bool finished) {
    // The button exists once topBar() has run. A panel made before that may report its search with
    // no button to animate.
    if (!snifferButton_) return;
    // The button's own run: a start while one runs is ignored, a stop clears isLoading.
    if (finished) snifferButton_->stopLoadingAnimation();
    else snifferButton_->loadingAnimation();
}

void ZelSearchResultViewController::loadView() {
    auto* root = new ui::View({0, 0, kPageWidth, kPageHeight});
    root->setWantsLayer(true);
    setView(root);
    webView_->setFrame({0, 0, kPageWidth, kPageHeight - kTopBarHeight + 14});
    webView_->setAutoresizingMask(kAllSizable);
    // The web view already exists from the constructor and goes in first, so that the parts added
    // after it lie above it.
    root->addSubview(webView_);
    for (ui::View* part : {topBar(), static_cast<ui::View*>(searchField()), static_cast<ui::View*>(urlTopBar())})
        root->addSubview(part);
    if (!webViewUnavailable_.empty()) root->addSubview(webFailView());
    for (ui::View* part : {breakNetView(), snifferViewController()->view(), static_cast<ui::View*>(searchMindTable()),
                           static_cast<ui::View*>(searchHistoryTable())})
        root->addSubview(part);
    loadSearchHistory();
    // The opening counts as a search start: the first title leaves alone the keyword the main
    // screen has set.
    isBaiduLinkKeyword = false;
}

void ZelSearchResultViewController::refreshHistoryList() {
    searchHistoryTable()->setDataSourceArray(ZelSearchHistoryHelper::shareInstance().getHistoryInfoModel());
}

void ZelSearchResultViewController::beginSearch(std::optional<ZelSearchMindEntity> entity, SearchFrom from) {
    // Reset before the load, so that the first title of the new search does not replace the
    // keyword. This and the closing of the pop-up happen even when the search is then dropped.
    isBaiduLinkKeyword = false;
    hiddenWebToolBar();
    if (!entity) {
        // A request without an entity is ignored while the history drop-down shows. Otherwise the
        // chosen suggestion is taken, and failing that the entity searched last, so such a request
        // can repeat the previous search.
        if (!searchHistoryTable()->isHidden()) return;
        entity = searchMindTable()->selectEntity;
        if (!entity) entity = mindEntity;
    }
    // Nothing to search for (no entity at all, or one without a name): nothing happens.
    if (!entity || !entity->name) return;
    beginSaveHistory(entity);
    const std::string address = webSearchAddress(*entity->name);
    // The source and the entity have to be stored before setUrlStr, because its load runs
    // updateSnifferView at once and that hands both to the panel and the entity's name to the
    // search box. Set later, the panel would get the previous search.
    resourceFrom = from;
    mindEntity = entity;
    setUrlStr(address);
    searchMindTable()->setHidden(true);
    searchHistoryTable()->setHidden(true);
}

void ZelSearchResultViewController::updateSnifferView() {
    // Without a probe the network counts as unreachable.
    const bool reachable = netManager && netManager();
    ZelSnifferViewController* panel = snifferViewController();
    if (!reachable) {
        panel->view()->setHidden(true);
        breakNetView()->setHidden(false);
        return;
    }
    panel->view()->setHidden(false);
    breakNetView()->setHidden(true);
    // Reached just when the network answers. The keyword and the source go in first, so the panel
    // has them when it is given the entity at the end.
    panel->keyword = keyword;
    panel->resourceFrom = resourceFrom;
    searchField()->setTextTitle(mindEntity ? mindEntity->name : std::nullopt);
    panel->setMindEntity(mindEntity);
}

void ZelSearchResultViewController::retryButtonClicked() {
    hiddenWebToolBar();
    loadWebView();
}

void ZelSearchResultViewController::loadWebView() {
    // Loads the last address given to setUrlStr, not the page reached since by links: a retry
    // after leaving the results goes back to the search address.
    if (urlStr_) loadURL();
}

std::string ZelSearchResultViewController::getKeyword() const {
    // An empty keyword counts as none: with "" here and an entity named "abc" the result is "abc".
    // With neither, it is an empty text.
    if (keyword && !keyword->empty()) return *keyword;
    return mindEntity && mindEntity->name ? *mindEntity->name : std::string();
}

void ZelSearchResultViewController::backButtonClicked(ui::View*) {
    if (reporter_) reporter_().areaClickEvent("homeclick", "home");
    hiddenWebToolBar();
    // Called last, so nothing of the page is used after the main screen has answered.
    if (delegate) delegate->searchResultBackButtonAction();
}

void ZelSearchResultViewController::requestDataFinish(const corbelle::ZelSearchMindResultEntity* result, bool isEmpty) {
    searchDropDowns::showAnswer(*searchMindTable(), *searchHistoryTable(), result, isEmpty);
}

void ZelSearchResultViewController::deleteHistoryEntry(long index) {
    // The store ignores an index outside its list (the drop-down only sends shown rows).
    ZelSearchHistoryHelper::shareInstance().deleteHistoryInfoAtIndex(index);
    // The list is read from the store again instead of dropping one row, so with more than ten
    // entries stored the next one moves into the drop-down.
    refreshHistoryList();
}

void ZelSearchResultViewController::deleteAllHistory() {
    ZelSearchHistoryHelper::shareInstance().deleteAllHistoryInfo();
    refreshHistoryList();
    searchHistoryTable()->setHidden(true);
}

void ZelSearchResultViewController::keyUp(const ui::Event& e) {
    const bool handled = e.keyCode == ui::keycode::Return || e.keyCode == ui::keycode::DownArrow ||
                         e.keyCode == ui::keycode::UpArrow;
    // Only the keys the page acts on: other codes would spell out what is typed.
    if (!handled) return;
    printLog(e.keyCode);
    searchBoxKeyUp(e, view()->window());
}

void ZelSearchResultViewController::mouseDown(const ui::Event&) {
    dismissSearchBox(view()->window());
    hiddenWebToolBar();
}

void ZelSearchResultViewController::topBarAction(ZelURLTopClickType click) {
    hiddenWebToolBar();
    switch (click) {
    case ZelURLTopClickType::Left:
        // Asked again at the click, so an arrow pressed with nowhere to go does nothing. The
        // arrows are updated straight after the move, and again by the callbacks of the load.
        if (webView_->canGoBack()) {
            webView_->goBack();
            updateArrows();
        }
        break;
    case ZelURLTopClickType::Right:
        if (webView_->canGoForward()) {
            webView_->goForward();
            updateArrows();
        }
        break;
    case ZelURLTopClickType::Collect:
        topBarCollectClicked();
        break;
    }
}

void ZelSearchResultViewController::foldSnifferView() {
    hiddenWebToolBar();
    snifferViewController()->foldSnifferView();
}

ZelWebToolBar* ZelSearchResultViewController::webToolBar() const {
    // Asked before view(), so a mere question about the pop-up does not load the page's view.
    if (!isViewLoaded()) return nullptr;
    // The view is loaded: asking for it makes nothing.
    if (!ZelWebToolBar::isShownIn(webToolBar_, const_cast<ZelSearchResultViewController*>(this)->view())) return nullptr;
    return webToolBar_.data();
}

void ZelSearchResultViewController::historyButtonClicked() {
    if (webToolBar()) {
        hiddenWebToolBar();
        return;
    }
    // One that took itself away after a row was chosen is forgotten (it deletes itself).
    webToolBar_.clear();
    // The fallback repeats the frame topBar() gives the button, for a page whose bar has not been
    // made.
    const ui::Rect b = historyButton_ ? historyButton_->frame() : ui::Rect{kPageWidth - 124, 18.5, 29, 24};
    const double height = view()->frame().height;
    // The button's frame is in the bar's coordinates, hence the bar's own base is added. At the
    // first size: x = 884 - 128 = 756 and y = 624 - 61 + 18.5 - 75 = 506.5. The right edge is then
    // 888, 4 past the button's left edge, and the top 580.5, 1 under its lower edge at 581.5. The
    // current height is used, so it also fits after a resize.
    auto* bar = new ZelWebToolBar({b.x - 128, height - kTopBarHeight + b.y - 75, 132, 74},
                                  reporter_ ? &reporter_() : nullptr);
    // Taken over at opening: an action set on the page afterwards reaches the next pop-up, not
    // this one.
    bar->webToolBarAction = webToolBarAction;
    bar->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin);
    view()->addSubview(bar);
    webToolBar_ = bar;
}

void ZelSearchResultViewController::hiddenWebToolBar() {
    ZelWebToolBar* bar = webToolBar();
    // Cleared after the lookup, which needs the pointer, and before the removal, so a click on
    // "more" from here on opens a new pop-up instead of closing this one twice.
    webToolBar_.clear();
    if (!bar) return;
    ui::animatorRemoveFromSuperview(bar);
    bar->deleteLater();
}

WebEntity ZelSearchResultViewController::makeWebNoteRecord() const {
    auto record = std::make_shared<corbelle::ZelWebHistoryEntity>();
    // Without an entity (the screens that open the page always give one) the code and
    // the type are empty texts.
    record->keyword = getKeyword();
    // Read from the member, not through urlTopBar(), which would make the bar and cannot be called
    // from a const method. Without a bar the record has no address.
    record->webURL = urlTopBar_ ? urlTopBar_->currentURL() : std::nullopt;
    record->rtype = mindEntity ? mindEntity->rtype.value_or("") : std::string();
    record->code = mindEntity ? mindEntity->code.value_or("") : std::string();
    record->time = std::chrono::duration<double>(platform::clock().wallNow().time_since_epoch()).count();
    record->webTitle = currentMainFrameTitle;
    return record;
}

void ZelSearchResultViewController::recordWebHistory(const std::string& url) {
    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();
    // The flag picks the list: true is the history, false the bookmarks, as in the two
    // insertWebEntity calls.
    if (store.findWebEntityWithURL(url, true)) {
        store.updateThisHistoryAddress(url);
        return;
    }
    WebEntity record = makeWebNoteRecord();
    // The record is filled before it is queued, so it keeps the title and address of this moment
    // even if the user moves on. The closure holds the record and the store but not the page,
    // which may be gone when it runs.
    store.dispatch_currentQueue().async([&store, record] { store.insertWebEntity(record, true); });
}

void ZelSearchResultViewController::topBarCollectClicked() {
    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();
    const std::optional<std::string> address = urlTopBar()->currentURL();
    // With 299 bookmarks stored the new one is simply added as the 300th; with 300 stored the
    // alert asks first.
    if (store.collectCount() < kCollectLimit) {
        if (!address) return;
        WebEntity record = makeWebNoteRecord();
        store.dispatch_currentQueue().async([&store, record] { store.insertWebEntity(record, false); });
        return;
    }
    auto alert = std::make_shared<ZelCollectAlert>(ui::Rect{0, 0, 451, 162}, ui::WindowStyleTitled | ui::WindowStyleClosable);
    alert->center();
    alert->setTitle("提示");
    alert->setMovableByWindowBackground(true);
    alert->setDelegate(this);
    alert->webTitle = currentMainFrameTitle;
    alert->rtype = mindEntity ? mindEntity->rtype.value_or("") : std::string();
    // Nothing to bookmark: the alert goes unshown.
    if (!address) {
        alert->setDelegate(nullptr);
        return;
    }
    // The alert gets the same keyword, code, type, title and address that a record would hold,
    // since no record is made on this path.
    alert->webURL = *address;
    alert->code = mindEntity ? mindEntity->code.value_or("") : std::string();
    alert->keyword = getKeyword();
    alert->cancelAction = ui::weakly(this, [](ZelSearchResultViewController& s) { s.cancelAction(); });
    // Has to be stored before the run starts: windowWillClose recognises the alert by this pointer
    // and would otherwise ignore its close. The local pointer keeps the alert alive after that
    // method has let go of the member.
    collectAlert_ = alert;
    ui::Application::runModal(*alert);
    // The page may be gone now: nothing of it is touched after the run.
}

void ZelSearchResultViewController::cancelAction() {
    ZelWebURLTopBar* bar = urlTopBar();
    bar->setIsCollect(false);
}

void ZelSearchResultViewController::windowWillClose(ui::Window& window) {
    // Only the page's own alert: its run ends once, through the alert.
    if (!collectAlert_ || &window != collectAlert_.get()) return;
    if (collectAlert_->isCancel) cancelAction();
    // The run is stopped through the pointer before it is reset. After the reset a second close
    // notice no longer matches and returns at the top.
    collectAlert_->stopModalRun();
    // Still inside its close: the run keeps it until it has returned.
    collectAlert_.reset();
}

void ZelSearchResultViewController::fitWebView(const std::string& url) {
    if (!isViewLoaded()) return;
    const ui::Rect page = view()->frame();
    // The marker may stand anywhere in the address. On a page 624 high an engine page gets 577
    // points, running on behind the address bar; another site gets 624 - 61 - 36 = 527 and ends at
    // the bar's lower edge.
    const bool enginePage = url.find(webSearchMarker()) != std::string::npos;
    const double top = enginePage ? page.height - kTopBarHeight + 14 : page.height - kTopBarHeight - kURLBarHeight;
    webView_->setFrame({0, 0, page.width, top});
}

void ZelSearchResultViewController::updateArrows() {
    urlTopBar()->updateBackAndFowardButton(webView_->canGoBack(), webView_->canGoForward());
}

void ZelSearchResultViewController::webViewDidStartProvisionalLoad(ui::web::WebView& view) {
    const std::string url = view.mainFrameURL();
    // With no main-frame address yet, the web view keeps its present height until the title
    // callback brings one.
    if (!url.empty()) fitWebView(url);
    updateArrows();
}

void ZelSearchResultViewController::webViewDidReceiveTitle(ui::web::WebView& view, const std::string& title) {
    // Stored first, because recordWebHistory further down puts this title into the new record.
    currentMainFrameTitle = title;
    const std::string url = view.mainFrameURL();
    if (!url.empty()) {
        fitWebView(url);
        if (url.find(webSearchMarker()) != std::string::npos) {
            // The engine's result page: a search made inside it names the keyword.
            if (isBaiduLinkKeyword) {
                const auto suffix = title.find(webSearchTitleSuffix());
                // Keeps the text before the suffix: a title made of "abc" and the suffix gives
                // "abc". A title without the suffix leaves the keyword as it was.
                if (suffix != std::string::npos) keyword = title.substr(0, suffix);
            }
        } else {
            ZelSnifferViewController* panel = snifferViewController();
            // The panel's setter resets its retry count and sniffs the page.
            if (panel->snifferURL() != url) panel->setSnifferURL(url);
        }
    }
    // Set after the test above, so the first title following a search is passed over and the
    // second can give the keyword. Any title counts as the first, even one from another site or
    // without an address.
    isBaiduLinkKeyword = true;
    updateArrows();
    if (!url.empty()) {
        // Compared with the address bar's current address alone: a page that changes its title is
        // recorded once, while going from A to B and back to A records A again.
        if (urlTopBar()->currentURL() != url) {
            // Set before the recording, since makeWebNoteRecord takes the address from the bar.
            urlTopBar()->setCurrentURL(url);
            recordWebHistory(url);
        }
        setCurrentMainFrameURL(url);
    }
    printLog(title);
}

void ZelSearchResultViewController::webViewDidFinishLoad(ui::web::WebView& view) {
    updateArrows();
    const std::string url = view.mainFrameURL();
    // Covers a page that finishes without sending a title: the panel still learns the address,
    // though the address bar and the history are left as they were.
    if (!url.empty()) setCurrentMainFrameURL(url);
}

}  // namespace brivano
