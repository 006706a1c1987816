// The content views' fetch rule and their layouts.
#include "Brivano/classes/UI/Ranking/ZelRankingMediaContentView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingRequest.hpp"

#include "ui/Weakly.hpp"

#include "base/Clock.hpp"

#include <chrono>
#include <utility>

namespace brivano {

namespace ui = platform::ui;

namespace {

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(platform::clock().wallNow().time_since_epoch()).count();
}

} // namespace

ZelRankingContentBaseView::ZelRankingContentBaseView(ui::Rect frame, const ZelRankingServices& services)
    : View(frame), listClient_(services.listClient) {
    setWantsLayer(true);
    setHidden(true);
}

// Entries stored at second 10000 are still fresh at 11800 and fetched again at 11801. An empty
// list never counts as fresh. If the wall clock is set back, the age turns negative and the
// entries stay fresh for longer.
void ZelRankingContentBaseView::requestData() {
    if (requesting_ || !listClient_) return;
    if (contentData && contentData->list && !contentData->list->empty() &&
        wallSeconds() - requestTime_ <= kFreshSeconds)
        return;
    // Set before the request starts, so that a callback run during the call can clear it and is
    // not overwritten afterwards.
    requesting_ = true;
    ZelRankingRequest::requestContents(
        listClient_(), itemData ? itemData->block_id : std::nullopt,
        ui::weakly(this, [](ZelRankingContentBaseView& self) { self.requesting_ = false; }),
        ui::weakly(this, [](ZelRankingContentBaseView& self, rankingContentListData list) {
            // The entries are stored before reloadData, which reads them from `contentData`. A new
            // object is made each time, so a table keeps its previous list intact until it is
            // handed this one. Without a reply list, the old entries and their time remain.
            self.contentData = std::make_shared<rankingContentListData>(std::move(list));
            self.requestTime_ = wallSeconds();
            self.reloadData();
        }));
}

// The page is handed over on each reload, so one set after the view was built still reaches the
// table.
void ZelRankingContentBaseView::reloadTable(ZelRankingTableContainer* table) {
    if (!table) return;
    table->contentData = contentData;
    table->controller = controller_;
    table->reload();
}

ZelRankingMediaContentView::ZelRankingMediaContentView(ui::Rect frame, ZelRankingServices services)
    : ZelRankingContentBaseView(frame, services) {
    // `services` may be moved from here because the base constructor has already copied its
    // listClient.
    tableview_ = new ZelRankingMediaTableView(bounds(), std::move(services));
    tableview_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewHeightSizable);
    addSubview(tableview_);
}

void ZelRankingMediaContentView::reloadData() { reloadTable(tableview_); }

// The right column group repeats the left one shifted by 474: 98 to 572, 364 to 838, and the
// dividers 54 to 528. Positions count down from the top edge: with H = 500 the labels span 484 to
// 500, the dividers lie at 475 and the table ends at 474.
ZelRankingSoftwareView::ZelRankingSoftwareView(ui::Rect frame, const ZelRankingServices& services)
    : ZelRankingContentBaseView(frame, services) {
    const double W = frame.width;
    const double H = frame.height;
    struct Header {
        double x;
        const char* text;
    };
    for (const Header& h : {Header{98, "关键词"}, Header{572, "关键词"}, Header{364, "搜索指数"}, Header{838, "搜索指数"}}) {
        auto* label = new ZelLabel({h.x, H - 16, 60, 16});
        label->setBackgroundColor(ui::Color::clear());
        label->setFont(ui::Font::system(12));
        label->setAlignment(ui::TextAlignment::Left);
        label->setStringValue(h.text);
        label->setTextColor(rgbColor(153, 153, 153));
        // The flexible lower margin keeps the headers at the top edge when the height changes,
        // while the table below takes up the difference.
        label->setAutoresizingMask(ui::ViewMinYMargin);
        addSubview(label);
    }
    for (double x : {54.0, 528.0}) {
        auto* divider = new ui::View({x, H - 25, 384, 1});
        divider->setWantsLayer(true);
        divider->setBackgroundColor(rgbColor(238, 241, 247));
        divider->setAutoresizingMask(ui::ViewMinYMargin);
        addSubview(divider);
    }
    tableview_ = new ZelRankingSoftTableView({48, 0, W - 48, H - 26});
    tableview_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewHeightSizable);
    addSubview(tableview_);
}

void ZelRankingSoftwareView::reloadData() { reloadTable(tableview_); }

} // namespace brivano
