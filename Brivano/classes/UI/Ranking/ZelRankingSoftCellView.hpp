// One keyword row: two items, left at x 0 and right at x 474, built once. A showing
// gives the row the block's whole entry list and its row number r; item i then shows
// entry 2 × r + i, or hides when the list is shorter, so ranks run 1 2 / 3 4 down the
// rows. A click on an item turns its entry into a search suggestion for the page, with
// the origin RECOMMEND.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingDelegates.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftItemView.hpp"

#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace brivano {

class ZelRankingSoftCellView : public platform::ui::View {
public:
    static constexpr int kPerRow = 2;
    static constexpr double kRightItemX = 474;

    explicit ZelRankingSoftCellView(platform::ui::Rect frame);

    std::weak_ptr<ZelRankingSearchDelegate> controller;
    // The block's whole entry list as the table held it at the last showing (null:
    // none). Shared with the table's data, not copied per row.
    std::shared_ptr<const std::vector<rankingContentListItemPtr>> modelArray;
    // The row number of the last showing.
    std::optional<long> index;
    const std::vector<ZelRankingSoftItemView*>& posterViewArray() const { return posterViewArray_; }

    // Builds the two items (once, from the initialiser).
    void loadUI();
    // Shows the row's two entries of `modelArray`.
    void freshenData();
    // The search suggestion of a clicked item's entry goes to the page. Nothing without
    // a page, an index or an entry at that index.
    void posterViewClicked(ZelRankingSoftItemView* sender);

private:
    std::vector<ZelRankingSoftItemView*> posterViewArray_;
};

} // namespace brivano
