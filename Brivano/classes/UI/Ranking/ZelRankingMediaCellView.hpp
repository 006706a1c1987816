// One poster row: six item views at x = 154 × i, built once; each showing puts the
// row's entries (one to six) on the first items and hides the rest. A click on a poster
// turns its entry into a search suggestion for the page, with the origin RECOMMEND.
// Each item is handed the services record the row was made with.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingDelegates.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingMediaItemView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"

#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace brivano {

class ZelRankingMediaCellView : public platform::ui::View {
public:
    ZelRankingMediaCellView(platform::ui::Rect frame, ZelRankingServices services);

    std::weak_ptr<ZelRankingSearchDelegate> controller;
    std::optional<std::vector<rankingContentListItemPtr>> modelArray;
    const std::vector<ZelRankingMediaItemView*>& posterViewArray() const { return posterViewArray_; }

    // Builds the six items (once, from the initialiser).
    void loadUI();
    // Shows `modelArray` on the items.
    void freshenData();
    // The search suggestion of a clicked item's entry goes to the page. Nothing without
    // a page, an index or an entry at that index.
    void posterViewClicked(ZelRankingMediaItemView* sender);

    // The suggestion a ranking entry becomes.
    static corbelle::ZelSearchMindEntity entityFor(const rankingContentListItem& entry);

private:
    ZelRankingServices services_;
    std::vector<ZelRankingMediaItemView*> posterViewArray_;
};

} // namespace brivano
