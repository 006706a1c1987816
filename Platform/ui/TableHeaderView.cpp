// The header strip's titles, separators and bottom rule.
#include "ui/TableHeaderView.hpp"

#include <QPainter>

namespace platform::ui {

namespace {
// The strip's look when no layer background is set: the platform's light header face.
const Color kFace = Color::rgb255(246, 246, 246);
const Color kRule = Color::rgb255(220, 220, 220);
constexpr double kTitleInset = 4; // the title's distance from its column's left edge
} // namespace

TableHeaderView::TableHeaderView(Rect frame)
    : View(frame), font_(Font::system(11)), textColor_(Color::rgb255(51, 51, 51)) {
    setAutoresizingMask(ViewWidthSizable | ViewMinYMargin);
}

void TableHeaderView::setTableView(TableView* table, const TableColumns* columns) {
    table_ = table;
    columns_ = table ? columns : nullptr;
    update();
}

void TableHeaderView::setFont(const QFont& font) {
    font_ = font;
    update();
}

void TableHeaderView::setTextColor(Color color) {
    textColor_ = color;
    update();
}

Rect TableHeaderView::headerRectOfColumn(long column) const {
    if (!columns_ || column < 0 || std::size_t(column) >= columns_->columns().size()) return {};
    double x = 0;
    for (long c = 0; c < column; ++c) x += columns_->columns()[std::size_t(c)].second;
    return {x, 0, columns_->columns()[std::size_t(column)].second, frame().height};
}

void TableHeaderView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // A plain strip is its layer style only; a table's header has the header face
    // under its titles unless a layer background was given.
    if (columns_ && !layerStyle().backgroundColor) p.fillRect(rect(), kFace.toQColor());
    paintLayer(p);
    if (columns_) {
        const double h = frame().height;
        p.setPen(kRule.toQColor());
        p.drawLine(QPointF(0, h - 0.5), QPointF(frame().width, h - 0.5));
        p.setFont(font_);
        double x = 0;
        for (const auto& [id, width] : columns_->columns()) {
            const std::string title = columns_->columnTitle(id);
            p.setPen(textColor_.toQColor());
            p.drawText(QRectF(x + kTitleInset, 0, std::max(0.0, width - 2 * kTitleInset), h - 1),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(title));
            x += width;
            p.setPen(kRule.toQColor());
            p.drawLine(QPointF(x - 0.5, 3), QPointF(x - 0.5, h - 4));
        }
    }
    runDrawRect(p, *e);
}

} // namespace platform::ui
