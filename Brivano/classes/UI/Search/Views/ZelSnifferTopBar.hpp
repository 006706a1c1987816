// ZelSnifferTopBar: the sniffer panel's header strip. At the left, in white, the
// state of the search: "正在搜索资源...", "共搜索到<count>个相关结果" or "暂无搜索结果";
// at the right the button "重找", which sends the click statistics ("refindclick",
// "yes") and then calls retryAction.
//
// Geometry, from the bar's size when it is made (w x h, bottom-left origin): status
// text at (14, (h - 20) / 2), 160 x 22 and then fitted to its text; "重找" at
// (w - 86, (h - 28) / 2), 71 x 28, a white-ringed blue capsule. The status text is
// fitted only at creation and when results are shown: searching and no result keep
// the width it had.
//
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

#include <functional>
#include <optional>
#include <string>

namespace corbelle {
class KXReport;
}

namespace brivano {

class ZelLabel;
class ZelBlueButton;

enum class TopBarState { searching, found, noResult };

class ZelSnifferTopBar : public platform::ui::View {
public:
    // `reporter` takes the click statistics; none: no statistics are sent.
    explicit ZelSnifferTopBar(platform::ui::Rect frame, corbelle::KXReport* reporter = nullptr);

    // The number of results as decimal text, shown by the next found state.
    std::optional<std::string> count;
    // Called after the click statistics of "重找", when set.
    std::function<void()> retryAction;

    // Made on first use; a view set here is not added to the bar.
    ZelLabel* leftTitle();
    void setLeftTitle(ZelLabel* label) { leftTitle_ = label; }
    ZelBlueButton* retrySnifferButton();
    void setRetrySnifferButton(ZelBlueButton* button) { retrySnifferButton_ = button; }

    // Shows the status text of `state` (found without a count keeps the text it has).
    void updateState(TopBarState state);
    // The action of "重找".
    void retrySnifferClick();

private:
    corbelle::KXReport* reporter_;
    ZelLabel* leftTitle_ = nullptr;
    ZelBlueButton* retrySnifferButton_ = nullptr;
};

} // namespace brivano
