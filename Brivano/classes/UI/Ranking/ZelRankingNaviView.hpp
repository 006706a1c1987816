// The ranking page's navigation bar: one text button per kept ranking block, laid out
// left to right in rows no wider than 906 points with a 41-point gap holding a short
// vertical line between neighbours; the first blocks sit in the top row. The block list
// is loaded once (ZelRankingRequest); after building, the delegate hears the number of
// rows and then the choice of the first block; every click chooses a block again.
//
// Choices made here: a kept block without a name gets an empty title; when no block is
// kept nothing is chosen (the delegate still hears 1 row, and a later requestData asks
// again).
//
// Threads: main thread only. The pending reply holds the bar weakly (ui::weakly), the
// delegate is held weakly too.
#pragma once

#include "Brivano/classes/UI/Common/ZelHoverButton.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingDelegates.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"

#include "ui/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brivano {

// A block's button: a title-only hover button whose first text colour is kept as
// `normalColor`. Its tracking area keeps the (0, 0, 100, 20) it was made with.
class ZelRankingNaviBtn : public ZelHoverButton {
public:
    explicit ZelRankingNaviBtn(platform::ui::Rect frame);

    std::optional<long> index;

    const std::optional<platform::ui::Color>& normalColor() const { return normalColor_; }
    void setNormalColor(std::optional<platform::ui::Color> c) { normalColor_ = c; }
    // Colours the whole title (font and alignment stay); the first colour ever given
    // becomes `normalColor`.
    void setTextColor(platform::ui::Color c);

private:
    std::optional<platform::ui::Color> normalColor_;
};

// The gap between two buttons: a 1 x 13 line at (20, 1), grey 0.2 at alpha 0.2.
class ZelRankingNaviSeparatorView : public platform::ui::View {
public:
    explicit ZelRankingNaviSeparatorView(platform::ui::Rect frame);
};

// Where the buttons of given fitted widths go: the row count, each button's origin and
// each separator's frame, by the one wrap rule (a row breaks when the buttons and gaps
// would pass 906 points, strictly). `lines` starts from `startLines`.
struct ZelRankingNaviLayout {
    long lines = 1;
    std::vector<platform::ui::Point> buttonOrigins;
    std::vector<platform::ui::Rect> separators;

    static ZelRankingNaviLayout make(const std::vector<double>& widths, long startLines = 1);
};

class ZelRankingNaviView : public platform::ui::View {
public:
    static constexpr double kRowWidth = 906;
    static constexpr double kRowHeight = 20;
    static constexpr double kGap = 41;

    // `services`: its listClient fetches the block list.
    ZelRankingNaviView(platform::ui::Rect frame, const ZelRankingServices& services);

    std::weak_ptr<ZelRankingNaviViewDelegate> delegateDelegate;
    std::shared_ptr<rankingNaviListData> data;

    const std::vector<ZelRankingNaviBtn*>& naviBtns() const { return naviBtns_; }
    long lines() const { return lines_; }
    void setLines(long lines) { lines_ = lines; }
    bool requesting() const { return requesting_; }
    void setRequesting(bool on) { requesting_ = on; }

    // Loads the block list unless a request runs or blocks are held.
    void requestData();
    // Builds and places the buttons from `data`, tells the delegate, chooses the first.
    void createView();
    // The button's block becomes the chosen one.
    void naviClicked(ZelRankingNaviBtn* sender);

    static platform::ui::Color normalTitleColor();
    static platform::ui::Color chosenTitleColor();

private:
    std::vector<ZelRankingNaviBtn*> naviBtns_;
    long lines_ = 1;
    bool requesting_ = false;
    std::function<corbelle::HttpClient&()> listClient_;
};

} // namespace brivano
