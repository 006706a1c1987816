// ZelSearchHistoryHeaderCellView: the first row of the history drop-down: the caption
// "搜索历史" on the left, the clear-all control "清空" 21 points from the right edge and
// a half-point separator along the bottom, 16 points in from both sides. "清空" calls
// deleteAllAction (no confirmation).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/View.hpp"

#include <functional>

namespace brivano {

class ZelSearchHistoryHeaderCellView : public platform::ui::View {
public:
    explicit ZelSearchHistoryHeaderCellView(platform::ui::Rect frame);

    std::function<void()> deleteAllAction;

    ZelLabel* nameLabel();
    ZelButton* clearButton();
    platform::ui::View* lineView();

    void clearButtonClicked();

private:
    double width_;
    double height_;
    ZelLabel* nameLabel_ = nullptr;
    ZelButton* clearButton_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
};

}  // namespace brivano
