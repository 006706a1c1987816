// ZelSearchHotView: the hot-word panel of the search home: the caption "大家都在搜...",
// the pager at the top right and one row of five posters, a page of the hot-word list.
//
// It asks the search service for the list ("hotword") whenever the network is
// reachable: at creation when the reachability probe host ("PublicProbeHost") can be
// reached (else it hides), and at each report of the probe's monitor that the host
// became reachable. Every trigger sends one request; replies apply in arrival order.
// A reply of n >= 5 entries shows n / 5 pages of five (the n mod 5 behind the last
// full page are never shown): the pager's maxCount becomes n / 5 - 1, its index 0,
// page 0 is shown and the panel unhidden. A reply without entries or with fewer than
// five, an error reply and a failed request hide the panel and keep the list and
// pager; a transfer that brings no reply changes nothing.
//
// The pager asks for a page; one past the last opens the rankings (the delegate's
// showRankingView) and the panel stays on its last page. A poster click reports that
// poster's entity through posterHotAction. The posters get the services record the
// panel was made with.
//
// Without a monitor (the kernel's event socket cannot be opened) the panel stays
// hidden and never asks; this is logged.
//
// Threads: main thread only; the monitor's reports and the request's replies are
// queued on the main queue and hold the view weakly.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSearchHotCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelRefreshHotButton.hpp"

#include "Corbelle/remote/ZelSearchHotEntity.hpp"

#include "base/Reachability.hpp"
#include "ui/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brivano {

// What the hot-word list asks of the screen that shows it.
class ZelSearchViewDelegate {
public:
    virtual ~ZelSearchViewDelegate() = default;
    // Switch to the ranking screen.
    virtual void showRankingView() = 0;
};

class ZelSearchHotView : public platform::ui::View {
public:
    static constexpr long kPageSize = 5;
    static constexpr double kRowHeight = 239;
    static constexpr double kCaptionGap = 13;
    static constexpr double kCaptionHeight = 18;

    ZelSearchHotView(platform::ui::Rect frame, ZelHotPosterServices posterServices);
    ~ZelSearchHotView() override;

    std::function<void(const corbelle::ZelSearchHotEntity&)> posterHotAction;
    std::optional<corbelle::ZelSearchHotResultEntity> hotResultEntity;
    // Not owned; the screen that shows the list outlives it or clears this first.
    ZelSearchViewDelegate* delegate = nullptr;

    // Made on first use.
    ZelSearchHotCellView* hotCellView();
    ZelButton* titleLabel();
    ZelRefreshHotButton* hotRefresh();
    // Null when no monitor could be made.
    platform::ReachabilityMonitor* netManager() const { return netManager_.get(); }

    // Asks for the list when the probe host is reachable now, else hides.
    void loadHotData();
    void requestSuccessFinish(const corbelle::ZelSearchHotResultEntity& result);
    void requestFailFinish(const std::string& error);
    // Shows page p (0 <= p <= the pager's maxCount) and ends the pager's refresh.
    void updateHotCellViewAtIndex(long page);
    void nav2RankView();
    void posterViewClickAtIndex(long position);

private:
    void requestHotWords();
    void reachabilityChanged(bool reachable);

    ZelHotPosterServices posterServices_;
    std::unique_ptr<platform::ReachabilityMonitor> netManager_;
    ZelSearchHotCellView* hotCellView_ = nullptr;
    ZelButton* titleLabel_ = nullptr;
    ZelRefreshHotButton* hotRefresh_ = nullptr;
};

}  // namespace brivano
