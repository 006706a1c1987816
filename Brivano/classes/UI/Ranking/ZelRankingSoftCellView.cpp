// A keyword row's items, their showing and the click.
#include "Brivano/classes/UI/Ranking/ZelRankingSoftCellView.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingMediaCellView.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

// Shows a row of keyword entries side by side and starts a search when one is clicked. The cell
// works on the whole entry list and finds its own part from its row index. freshenData stores each
// entry's list position in its item, and the click handler uses that position to find the entry
// again.
ZelRankingSoftCellView::ZelRankingSoftCellView(ui::Rect frame) : View(frame) { loadUI(); }

void ZelRankingSoftCellView::loadUI() {
    for (double x : {0.0, kRightItemX}) {
        auto* item = new ZelRankingSoftItemView(
            {x, 0, ZelRankingSoftItemView::kItemWidth, ZelRankingSoftItemView::kItemHeight});
        item->addTargetAndAction(ui::weakly(this, [](ZelRankingSoftCellView& self, ui::View* sender) {
            self.posterViewClicked(dynamic_cast<ZelRankingSoftItemView*>(sender));
        }));
        posterViewArray_.push_back(item);
        addSubview(item);
    }
}

void ZelRankingSoftCellView::freshenData() {
    for (std::size_t i = 0; i < posterViewArray_.size(); ++i) {
        ZelRankingSoftItemView* item = posterViewArray_[i];
        const long k = kPerRow * index.value_or(0) + long(i);
        // Items without an entry are hidden, as in a last row that is not full; a null entry or an
        // unset row index has the same effect.
        if (index && modelArray && k >= 0 && std::size_t(k) < modelArray->size() && (*modelArray)[std::size_t(k)]) {
            item->index = k;
            item->setHidden(false);
            item->setModel(*(*modelArray)[std::size_t(k)]);
        } else {
            item->setHidden(true);
        }
    }
}

void ZelRankingSoftCellView::posterViewClicked(ZelRankingSoftItemView* sender) {
    if (!sender || !sender->index || !modelArray) return;
    const long k = *sender->index;
    // The position was stored when the item was shown, so it is checked again against the list
    // held now, which may be shorter.
    if (k < 0 || std::size_t(k) >= modelArray->size() || !(*modelArray)[std::size_t(k)]) return;
    auto page = controller.lock();
    if (!page) return;
    page->beginSearch(ZelRankingMediaCellView::entityFor(*(*modelArray)[std::size_t(k)]),
                      corbelle::KXReportCommon::SearchFrom::RECOMMEND);
}

} // namespace brivano
