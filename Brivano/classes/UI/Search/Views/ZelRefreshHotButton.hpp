// ZelRefreshHotButton: the two-arrow pager at the top right of the hot-word list. It
// holds the page shown (currentIndex) and the last page (maxCount) and asks its owner
// for a page through refreshAction. Left arrow (0, 0, 18, 18), right arrow (26, 0, 18,
// 18), both disabled at creation. Arrow rule, after each currentIndex assignment: on
// the last page the right arrow shows "ic_search_moreHots" (its enabled state is kept,
// so an enabled right arrow stays clickable as the more-hot-words arrow), before it
// "ic_search_haveRight" and enabled; the left arrow is enabled with
// "ic_search_haveleft" exactly when the index is not 0, else disabled with
// "ic_search_noLeft".
//
// Left click: index - 1, then the page asked. Right click: page index + 1 asked first
// (on the last page that is maxCount + 1, the request past the last page), then the
// index moves unless on the last page. A click while refreshStatus is Refreshing is
// ignored; asking sets Refreshing and the owner sets endRefresh when done.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelHoverButton.hpp"

#include "ui/View.hpp"

#include <functional>

namespace brivano {

enum class HotRefreshStatus { None, Refreshing, endRefresh };

class ZelRefreshHotButton : public platform::ui::View {
public:
    explicit ZelRefreshHotButton(platform::ui::Rect frame);

    std::function<void(long page)> refreshAction;
    long currentIndex() const { return currentIndex_; }
    // Stores the index and applies the arrow rule.
    void setCurrentIndex(long index);
    long maxCount() const { return maxCount_; }
    void setMaxCount(long count) { maxCount_ = count; }
    HotRefreshStatus refreshStatus = HotRefreshStatus::None;

    // Made on first use.
    ZelHoverButton* leftButton();
    ZelHoverButton* rightButton();
    void setLeftButton(ZelHoverButton* button) { leftButton_ = button; }
    void setRightButton(ZelHoverButton* button) { rightButton_ = button; }

    void leftButtonEnabled(bool enabled);
    void rightButtonEnabled(bool enabled);
    void updateButtonState();
    void leftButtonClicked();
    void rightButtonClicked();

private:
    long currentIndex_ = 0;
    long maxCount_ = 0;
    ZelHoverButton* leftButton_ = nullptr;
    ZelHoverButton* rightButton_ = nullptr;
};

}  // namespace brivano
