// A scroll view (a clip view over a document view, scrolled by the wheel) and a
// view-based table built on it: the data source gives the number of rows and a view
// for each row, the delegate the row heights and the selection changes. Only rows in
// the visible part have views; views leaving it go to a reuse pool by identifier,
// from which makeView() hands them out again. Each realised row is a row view (a
// TableRowView across the table) holding that row's cells, so a cell's superviews are
// its row view, the table, the clip view and the scroll view, as on the platform.
// Selection by click and by the arrow keys (125 down, 126 up); a click outside the rows
// (below the last one) clears it. Reload of all rows or of given rows. A table with a
// header view (TableHeaderView.hpp) has its scroll view put the header in a strip above
// the rows, not scrolled, with the columns' titles.
// Threads: main thread only.
#pragma once

#include "ui/TableHeaderView.hpp"
#include "ui/View.hpp"

#include <QPointer>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::ui {

class ScrollView : public View {
public:
    explicit ScrollView(Rect frame = {});

    // The scrolled view; the scroll view owns it (a previous one is deleted).
    void setDocumentView(View* view);
    View* documentView() const { return document_; }
    View* contentView() const { return clip_; }
    // The part of the document on screen, in the document's coordinates (flipped
    // documents: y from the top).
    Rect documentVisibleRect() const;
    // Scrolls so the document's point at the top-left of the visible part is `y`
    // points down from the document's top; clamped to the document.
    void scrollToY(double y);
    double scrollY() const { return offset_; }
    double maxScrollY() const;
    void setHasVerticalScroller(bool on) { vScroller_ = on; }
    void setHasHorizontalScroller(bool on) { hScroller_ = on; }
    bool hasVerticalScroller() const { return vScroller_; }
    bool hasHorizontalScroller() const { return hScroller_; }
    void setAutohidesScrollers(bool on) { autohides_ = on; }
    bool autohidesScrollers() const { return autohides_; }
    void setBorderType(int type) { borderType_ = type; }
    int borderType() const { return borderType_; }
    // Places the clip view, the header strip of a table document (above the clip
    // view, as tall as the header view) and the document again.
    void tile() { place(); }
    // Called after every scroll (the clip view's bounds changed).
    void setDidScroll(std::function<void(ScrollView&)> f) { didScroll_ = std::move(f); }
    // The platform's wheel handling: scrolls by the wheel's delta.
    void scrollWheel(const Event& e) override;
    void frameDidChange() override;

private:
    void place();
    View* clip_;
    View* document_ = nullptr;
    double offset_ = 0;
    bool vScroller_ = true, hScroller_ = false, autohides_ = false;
    int borderType_ = 0;
    std::function<void(ScrollView&)> didScroll_;
};

class TableView;

// The view of one realised row: flipped, as wide as the table, holding the row's cells
// side by side by column.
class TableRowView : public View {
public:
    explicit TableRowView(Rect frame = {}) : View(frame) { setFlipped(true); }
};

struct TableDataSource {
    std::function<long(TableView&)> numberOfRows;
    // The view for a row and column; make it with table.makeView(identifier) to reuse.
    std::function<View*(TableView&, const std::string& column, long row)> viewForRow;
};

struct TableDelegate {
    std::function<double(TableView&, long row)> heightOfRow;
    std::function<void(TableView&)> selectionDidChange;
    std::function<bool(TableView&, long row)> shouldSelectRow;
};

class TableView : public View, public TableColumns {
public:
    enum class Highlight { None = -1, Regular = 0 };

    explicit TableView(Rect frame = {});
    ~TableView() override;

    void setDataSource(TableDataSource ds) { dataSource_ = std::move(ds); }
    void setDelegate(TableDelegate d) { delegate_ = std::move(d); }
    void addTableColumn(const std::string& identifier, double width);
    const std::vector<std::pair<std::string, double>>& columns() const override { return columns_; }
    void setRowHeight(double h) { rowHeight_ = h; }
    // The vertical space between rows (0 by default): each row's rectangle is its height
    // plus the spacing, its cell views keep the row's height, centred in it. Applies
    // from the next reload.
    void setIntercellSpacing(double vertical) { spacing_ = vertical > 0 ? vertical : 0; }
    double intercellSpacing() const { return spacing_; }
    void setSelectionHighlightStyle(Highlight h) { highlight_ = h; update(); }
    Highlight selectionHighlightStyle() const { return highlight_; }
    void setGridStyleMask(unsigned m) { grid_ = m; }
    unsigned gridStyleMask() const { return grid_; }
    // The header strip (none by default). The enclosing scroll view shows it above the
    // rows and owns it once it does; setting another one deletes the previous one.
    void setHeaderView(TableHeaderView* header);
    TableHeaderView* headerView() const { return header_.data(); }
    // A column's title in the header ("" for none or for an unknown column).
    void setColumnTitle(const std::string& identifier, std::string title);
    std::string columnTitle(const std::string& identifier) const override;
    void registerForDraggedTypes(std::vector<std::string> types) { dragTypes_ = std::move(types); }
    const std::vector<std::string>& registeredDraggedTypes() const { return dragTypes_; }

    // Asks the data source again for every row.
    void reloadData();
    // Asks again for these rows only (their heights are re-read too).
    void reloadDataForRows(const std::set<long>& rows);
    long numberOfRows() const { return long(heights_.size()); }
    // The view of a row (and column); with `make`, created when the row has none.
    View* viewAt(long row, long column = 0, bool make = false);
    // The row view of a row; with `make`, realised when the row has none.
    TableRowView* rowViewAtRow(long row, bool make = false);
    Rect rectOfRow(long row) const;
    long rowAtPoint(Point p) const;
    // Rows with views now.
    std::vector<long> realizedRows() const;

    // A view from the reuse pool with this identifier, or null (make a new one and
    // give it the identifier).
    View* makeView(const std::string& identifier);
    std::size_t pooledViews(const std::string& identifier) const;

    long selectedRow() const { return selected_; }
    void selectRow(long row);
    void deselectAll() { selectRow(-1); }
    void scrollRowToVisible(long row);

    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(const Event& e) override;
    void keyDown(const Event& e) override;
    // Called by the scroll view after a scroll or resize.
    void tile();
    // The frame size the table takes in a clip view of this size: the clip view's width,
    // and the rows' height but at least the clip view's.
    Size sizeInClip(Size clip) const;
    void frameDidChange() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    ScrollView* scrollView() const;
    void recycle(long row);
    void realize(long row);
    void relayout();

    TableDataSource dataSource_;
    TableDelegate delegate_;
    std::vector<std::pair<std::string, double>> columns_;
    // The height of a row's cell views (its rectangle less the spacing).
    double cellHeight(long row) const { return std::max(0.0, heights_[std::size_t(row)] - spacing_); }

    std::vector<double> heights_;  // row rectangles: the row's height plus the spacing
    double spacing_ = 0;
    std::vector<double> tops_;
    struct RealizedRow {
        TableRowView* rowView = nullptr;
        std::vector<View*> cells; // by column
    };
    std::map<long, RealizedRow> rows_;
    std::vector<TableRowView*> rowViewPool_;
    std::map<std::string, std::vector<View*>> pool_;
    std::vector<std::string> dragTypes_;
    QPointer<TableHeaderView> header_;
    std::map<std::string, std::string> titles_;
    double rowHeight_ = 17;
    Highlight highlight_ = Highlight::Regular;
    unsigned grid_ = 0;
    long selected_ = -1;
};

} // namespace platform::ui
