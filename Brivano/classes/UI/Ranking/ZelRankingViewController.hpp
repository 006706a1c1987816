// ZelRankingViewController: the ranking page ("排行榜"). Declared here with the members
// that its navigation bar and ranking tables call: the bar's two delegate operations
// (the number of button rows, then each block choice) and beginSearch, which takes the
// entity built from a chosen ranking entry with its search origin. The page's own
// building, drop-downs and search hand-over come with the page itself.
// Threads: main thread only. Views hold the page weakly (std::weak_ptr), so it is made
// through std::make_shared.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include <memory>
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

class ZelRankingViewController : public ZelBaseViewController,
                                 public ZelRankingNaviViewDelegate,
                                 public std::enable_shared_from_this<ZelRankingViewController> {
public:
    // Starts a search for `entity` (none: the page's own suggestion) with its origin.
    virtual void beginSearch(std::optional<corbelle::ZelSearchMindEntity> entity,
                             corbelle::KXReportCommon::SearchFrom from) = 0;
};

} // namespace brivano
