/*
 * Lays out the ranking page and links its bar, block views and search box. loadView builds the
 * band and the bar and asks the bar for its blocks; requestNaviDataCompleted then sizes the bar,
 * makes a content view per block and places the search box with its drop-downs. naviBtnClicked
 * picks a view by its position in contentViews, so that list has to keep the block order.
 * Coordinates run up from the bottom edge, which is why tops are written as distances from the
 * page height.
 */
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingMediaContentView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingNaviView.hpp"

#include "ui/Event.hpp"
#include "ui/Window.hpp"

#include <utility>

namespace brivano {

namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;

namespace {

constexpr double kBandHeight = 58;
constexpr double kBarTop = 79;         // the bar's top row: H - 79 (20 points high)
constexpr double kContentGap = 95;     // content height: H - 95 - the bar's height
constexpr double kFieldTop = 48;       // the box: H - 48 (33 points high)

}  // namespace

ZelRankingViewController::ZelRankingViewController(ZelRankingServices services) : services_(std::move(services)) {}

// Measured from the current page height: at 624 the box's lower edge lies at 576 and its upper
// edge at 609.
ui::Rect ZelRankingViewController::searchFieldFrame() { return {51, view()->frame().height - kFieldTop, 420, 33}; }

void ZelRankingViewController::loadView() {
    auto* root = new ui::View({0, 0, ContentWidth, ContentHeight});
    root->setWantsLayer(true);
    root->setBackgroundColor(ui::Color::white());
    setView(root);
    const double h = root->frame().height;

    auto* band = new ui::View({0, h - kBandHeight, 1011, kBandHeight});
    band->setWantsLayer(true);
    band->setBackgroundColor(ui::Color::rgb255(231, 235, 244));
    band->setAutoresizingMask(ui::ViewWidthSizable | ui::ViewMinYMargin);
    root->addSubview(band);

    backgroundView = new ui::View(root->bounds());
    backgroundView->setObjectName(QStringLiteral("backgroundView"));
    backgroundView->setWantsLayer(true);
    backgroundView->setBackgroundColor(ui::Color::clear());
    // Only the height stretches; both side margins take up extra width, so the content stays
    // centred.
    backgroundView->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewHeightSizable);
    root->addSubview(backgroundView);

    naviView = new ZelRankingNaviView({}, services_);
    naviView->setObjectName(QStringLiteral("naviView"));
    naviView->setFrame({51, 525, ZelRankingNaviView::kRowWidth, ZelRankingNaviView::kRowHeight});
    naviView->setAutoresizingMask(ui::ViewMinYMargin);
    backgroundView->addSubview(naviView);
    // Set before requestData so that the bar has a delegate to report its row count to.
    // weak_from_this yields an empty pointer unless a shared_ptr already owns the page.
    naviView->delegateDelegate = weak_from_this();
    naviView->requestData();

    loadSearchHistory();
}

void ZelRankingViewController::requestNavi() {
    if (naviView) naviView->requestData();
}

void ZelRankingViewController::requestNaviDataCompleted(long lines) {
    const double h = view()->frame().height;
    const double barHeight = ZelRankingNaviView::kRowHeight * static_cast<double>(lines);
    // The bar grows downwards by a row's height per row; its top stays put.
    naviView->setFrame({51, h - kBarTop - barHeight, ZelRankingNaviView::kRowWidth, barHeight});
    // With a page height of 624 and two rows of 20, the bar runs from y 505 to 545 and the blocks
    // get 624 - 95 - 40 = 489, which leaves 16 points between them.
    const double contentHeight = h - kContentGap - barHeight;
    if (naviView->data && naviView->data->list) {
        for (const auto& block : *naviView->data->list) {
            ZelRankingContentBaseView* content = nullptr;
            if (block->template_ == "text")
                content = new ZelRankingSoftwareView({0, 0, ContentWidth, contentHeight}, services_);
            else
                content = new ZelRankingMediaContentView({51, 0, 957, contentHeight}, services_);
            content->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewHeightSizable);
            content->itemData = block;
            content->setController(weak_from_this());
            backgroundView->addSubview(content);
            contentViews.push_back(content);
        }
    }

    ZelSearchField* field = searchField();
    field->setFrame(searchFieldFrame());
    const ui::Rect box = field->frame();
    // Each drop-down overlaps the box's lower edge by one point: with the box at y 576 the
    // suggestions start at 576 - 196 + 1 = 381 and end at 577.
    searchMindTable()->setFrame({box.x, box.y - searchMindTableHeight() + 1, box.width, searchMindTableHeight()});
    searchHistoryTable()->setFrame({box.x, box.y - searchHistoryTableHeight() + 1, box.width, searchHistoryTableHeight()});
    for (ui::View* v : std::initializer_list<ui::View*>{field, searchMindTable(), searchHistoryTable()})
        backgroundView->addSubview(v);
}

// The views are hidden before the range check, so an index without a view leaves no block showing.
// The chosen block's requestData runs at each click, even if that block was already showing.
void ZelRankingViewController::naviBtnClicked(long index) {
    for (ZelRankingContentBaseView* v : contentViews) v->setHidden(true);
    if (index < 0 || static_cast<std::size_t>(index) >= contentViews.size()) return;
    ZelRankingContentBaseView* chosen = contentViews[static_cast<std::size_t>(index)];
    chosen->setHidden(false);
    chosen->requestData();
}

void ZelRankingViewController::beginSearch(std::optional<ZelSearchMindEntity> entity, SearchFrom from) {
    runSearch(std::move(entity), [&](const std::string& urlStr, const ZelSearchMindEntity& chosen) {
        if (!beginSearchAction) return;
        // Called through a copy, so the action may replace or clear beginSearchAction while it
        // runs.
        const auto action = beginSearchAction;
        action(urlStr, chosen, from);
    });
}

void ZelRankingViewController::mouseDown(const ui::Event&) {
    // The box's editor lets go of the keys, then the key window holds no focus.
    if (ui::Window* own = view()->window()) own->makeFirstResponder(nullptr);
    dismissSearchBox(ui::Window::keyWindow());
}

void ZelRankingViewController::keyUp(const ui::Event& e) { searchBoxKeyUp(e, view()->window()); }

} // namespace brivano
