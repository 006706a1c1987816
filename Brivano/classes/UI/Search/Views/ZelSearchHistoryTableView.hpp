// ZelSearchHistoryTableView: the history drop-down under the search box. Row 0 is always
// the header (38 high, "搜索历史" and "清空"), then one row of 32 per entry (34 and 40
// with the spacing); a reload with entries makes the height min(34 n + 42, 382),
// keeping the top edge (the screens show the view); without entries the view hides.
// Moving the selection onto the header keeps currentEntity and the grey row; a click
// on an entry row calls selectedCellAction with its entry (currentEntity unchanged);
// its delete button calls deleteAction with the entry's position.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Search/Cells/ZelSearchHistoryHeaderCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchDropDown.hpp"

#include <functional>
#include <optional>

namespace brivano {

class ZelSearchHistoryTableView : public ZelSearchDropDown {
public:
    static constexpr const char* kColumn = "searchHistory";
    static constexpr double kHeaderHeight = 38;
    static constexpr double kMaxHeight = 382;

    explicit ZelSearchHistoryTableView(platform::ui::Rect frame);

    std::function<void(const corbelle::ZelSearchMindEntity&)> selectedCellAction;
    std::function<void(long)> deleteAction;
    std::function<void()> deleteAllAction;
    std::optional<corbelle::ZelSearchMindEntity> currentEntity;

    void reloadTable() override;
    // A new header row of the view's width whose clear-all calls deleteAllAction.
    ZelSearchHistoryHeaderCellView* clearHeaderView();

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;
    void tableViewSelectionDidChange() override;
};

}  // namespace brivano
