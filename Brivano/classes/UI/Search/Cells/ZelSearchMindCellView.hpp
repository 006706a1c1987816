// ZelSearchMindCellView: a row of the suggestion and history drop-downs: the keyword
// (grey 51, truncating at the tail), for suggestions the release date and area in grey
// 153 after it, for history rows a delete button ("ic_search_delete") shown while the
// pointer is over the row. A history keyword wider than W - 50 is cut to W - 70.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelBaseCellView.hpp"

#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include <functional>

namespace brivano {

class ZelSearchMindCellView : public ZelBaseCellView {
public:
    explicit ZelSearchMindCellView(platform::ui::Rect frame);

    std::function<void(long)> deleteAction;
    bool isHistroy = false;

    ZelLabel* nameLabel();
    ZelLabel* timeLabel();
    ZelButton* deleteButton();

    // Fills the row from the entity; a missing name or date clears that label, so a
    // reused cell shows nothing of an earlier entry.
    void updateCellViewData(const corbelle::ZelSearchMindEntity& entity);
    void deleteButtonClicked();

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    double width_;
    double height_;
    ZelLabel* nameLabel_ = nullptr;
    ZelLabel* timeLabel_ = nullptr;
    ZelButton* deleteButton_ = nullptr;
};

}  // namespace brivano
