// ZelSnifferSoftResultView: the sniffer panel's list of software sources, one row per
// source in the order the search service sent them (ZelSnifferSoftCellView, reused
// under "snifferSoft"). A row is 62 points high, 124 while its entity's `open` flag is
// set; a click on a row's body (or selectCellView) flips that flag and reloads the
// whole table, so any number of rows may be unfolded at once and the state stays with
// the entity objects across reloads. A click on a row's download icon hands its entity
// to downloadAction (as set when the row was configured).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferSoftCellView.hpp"

#include <optional>
#include <vector>

namespace brivano {

class ZelSnifferSoftResultView : public ZelBaseTabelView {
public:
    static constexpr const char* kColumn = "snifferSoft";

    explicit ZelSnifferSoftResultView(platform::ui::Rect frame);

    const std::optional<std::vector<ZelSoftEntityRef>>& dataSoureArray() const { return dataSoureArray_; }
    // Stores the rows (none for an absent value) and reloads the table.
    void setDataSoureArray(std::optional<std::vector<ZelSoftEntityRef>> array);

    // Handed to every row when it is configured.
    ZelSoftDownloadAction downloadAction;

    // Flips the `open` flag of that row's entity and reloads, as a click on its body
    // does; a row number outside the list does nothing.
    void selectCellView(long row);

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;

private:
    // The entity of a row, or null outside the list.
    ZelSoftEntityRef entityAt(long row) const;

    std::optional<std::vector<ZelSoftEntityRef>> dataSoureArray_;
};

} // namespace brivano
