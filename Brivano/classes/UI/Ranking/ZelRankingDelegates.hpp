// What the ranking page's views ask of the page that owns them. The page implements
// both; the views hold it weakly through these, so they never include the page.
// Threads: main thread only.
#pragma once

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include <optional>

namespace brivano {

// What the navigation bar tells its owner.
class ZelRankingNaviViewDelegate {
public:
    virtual ~ZelRankingNaviViewDelegate() = default;
    // The buttons are placed in `lines` rows (at least 1).
    virtual void requestNaviDataCompleted(long lines) = 0;
    // The block at `index` of the bar's list was chosen (also the first one, after
    // building, and a block chosen again).
    virtual void naviBtnClicked(long index) = 0;
};

// Where the content views, the tables and their rows send a chosen ranking entry.
class ZelRankingSearchDelegate {
public:
    virtual ~ZelRankingSearchDelegate() = default;
    // Searches `entity` (none: the search box's text) as coming from `from`.
    virtual void beginSearch(std::optional<corbelle::ZelSearchMindEntity> entity,
                             corbelle::KXReportCommon::SearchFrom from) = 0;
};

} // namespace brivano
