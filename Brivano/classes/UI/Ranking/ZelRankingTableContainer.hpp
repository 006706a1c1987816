// What the ranking tables share: a table container (ZelBaseTabelView) that holds a
// block's kept entries and the ranking page, and reloads its rows on request. The
// poster table and the keyword table build on it.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingDelegates.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"

#include <memory>

namespace brivano {

class ZelRankingTableContainer : public ZelBaseTabelView {
public:
    explicit ZelRankingTableContainer(platform::ui::Rect frame) : ZelBaseTabelView(frame) {}

    std::shared_ptr<rankingContentListData> contentData;
    std::weak_ptr<ZelRankingSearchDelegate> controller;

    // Reloads the table view's rows.
    virtual void reload() { tableView()->reloadData(); }
};

} // namespace brivano
