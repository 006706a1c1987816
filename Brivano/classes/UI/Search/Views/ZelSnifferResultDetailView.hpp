// ZelSnifferResultDetailView: the list of resources a page sniff found: one 62-point row
// per resource, in order, showing its link (title and tool tip, as plain text), with a
// download button that hands the delegate the very entity object of that row. Rows are
// reused under the column's identifier "snifferDetail"; a selection change does
// nothing and is never shown. The list is white.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"

#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace brivano {

using ZelWebSnifferEntityRef = std::shared_ptr<corbelle::ZelWebSnifferEntity>;

// What the owner of the list (the sniffer panel) is told.
class ZelWebSnifferResultProtocol {
public:
    virtual ~ZelWebSnifferResultProtocol() = default;
    // The resource whose download button was clicked.
    virtual void webSnifferDownloadButtonDidSelected(const ZelWebSnifferEntityRef& entity) = 0;
};

class ZelSnifferResultDetailView : public ZelBaseTabelView {
public:
    static constexpr const char* kColumn = "snifferDetail";
    static constexpr double kRowHeight = 62;

    explicit ZelSnifferResultDetailView(platform::ui::Rect frame);

    const std::optional<std::vector<ZelWebSnifferEntityRef>>& dataSoureArray() const { return dataSoureArray_; }
    // Stores the resources and reloads the table.
    void setDataSoureArray(std::optional<std::vector<ZelWebSnifferEntityRef>> resources);
    // Held weakly.
    std::weak_ptr<ZelWebSnifferResultProtocol> delegate;

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;
    void tableViewSelectionDidChange() override {}

private:
    std::optional<std::vector<ZelWebSnifferEntityRef>> dataSoureArray_;
};

}  // namespace brivano
