// What the suggestion and history drop-downs share: a ZelBaseTabelView of one column
// whose rows are 2 points apart (so an entry row of 32 takes 34), white at alpha 0.96
// with a 1-point grey border, reloaded when the main window ends a live resize
// ("ZEL_WindowDidEndResizeNoti"). The selected row is marked only by its row view's
// grey background (rgb 240, 240, 240), kept in lastRow.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSearchMindCellView.hpp"

#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "base/NotificationCenter.hpp"

#include <optional>
#include <string>
#include <vector>

namespace brivano {

inline constexpr const char* kSearchWindowDidEndResizeNoti = "ZEL_WindowDidEndResizeNoti";

class ZelSearchDropDown : public ZelBaseTabelView {
public:
    static constexpr double kEntryRowHeight = 32;
    static constexpr double kRowSpacing = 2;

    ZelSearchDropDown(platform::ui::Rect frame, const std::string& columnIdentifier);
    ~ZelSearchDropDown() override;

    const std::optional<std::vector<corbelle::ZelSearchMindEntity>>& dataSourceArray() const { return dataSourceArray_; }
    // Stores the entries and reloads (reloadTable).
    void setDataSourceArray(std::optional<std::vector<corbelle::ZelSearchMindEntity>> entries);
    virtual void reloadTable() = 0;
    // Reloads the table only.
    void windowDidEndResize();

    long lastRow = -1;

protected:
    std::size_t entryCount() const { return dataSourceArray_ ? dataSourceArray_->size() : 0; }
    // Gives the view height h, keeping its top edge.
    void setHeightKeepingTop(double h);
    // Clears the grey of lastRow's row view (when it exists).
    void clearLastRow();
    // Greys `row`'s row view (when it exists) and makes it lastRow.
    void markRow(long row);
    // A reused or new entry cell of the drop-down's width.
    ZelSearchMindCellView* entryCell(platform::ui::TableView& table, const std::string& column);

    std::optional<std::vector<corbelle::ZelSearchMindEntity>> dataSourceArray_;

private:
    platform::NotificationCenter::ObserverToken resizeObserver_ = 0;
};

}  // namespace brivano
