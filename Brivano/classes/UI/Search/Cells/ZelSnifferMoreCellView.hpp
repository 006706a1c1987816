// ZelSnifferMoreCellView: the "显示更多" row at the end of a partly shown media site:
// a line along the bottom, a small grey arrow icon and the grey text "显示更多". Both
// the text and the icon call moreAction; the icon is set not enabled, which its own
// click handling does not test, so it answers clicks all the same.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "ui/View.hpp"

#include <functional>

namespace brivano {

class ZelSnifferMoreCellView : public platform::ui::View {
public:
    explicit ZelSnifferMoreCellView(platform::ui::Rect frame);

    std::function<void()> moreAction;

    ZelBlueButton* moreButton();
    platform::ui::View* lineView();
    ZelButton* moreImg();

    // Calls moreAction when it is set.
    void moreImgButtonClicked();

private:
    ZelBlueButton* moreButton_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
    ZelButton* moreImg_ = nullptr;
};

}  // namespace brivano
