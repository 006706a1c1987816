/*
 * Shows popular search words one page at a time and stays hidden when there is nothing to page
 * through. A reachable network starts a request; its answer sets up the pager, stores the whole
 * result and fills the poster row with page 0. After that the pager's arrows pick further pages
 * from the stored result without a new request, and a step past the last page opens the ranking
 * instead. Each return of the network loads the words again and starts over at page 0.
 */
#include "Brivano/classes/UI/Search/Views/ZelSearchHotView.hpp"

#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "Corbelle/remote/ZelCustomeSerialize.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"


#include <utility>

namespace brivano {

namespace ui = platform::ui;

namespace {

// A host stored in the user defaults wins over the built-in one, and its port is stripped before
// the monitor is made. The result can be null, which the constructor and loadHotData both handle.
std::unique_ptr<platform::ReachabilityMonitor> probeMonitor() {
    using corbelle::ZelCustomeSerialize;
    const std::string host = platform::UserDefaults::standard()
                                 .string(ZelCustomeSerialize::kPublicProbeHostKey)
                                 .value_or(ZelCustomeSerialize::kDefaultPublicProbeHost);
    return platform::ReachabilityMonitor::create(ZelCustomeSerialize::hostWithoutPort(host));
}

}  // namespace

ZelSearchHotView::ZelSearchHotView(ui::Rect frame, ZelHotPosterServices posterServices)
    : View(frame), posterServices_(std::move(posterServices)), netManager_(probeMonitor()) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    addSubview(hotCellView());
    addSubview(titleLabel());
    addSubview(hotRefresh());
    if (!netManager_) {
        printLog(std::string("hot words: no reachability monitor; the panel stays hidden"));
        // Nothing is requested in this state, and loadHotData also keeps the panel hidden when
        // there is no monitor.
        setHidden(true);
        return;
    }
    if (netManager_->isReachable())
        requestHotWords();
    else
        setHidden(true);
    // The listener is in place before start, so no report is missed. The second argument moves
    // each report to the main queue, as views may only be touched there, and the weak wrapper
    // drops reports that arrive after the view is gone.
    netManager_->setListener(
        ui::weakly(this, [](ZelSearchHotView& self, bool reachable) { self.reachabilityChanged(reachable); }),
        [](std::function<void()> block) { platform::mainQueue().async(std::move(block)); });
    netManager_->start();
}

ZelSearchHotView::~ZelSearchHotView() = default;

ZelSearchHotCellView* ZelSearchHotView::hotCellView() {
    if (hotCellView_) return hotCellView_;
    hotCellView_ = new ZelSearchHotCellView({0, 0, frame().width, kRowHeight}, posterServices_);
    hotCellView_->setAutoresizingMask(ui::ViewWidthSizable | ui::ViewHeightSizable);
    hotCellView_->posterAction =
        ui::weakly(this, [](ZelSearchHotView& self, long position) { self.posterViewClickAtIndex(position); });
    return hotCellView_;
}

ZelButton* ZelSearchHotView::titleLabel() {
    if (titleLabel_) return titleLabel_;
    // The width of 0 is only a placeholder; sizeToFit below sets it from the title and font.
    titleLabel_ = new ZelButton({0, frame().height - kCaptionHeight, 0, kCaptionHeight});
    titleLabel_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMinYMargin);
    titleLabel_->setTitle("大家都在搜...");
    titleLabel_->setFont(ui::Font::system(16));
    titleLabel_->setAlignment(ui::TextAlignment::Left);
    titleLabel_->sizeToFit();
    return titleLabel_;
}

ZelRefreshHotButton* ZelSearchHotView::hotRefresh() {
    if (hotRefresh_) return hotRefresh_;
    // 44 is the pager's two arrows of 18 with the gap of 8 between them.
    hotRefresh_ = new ZelRefreshHotButton({frame().width - 44, kRowHeight + kCaptionGap, 44, kCaptionHeight});
    hotRefresh_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin);
    // Runs while both the button and this view live.
    const auto toView = ui::weakly(this, [](ZelSearchHotView& self, ZelRefreshHotButton& pager, long page) {
        // With a last page of 2, page 3 can only come from the right arrow on that page, and it
        // leads to the ranking.
        if (page > pager.maxCount())
            self.nav2RankView();
        else
            self.updateHotCellViewAtIndex(page);
    });
    hotRefresh_->refreshAction =
        ui::weakly(hotRefresh_, [toView](ZelRefreshHotButton& pager, long page) { toView(pager, page); });
    return hotRefresh_;
}

void ZelSearchHotView::loadHotData() {
    if (netManager_ && netManager_->isReachable())
        requestHotWords();
    else
        setHidden(true);
}

void ZelSearchHotView::requestHotWords() {
    // The answer may come after the view is gone, so both callbacks hold it weakly.
    corbelle::ZelSearchRequest::shareInstance().requestSearchHotWord(
        ui::weakly(this, [](ZelSearchHotView& self, const corbelle::ZelSearchHotResultEntity& result) {
            self.requestSuccessFinish(result);
        }),
        ui::weakly(this, [](ZelSearchHotView& self, const std::string& error) { self.requestFailFinish(error); }));
}

void ZelSearchHotView::reachabilityChanged(bool reachable) {
    // Losing the network changes nothing on screen: words already loaded stay visible and can
    // still be paged.
    if (!reachable) return;
    loadHotData();
}

void ZelSearchHotView::requestSuccessFinish(const corbelle::ZelSearchHotResultEntity& result) {
    // Less than one full page counts as no result, which also keeps the last page computed below
    // from becoming negative.
    if (!result.words || long(result.words->size()) < kPageSize) {
        setHidden(true);
        return;
    }
    const long n = long(result.words->size());
    // Whole pages only: words left over after the last full page are never shown. The maximum is
    // set before the index because setCurrentIndex compares the two to draw the arrows.
    hotRefresh()->setMaxCount(n / kPageSize - 1);
    hotRefresh()->setCurrentIndex(0);
    hotResultEntity = result;
    updateHotCellViewAtIndex(0);
    setHidden(false);
}

void ZelSearchHotView::requestFailFinish(const std::string&) { setHidden(true); }

void ZelSearchHotView::updateHotCellViewAtIndex(long page) {
    if (!hotResultEntity || !hotResultEntity->words) return;
    const auto& words = *hotResultEntity->words;
    // The page must fit completely into the stored words; otherwise the posters stay as they are.
    if (page >= 0 && std::size_t((page + 1) * kPageSize) <= words.size()) {
        const auto first = words.begin() + page * kPageSize;
        hotCellView()->setModelArray(std::vector<corbelle::ZelSearchHotEntity>(first, first + kPageSize));
    }
    // Reached for a page out of range too, because the pager ignores clicks while its status is
    // Refreshing.
    hotRefresh()->refreshStatus = HotRefreshStatus::endRefresh;
}

void ZelSearchHotView::nav2RankView() {
    if (delegate) delegate->showRankingView();
    // Needed even without a delegate, or the arrows would stay locked after this click.
    hotRefresh()->refreshStatus = HotRefreshStatus::endRefresh;
}

void ZelSearchHotView::posterViewClickAtIndex(long position) {
    const auto& model = hotCellView()->modelArray();
    // The position counts within the page on show, not within the whole result, so it is checked
    // against the row's own model.
    if (!model || position < 0 || std::size_t(position) >= model->size() || !posterHotAction) return;
    const auto action = posterHotAction;
    action((*model)[std::size_t(position)]);
}

}  // namespace brivano
