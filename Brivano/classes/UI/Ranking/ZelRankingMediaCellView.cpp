// A poster row's items, their showing and the click.
#include "Brivano/classes/UI/Ranking/ZelRankingMediaCellView.hpp"

#include "ui/Weakly.hpp"

#include <utility>

namespace brivano {

namespace ui = platform::ui;

ZelRankingMediaCellView::ZelRankingMediaCellView(ui::Rect frame, ZelRankingServices services)
    : View(frame), services_(std::move(services)) {
    loadUI();
}

// Each call appends six more items, so a second call would double the row. With a pitch of 154,
// item 3 starts at 462.
void ZelRankingMediaCellView::loadUI() {
    constexpr double width = ZelRankingMediaItemView::kItemWidth;
    constexpr double pitch = width + ZelRankingMediaItemView::kGap;
    for (long i = 0; i < 6; ++i) {
        auto* item =
            new ZelRankingMediaItemView({pitch * double(i), 0, width, ZelRankingMediaItemView::kItemHeight}, services_);
        item->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin | ui::ViewHeightSizable);
        // A sender of another type becomes null in the cast, which posterViewClicked ignores.
        item->addTargetAndAction(ui::weakly(this, [](ZelRankingMediaCellView& self, ui::View* sender) {
            self.posterViewClicked(dynamic_cast<ZelRankingMediaItemView*>(sender));
        }));
        // The index is the only link from a clicked item back to its entry in `modelArray`.
        item->index = i;
        posterViewArray_.push_back(item);
        addSubview(item);
    }
}

// With four entries, items 0 to 3 are shown and 4 and 5 hidden; without a `modelArray` all are
// hidden. Showing is set explicitly because an earlier, shorter row may have hidden the item.
// Hidden items keep their old model.
void ZelRankingMediaCellView::freshenData() {
    for (std::size_t i = 0; i < posterViewArray_.size(); ++i) {
        ZelRankingMediaItemView* item = posterViewArray_[i];
        if (modelArray && modelArray->size() > i) {
            item->setHidden(false);
            item->setModel((*modelArray)[i]);
        } else {
            item->setHidden(true);
        }
    }
}

corbelle::ZelSearchMindEntity ZelRankingMediaCellView::entityFor(const rankingContentListItem& entry) {
    // Built from empty texts first; the six fields are then replaced by the entry's, and anything
    // else stays as initWithJson leaves it.
    corbelle::ZelSearchMindEntity entity = corbelle::ZelSearchMindEntity::initWithJson(corbelle::TextMap{
        {"id", ""}, {"code", ""}, {"rtype", ""}, {"release_date", ""}, {"area", ""}, {"name", ""}});
    entity.id = entry.content_id;
    entity.code = entry.code;
    entity.rtype = entry.rtype;
    entity.name = entry.name;
    entity.release_date = entry.release_date;
    entity.area = entry.area;
    return entity;
}

// The entry is read from `modelArray` at the time of the click, not from the item. After changing
// the array, call freshenData, or a click may send an entry other than the poster shown.
void ZelRankingMediaCellView::posterViewClicked(ZelRankingMediaItemView* sender) {
    if (!sender || !sender->index || !modelArray) return;
    const long i = *sender->index;
    if (i < 0 || std::size_t(i) >= modelArray->size() || !(*modelArray)[std::size_t(i)]) return;
    auto page = controller.lock();
    if (!page) return;
    page->beginSearch(entityFor(*(*modelArray)[std::size_t(i)]), corbelle::KXReportCommon::SearchFrom::RECOMMEND);
}

} // namespace brivano
