// ZelBaseTabelView: a plain view owning a table (no header, no grid lines, no
// selection highlight, registered for "ZelTableViewDragDataType") inside a scroll view
// (no scrollers, bezel border) pinned to this view's four edges by constraints. Both
// are made on first read: the table with this view's bounds of that moment; the scroll
// view with the same, the table as its document and the four constraints added here,
// but it is not added as a subview: the subclass adds it (the constraints apply once
// it does). The view is the table's data source and delegate through the four
// overridable defaults below (no rows, no views, height 0, nothing on selection).
// The platform names the three table callbacks tableView(...) after their first
// selector part; here they carry their second part's name so that overriding one does
// not hide the property getter.
// Threads: main thread only. The table and scroll view belong to the view tree once
// added; ones never added (or replaced by assignment) are deleted with this view.
#pragma once

#include "ui/TableView.hpp"

#include <cstdint>
#include <string>

namespace brivano {

inline constexpr const char* ZelTableViewDragDataType = "ZelTableViewDragDataType";

// Adds to `container` the four constraints that make `view`'s top, bottom, leading and
// trailing edges equal to the container's.
void pinToEdges(platform::ui::View* view, platform::ui::View* container);

class ZelBaseTabelView : public platform::ui::View {
public:
    explicit ZelBaseTabelView(platform::ui::Rect frame) : View(frame) {}
    ~ZelBaseTabelView() override;

    platform::ui::TableView* tableView();
    // Replaces the stored table without touching the view tree.
    void setTableView(platform::ui::TableView* table);
    platform::ui::ScrollView* scrollView();
    void setScrollView(platform::ui::ScrollView* scroll);

    virtual void tableViewSelectionDidChange() {}
    virtual platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                                   std::int64_t row) {
        return nullptr;
    }
    virtual double heightOfRow(platform::ui::TableView& table, std::int64_t row) { return 0.0; }
    virtual long numberOfRowsInTableView(platform::ui::TableView& table) { return 0; }

private:
    void release(platform::ui::View* v);
    platform::ui::TableView* tableView_ = nullptr;
    platform::ui::ScrollView* scrollView_ = nullptr;
};

} // namespace brivano
