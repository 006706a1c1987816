// ZelRankingViewController: the ranking page ("排行榜"). A grey band along the top holds
// the search box with its suggestion and history drop-downs; below it the row of block
// buttons (ZelRankingNaviView) and one content view per block, of which the chosen one
// shows. A chosen entry (a suggestion, a history entry or a ranking row) is recorded in
// the search history and handed to beginSearchAction with its web search address and
// origin; the drop-downs hide and the box empties, with or without an action.
//
// Page of height H (624 when built): band (0, H - 58, 1011, 58), rgb 231/235/244;
// backgroundView over the page, transparent, over the band; the bar first at (51, 525,
// 906, 20). When the bar has laid out its blocks in n rows: bar (51, H - 79 - 20n, 906,
// 20n); per block a ZelRankingSoftwareView ("text") at (0, 0, 1008, h) or a
// ZelRankingMediaContentView (any other template) at (51, 0, 957, h), h = H - 95 - 20n;
// the box at (51, H - 48, 420, 33) with the suggestions (196 high) and the history (234
// high) hanging from it, added last so that they lie over the blocks. Without a block
// reply the page shows only the band and the empty bar.
//
// Keys and clicks as on the other search screens (ZelSearchBoxOwner). A nameless entry
// starts nothing and records nothing.
//
// The poster blocks' items fetch through the services record the page was made with
// (handed on to each poster block when the blocks are made).
//
// Threads: main thread only. Views hold the page weakly (std::weak_ptr) as their
// delegate (ZelRankingDelegates.hpp), so it is made through std::make_shared.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingDelegates.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"
#include "Brivano/classes/UI/Search/ZelSearchBoxOwner.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

class ZelRankingContentBaseView;
class ZelRankingNaviView;

class ZelRankingViewController : public ZelBaseViewController,
                                 public ZelRankingNaviViewDelegate,
                                 public ZelRankingSearchDelegate,
                                 public ZelSearchBoxOwner,
                                 public std::enable_shared_from_this<ZelRankingViewController> {
public:
    using BeginSearchAction =
        std::function<void(const std::string& urlStr, const corbelle::ZelSearchMindEntity& mindEntity, SearchFrom from)>;

    explicit ZelRankingViewController(ZelRankingServices services);

    BeginSearchAction beginSearchAction;
    // One per block, in block order.
    std::vector<ZelRankingContentBaseView*> contentViews;
    platform::ui::View* backgroundView = nullptr;
    ZelRankingNaviView* naviView = nullptr;

    void loadView() override;
    // Asks the bar for its blocks (nothing before the page is built).
    void requestNavi();
    void requestNaviDataCompleted(long lines) override;
    void naviBtnClicked(long index) override;
    void beginSearch(std::optional<corbelle::ZelSearchMindEntity> entity, SearchFrom from) override;
    void mouseDown(const platform::ui::Event& e) override;
    void keyUp(const platform::ui::Event& e) override;

protected:
    platform::ui::Rect searchFieldFrame() override;
    double searchMindTableHeight() const override { return 196; }
    double searchHistoryTableHeight() const override { return 234; }

private:
    ZelRankingServices services_;
};

} // namespace brivano
