// The ranking content views: one per kept block, hidden until the block is chosen.
// The base fetches the block's entries when chosen (ZelRankingRequest), unless a fetch
// runs or it holds entries stored at most 1800 seconds before (wall clock), stores the
// reply's kept entries with their time and asks the subclass to show them.
// ZelRankingMediaContentView shows a "poster" block as poster rows over its bounds
// (its table is made with the services record the view was made with);
// ZelRankingSoftwareView shows a "text" block under two pairs of column headers
// ("关键词", "搜索指数") with a divider under each pair, above its keyword table.
// Threads: main thread only. The pending reply holds the view weakly (ui::weakly); the
// page is held weakly.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingDelegates.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingMediaTableView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftTableView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingTableContainer.hpp"

#include "ui/View.hpp"

#include <functional>
#include <memory>

namespace brivano {

class ZelRankingContentBaseView : public platform::ui::View {
public:
    // Entries younger than this (seconds, inclusive) are not fetched again.
    static constexpr double kFreshSeconds = 1800;

    // `services`: its listClient fetches the entries.
    ZelRankingContentBaseView(platform::ui::Rect frame, const ZelRankingServices& services);

    std::shared_ptr<rankingNaviListItem> itemData;
    std::shared_ptr<rankingContentListData> contentData;

    bool requesting() const { return requesting_; }
    void setRequesting(bool on) { requesting_ = on; }
    // Seconds since 1970 on the wall clock when the last reply was stored (0: none).
    double requestTime() const { return requestTime_; }
    void setRequestTime(double t) { requestTime_ = t; }
    const std::weak_ptr<ZelRankingSearchDelegate>& controller() const { return controller_; }
    void setController(std::weak_ptr<ZelRankingSearchDelegate> c) { controller_ = std::move(c); }

    // Fetches the block's entries unless a fetch runs or fresh entries are held.
    void requestData();
    // Shows `contentData`; the base shows nothing.
    virtual void reloadData() {}

protected:
    // Hands `contentData` and the page to `table` and reloads it.
    void reloadTable(ZelRankingTableContainer* table);

private:
    bool requesting_ = false;
    double requestTime_ = 0;
    std::weak_ptr<ZelRankingSearchDelegate> controller_;
    std::function<corbelle::HttpClient&()> listClient_;
};

class ZelRankingMediaContentView : public ZelRankingContentBaseView {
public:
    ZelRankingMediaContentView(platform::ui::Rect frame, ZelRankingServices services);
    ZelRankingMediaTableView* tableview() const { return tableview_; }
    void reloadData() override;

private:
    ZelRankingMediaTableView* tableview_ = nullptr;
};

class ZelRankingSoftwareView : public ZelRankingContentBaseView {
public:
    ZelRankingSoftwareView(platform::ui::Rect frame, const ZelRankingServices& services);
    ZelRankingSoftTableView* tableview() const { return tableview_; }
    void reloadData() override;

private:
    ZelRankingSoftTableView* tableview_ = nullptr;
};

} // namespace brivano
