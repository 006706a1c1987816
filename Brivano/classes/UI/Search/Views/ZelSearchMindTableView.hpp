// ZelSearchMindTableView: the suggestion drop-down under the search box. One row of 32
// per entry (34 with the spacing); a non-empty reload makes the first entry
// selectEntity and the height min(34 n + 2, 342), keeping the top edge; an empty one
// keeps frame and selectEntity. More than ten entries scroll (vertical scroller,
// hidden automatically). A row entered by the pointer is selected; a click on a row
// makes its entry selectEntity and calls selectedCellAction.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Search/Views/ZelSearchDropDown.hpp"

#include <functional>
#include <optional>

namespace brivano {

class ZelSearchMindTableView : public ZelSearchDropDown {
public:
    static constexpr const char* kColumn = "searchMind";
    static constexpr double kMaxHeight = 342;

    explicit ZelSearchMindTableView(platform::ui::Rect frame);

    std::function<void()> selectedCellAction;
    std::optional<corbelle::ZelSearchMindEntity> selectEntity;

    void reloadTable() override;

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;
    void tableViewSelectionDidChange() override;
};

}  // namespace brivano
