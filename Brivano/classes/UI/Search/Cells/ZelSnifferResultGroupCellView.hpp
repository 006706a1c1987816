// ZelSnifferResultGroupCellView: the opened part of one media site in the media result
// list: the sources it is given, one 62-point resource row each with its download
// button, and, with isNeedOpen, a 40-point "显示更多" row after them. The rows sit in an
// inner table whose borderless scroll view is pinned to the cell's four edges, so it
// fills whatever height the list gives the row; that scroll view passes the wheel on to
// the list's scroll view, so the inner table never scrolls by itself and the wheel over
// an open site scrolls the list. Its selection is ignored and never shown.
// A download button calls downloadAction with the very source entity of its row; "显示更多"
// clears isNeedOpen and calls moreAction with the cell's index (nothing at all when no
// moreAction is set). Source rows are reused under the column's identifier; the
// "显示更多" row is made anew each time. The last source gets the separator line, unless a
// "显示更多" row follows it.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelScrollView.hpp"

#include "Corbelle/remote/ZelSearchMediaEntity.hpp"

#include "ui/TableView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brivano {

// A source of a media site, shared with the site that lists it: the pointer leads to
// the very entity in the site's dllist (and keeps the site alive).
using ZelSearchMediaEntityRef = std::shared_ptr<corbelle::ZelSearchMediaEntity>;

class ZelSnifferResultGroupCellView : public platform::ui::View {
public:
    static constexpr const char* kColumn = "snifferDetail";
    static constexpr double kSourceRowHeight = 62;
    static constexpr double kMoreRowHeight = 40;

    explicit ZelSnifferResultGroupCellView(platform::ui::Rect frame);

    const std::optional<std::vector<ZelSearchMediaEntityRef>>& dataSoureArray() const { return dataSoureArray_; }
    // Stores the sources and reloads the inner table.
    void setDataSoureArray(std::optional<std::vector<ZelSearchMediaEntityRef>> sources);
    long index = 0;
    bool isNeedOpen = false;
    std::function<void(const ZelSearchMediaEntityRef&)> downloadAction;
    std::function<void(long)> moreAction;

    platform::ui::TableView* tableView();
    ZelScrollView* scrollView();

    long numberOfRowsInTableView(platform::ui::TableView& table);
    double heightOfRow(platform::ui::TableView& table, long row);
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column, long row);
    void tableViewSelectionDidChange() {}

private:
    std::size_t sourceCount() const { return dataSoureArray_ ? dataSoureArray_->size() : 0; }
    bool isMoreRow(long row) const { return isNeedOpen && row >= 0 && std::size_t(row) == sourceCount(); }

    std::optional<std::vector<ZelSearchMediaEntityRef>> dataSoureArray_;
    platform::ui::TableView* tableView_ = nullptr;
    ZelScrollView* scrollView_ = nullptr;
};

}  // namespace brivano
