// The header strip of a table: drawn by the enclosing scroll view above the rows, not
// scrolled with them. Bound to a table (TableView::setHeaderView), it shows each
// column's title at the column's place and width, with a separator at each column's
// right edge and a rule along its bottom; not bound to a table it is a plain strip that
// draws only its layer style (a header bar of other screens).
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

#include <QFont>

#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

class TableView;

// What a header strip titles: a table's columns in order with their widths, and their
// titles (TableView gives them).
class TableColumns {
public:
    virtual const std::vector<std::pair<std::string, double>>& columns() const = 0;
    // A column's title ("" for none or for an unknown column).
    virtual std::string columnTitle(const std::string& identifier) const = 0;

protected:
    ~TableColumns() = default;
};

class TableHeaderView : public View {
public:
    // The platform's header height, in points.
    static constexpr double kDefaultHeight = 23;

    // A strip of `frame`'s height; the scroll view sets its place and width.
    explicit TableHeaderView(Rect frame = {0, 0, 0, kDefaultHeight});

    // The table whose columns it titles, and those columns (both set by
    // TableView::setHeaderView); none: a plain strip.
    TableView* tableView() const { return table_; }
    void setTableView(TableView* table, const TableColumns* columns);
    // The titles' font (the platform's small system font by default) and colour.
    void setFont(const QFont& font);
    const QFont& font() const { return font_; }
    void setTextColor(Color color);
    Color textColor() const { return textColor_; }
    // The part of the strip a column's title takes, in the strip's coordinates
    // (bottom-left origin); an empty rectangle for a column it does not have.
    Rect headerRectOfColumn(long column) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TableView* table_ = nullptr;
    const TableColumns* columns_ = nullptr;
    QFont font_;
    Color textColor_;
};

} // namespace platform::ui
