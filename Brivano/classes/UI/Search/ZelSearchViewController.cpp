/*
 * Builds the search home screen's views on demand and sends its picks through one search path.
 * Each accessor makes its view on the first call and keeps it; the logo and the hot-word list take
 * their frames from the search box. A poster click becomes a suggestion entity plus a stored
 * keyword and then joins the other picks in beginSearch, which closes the pop-up and passes the
 * outcome to beginSearchAction. The pop-up is made anew for each opening. Set delegate before the
 * view loads, because the list copies it when made.
 */
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"


#include "ui/Event.hpp"
#include "ui/ViewAnimator.hpp"
#include "ui/Window.hpp"

#include <utility>

namespace brivano {

namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;

namespace {

constexpr double kViewWidth = ContentWidth;
constexpr double kViewHeight = ContentHeight;

// Takes `v` out through the animator; its picture fades, the view itself goes once
// the event that asked for it is over.
void removeAnimated(ui::View* v) {
    ui::animatorRemoveFromSuperview(v);
    v->deleteLater();
}

}  // namespace

ZelSearchViewController::ZelSearchViewController(ZelHotPosterServices posterServices)
    : posterServices_(std::move(posterServices)) {}

ZelSearchViewController::~ZelSearchViewController() = default;

ui::Rect ZelSearchViewController::searchFieldFrame() { return {184, kViewHeight - 167 - 41, 641, 42}; }

ui::ImageView* ZelSearchViewController::logoView() {
    if (logoView_) return logoView_;
    const ui::Rect box = searchField()->frame();
    // y grows upwards, so adding the box's height and 24 puts the logo above the box: 416 + 42 +
    // 24 = 482.
    logoView_ = new ui::ImageView({(kViewWidth - 203) / 2, box.y + box.height + 24, 203, 94});
    logoView_->setObjectName(QStringLiteral("logoView"));
    logoView_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewMinYMargin);
    logoView_->setImage(ui::Image::named("ic_search_logo"));
    return logoView_;
}

ZelSearchHotView* ZelSearchViewController::searchHotTable() {
    if (searchHotTable_) return searchHotTable_;
    const ui::Rect box = searchField()->frame();
    // Hidden at once: the list shows itself with its first good reply.
    searchHotTable_ = new ZelSearchHotView({129, box.y - 76 - 250, kViewWidth - 258, 270}, posterServices_);
    searchHotTable_->setObjectName(QStringLiteral("searchHotTable"));
    searchHotTable_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin);
    searchHotTable_->setHidden(true);
    searchHotTable_->posterHotAction =
        ui::weakly(this, [](ZelSearchViewController& s, const corbelle::ZelSearchHotEntity& hot) {
            s.posterCellViewClick(hot);
        });
    // Copied once: a delegate assigned to the screen after this point does not reach the list.
    searchHotTable_->delegate = delegate;
    return searchHotTable_;
}

ZelButton* ZelSearchViewController::historyButton() {
    if (historyButton_) return historyButton_;
    historyButton_ = new ZelButton({kViewWidth - 21 - 29, kViewHeight - 17 - 24, 29, 24});
    historyButton_->setObjectName(QStringLiteral("historyButton"));
    historyButton_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin);
    historyButton_->setDefaultImage(ui::Image::named("ic_web_more_hover"));
    historyButton_->setSelectedImage(ui::Image::named("ic_web_more_hover"));
    historyButton_->setAction(
        ui::weakly(this, [](ZelSearchViewController& s, ui::View*) { s.historyButtonClicked(); }));
    return historyButton_;
}

void ZelSearchViewController::loadView() {
    auto* root = new ui::View({0, 0, kViewWidth, kViewHeight});
    root->setWantsLayer(true);
    root->setBackgroundColor(ui::Color::white());
    setView(root);
    searchField();
    // The list is evaluated and added from left to right, so its order is the stacking order; a
    // view moved later in it covers the earlier ones.
    for (ui::View* v : std::initializer_list<ui::View*>{searchHotTable(), searchField(), logoView(), searchMindTable(),
                                                        searchHistoryTable(), historyButton()})
        root->addSubview(v);
    loadSearchHistory();
}

void ZelSearchViewController::beginSearch(std::optional<ZelSearchMindEntity> entity, SearchFrom from) {
    hiddenWebToolBar();
    // The closure captures by reference, `from` included, so it is valid only while this call runs
    // and must not be stored.
    runSearch(std::move(entity), [&](const std::string& urlStr, const ZelSearchMindEntity& chosen) {
        if (!beginSearchAction) return;
        // The local copy keeps the function object alive while it runs, even if the action assigns
        // a new beginSearchAction.
        const auto action = beginSearchAction;
        action(urlStr, chosen, from, keyword.value_or(""));
    });
}

void ZelSearchViewController::posterCellViewClick(const corbelle::ZelSearchHotEntity& hot) {
    corbelle::TextMap table{{"release_date", ""}, {"area", ""}};
    // Absent fields leave their key out of the table, while release_date and area are always there
    // as empty text.
    if (hot.id) table["id"] = *hot.id;
    if (hot.code) table["code"] = *hot.code;
    if (hot.rtype) table["rtype"] = *hot.rtype;
    if (hot.hotword) table["name"] = *hot.hotword;
    // Must be set before beginSearch, which reads it for the action. A poster without a hot word
    // clears the previous keyword.
    keyword = hot.hotword;
    beginSearch(ZelSearchMindEntity::initWithJson(table), SearchFrom::RECOMMEND);
}

ZelWebToolBar* ZelSearchViewController::webToolBar() const {
    // Without this test, view() below could build the whole screen from a mere query.
    if (!isViewLoaded()) return nullptr;
    // The view is loaded: asking for it makes nothing.
    if (!ZelWebToolBar::isShownIn(webToolBar_, const_cast<ZelSearchViewController*>(this)->view())) return nullptr;
    return webToolBar_.data();
}

void ZelSearchViewController::historyButtonClicked() {
    if (webToolBar()) {
        hiddenWebToolBar();
        return;
    }
    // One that took itself away after a row was chosen is forgotten (it deletes itself).
    webToolBar_.clear();
    const ui::Rect b = historyButton()->frame();
    // With the button at (958, 583) this gives (830, 508); the pop-up's top edge at 582 lies 1
    // point under the button.
    auto* bar = new ZelWebToolBar({b.x - 128, b.y - 75, 132, 74},
                                  posterServices_.reporter ? &posterServices_.reporter() : nullptr);
    bar->webToolBarAction = webToolBarAction;
    bar->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin);
    view()->addSubview(bar);
    webToolBar_ = bar;
}

void ZelSearchViewController::hiddenWebToolBar() {
    // Fetched before the member is cleared. Once it is cleared, webToolBar() returns null during
    // the fade, so a click on the button then opens a new pop-up.
    ZelWebToolBar* bar = webToolBar();
    webToolBar_.clear();
    if (bar) removeAnimated(bar);
}

void ZelSearchViewController::mouseDown(const ui::Event&) {
    dismissSearchBox(view()->window());
    hiddenWebToolBar();
}

void ZelSearchViewController::keyUp(const ui::Event& e) { searchBoxKeyUp(e, view()->window()); }

}  // namespace brivano
