// Scrolling, row realisation with the reuse pool, and selection of the table.
#include "ui/TableView.hpp"

#include "ui/Window.hpp"

#include <QPainter>

#include <algorithm>
#include <functional>
#include <cmath>

namespace platform::ui {

ScrollView::ScrollView(Rect frame) : View(frame) {
    clip_ = new View({0, 0, frame.width, frame.height});
    clip_->setFlipped(true);
    clip_->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    addSubview(clip_);
}

void ScrollView::setDocumentView(View* view) {
    if (view == document_) return;
    if (document_) {
        document_->removeFromSuperview();
        delete document_;
    }
    document_ = view;
    offset_ = 0;
    if (view) clip_->addSubview(view);
    place();
}

double ScrollView::maxScrollY() const {
    if (!document_) return 0;
    return std::max(0.0, document_->frame().height - clip_->frame().height);
}

Rect ScrollView::documentVisibleRect() const {
    const Rect c = clip_->frame();
    if (!document_) return {0, 0, c.width, c.height};
    if (document_->isFlipped()) return {0, offset_, c.width, c.height};
    return {0, document_->frame().height - offset_ - c.height, c.width, c.height};
}

void ScrollView::place() {
    if (!document_) return;
    Rect f = document_->frame();
    // A table's width follows the clip view (its last column takes the change) and its
    // height is its rows' but at least the clip view's, at every scroll and resize.
    auto* table = dynamic_cast<TableView*>(document_);
    // A table's header takes a strip at the top; the clip view keeps the rest.
    const Rect bounds = this->bounds();
    double headerHeight = 0;
    if (table && table->headerView()) {
        TableHeaderView* header = table->headerView();
        if (header->superview() != this) addSubview(header);
        headerHeight = std::min(bounds.height, header->frame().height);
        header->setFrame({0, bounds.height - headerHeight, bounds.width, headerHeight});
    }
    const Rect clip{0, 0, bounds.width, bounds.height - headerHeight};
    if (clip_->frame() != clip) clip_->setFrame(clip);
    if (table) {
        const Size s = table->sizeInClip(clip_->frame().size());
        f.width = s.width;
        f.height = s.height;
    }
    offset_ = std::clamp(offset_, 0.0, std::max(0.0, f.height - clip_->frame().height));
    f.x = 0;
    f.y = -offset_; // the clip view is flipped: y counts down from its top
    document_->setFrame(f);
    if (table) table->tile();
}

void ScrollView::scrollToY(double y) {
    const double before = offset_;
    offset_ = y;
    place();
    if (offset_ == before) return;
    // The document moved under the pointer: every view in it fits its tracking
    // rectangles again.
    if (document_) {
        std::function<void(View*)> update = [&](View* v) {
            v->updateTrackingAreas();
            const std::vector<View*> children = v->subviews();
            for (View* child : children) update(child);
        };
        update(document_);
    }
    if (didScroll_) didScroll_(*this);
}

void ScrollView::scrollWheel(const Event& e) {
    if (!document_ || e.deltaY == 0) return;
    scrollToY(offset_ - e.deltaY);
}

void ScrollView::frameDidChange() { place(); }

TableView::TableView(Rect frame) : View(frame) {
    setFlipped(true);
    setFocusPolicy(Qt::StrongFocus);
}

TableView::~TableView() {
    for (auto& [id, views] : pool_)
        for (View* v : views) delete v;
    for (TableRowView* r : rowViewPool_) delete r;
    // A header no scroll view took is the table's.
    if (header_ && !header_->superview()) delete header_.data();
}

void TableView::addTableColumn(const std::string& identifier, double width) {
    columns_.emplace_back(identifier, width);
    if (header_) header_->update();
}

void TableView::setHeaderView(TableHeaderView* header) {
    if (header == header_) return;
    if (TableHeaderView* old = headerView()) {
        old->setTableView(nullptr, nullptr);
        old->removeFromSuperview();
        delete old;
    }
    header_ = header;
    if (header) header->setTableView(this, this);
    if (ScrollView* s = scrollView()) s->tile();
}

void TableView::setColumnTitle(const std::string& identifier, std::string title) {
    titles_[identifier] = std::move(title);
    if (header_) header_->update();
}

std::string TableView::columnTitle(const std::string& identifier) const {
    auto it = titles_.find(identifier);
    return it == titles_.end() ? std::string() : it->second;
}

ScrollView* TableView::scrollView() const {
    View* clip = superview();
    return clip ? dynamic_cast<ScrollView*>(clip->superview()) : nullptr;
}

View* TableView::makeView(const std::string& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    View* v = it->second.back();
    it->second.pop_back();
    return v;
}

std::size_t TableView::pooledViews(const std::string& identifier) const {
    auto it = pool_.find(identifier);
    return it == pool_.end() ? 0 : it->second.size();
}

void TableView::recycle(long row) {
    auto it = rows_.find(row);
    if (it == rows_.end()) return;
    for (View* v : it->second.cells) {
        if (!v) continue;
        v->removeFromSuperview();
        if (v->identifier().empty())
            delete v;
        else
            pool_[v->identifier()].push_back(v);
    }
    // Cells the data source left inside the row view (none normally) go with it.
    TableRowView* rowView = it->second.rowView;
    rowView->removeFromSuperview();
    if (rowView->subviews().empty())
        rowViewPool_.push_back(rowView);
    else
        delete rowView;
    rows_.erase(it);
}

void TableView::realize(long row) {
    if (rows_.count(row) || row < 0 || row >= numberOfRows()) return;
    const Rect rowRect = rectOfRow(row);
    TableRowView* rowView = nullptr;
    if (!rowViewPool_.empty()) {
        rowView = rowViewPool_.back();
        rowViewPool_.pop_back();
        rowView->setFrame(rowRect);
    } else {
        rowView = new TableRowView(rowRect);
    }
    addSubview(rowView);
    std::vector<View*> views;
    double x = 0;
    // Without columns, one view spans the row; the column list is not copied per row.
    std::vector<std::pair<std::string, double>> whole;
    if (columns_.empty()) whole = {{"", frame().width}};
    const auto& columns = columns_.empty() ? whole : columns_;
    for (const auto& [id, width] : columns) {
        View* v = dataSource_.viewForRow ? dataSource_.viewForRow(*this, id, row) : nullptr;
        if (v) {
            rowView->addSubview(v);
            v->setFrame({x, spacing_ / 2, width, cellHeight(row)});
        }
        views.push_back(v);
        x += width;
    }
    rows_[row] = {rowView, std::move(views)};
}

void TableView::relayout() {
    const long n = dataSource_.numberOfRows ? std::max(0L, dataSource_.numberOfRows(*this)) : 0;
    heights_.assign(std::size_t(n), rowHeight_);
    tops_.assign(std::size_t(n), 0);
    double y = 0;
    for (long r = 0; r < n; ++r) {
        double h = delegate_.heightOfRow ? delegate_.heightOfRow(*this, r) : rowHeight_;
        if (!(h >= 0)) h = 0;
        h += spacing_;
        heights_[std::size_t(r)] = h;
        tops_[std::size_t(r)] = y;
        y += h;
    }
    // Rows that no longer exist give their views back before anything lays them out.
    for (long row : realizedRows())
        if (row >= n) recycle(row);
    Size size{frame().width, y};
    if (ScrollView* s = scrollView()) size = sizeInClip(s->contentView()->frame().size());
    Rect f = frame();
    if (f.size() != size) setFrame({f.x, f.y, size.width, size.height});
    if (selected_ >= n) selected_ = -1;
}

Size TableView::sizeInClip(Size clip) const {
    const double rows = tops_.empty() ? 0 : tops_.back() + heights_.back();
    return {clip.width, std::max(rows, clip.height)};
}

// Column resizing as the platform's last-column-only style does for tables whose
// columns fill them: the last column takes what the others leave of the width (in a
// one-column table the column spans the table). The realised rows' views follow the
// table's width and their cells their columns, and the selection band is redrawn at
// the new width.
void TableView::frameDidChange() {
    const double width = frame().width;
    if (!columns_.empty()) {
        double others = 0;
        for (std::size_t c = 0; c + 1 < columns_.size(); ++c) others += columns_[c].second;
        columns_.back().second = std::max(0.0, width - others);
    }
    for (auto& [row, realized] : rows_) {
        realized.rowView->setFrame(rectOfRow(row));
        const double h = cellHeight(row);
        if (columns_.empty()) {
            for (View* v : realized.cells)
                if (v) v->setFrame({0, spacing_ / 2, width, h});
            continue;
        }
        double x = 0;
        for (std::size_t c = 0; c < realized.cells.size() && c < columns_.size(); ++c) {
            if (View* v = realized.cells[c]) v->setFrame({x, spacing_ / 2, columns_[c].second, h});
            x += columns_[c].second;
        }
    }
    update();
}

void TableView::reloadData() {
    for (long row : realizedRows()) recycle(row);
    relayout();
    if (ScrollView* s = scrollView())
        s->scrollToY(s->scrollY()); // clamps and tiles
    else
        tile();
    update();
}

void TableView::reloadDataForRows(const std::set<long>& rows) {
    for (long row : rows) recycle(row);
    relayout();
    // Rows below a changed height move.
    for (auto& [row, realized] : rows_) {
        realized.rowView->setFrame(rectOfRow(row));
        for (View* v : realized.cells)
            if (v) v->setFrame({v->frame().x, spacing_ / 2, v->frame().width, cellHeight(row)});
    }
    tile();
}

std::vector<long> TableView::realizedRows() const {
    std::vector<long> rows;
    for (const auto& [row, realized] : rows_) rows.push_back(row);
    return rows;
}

// Realises the rows in the visible part and recycles the others.
void TableView::tile() {
    Rect visible = {0, 0, frame().width, frame().height};
    if (ScrollView* s = scrollView()) visible = s->documentVisibleRect();
    long first = -1, last = -2;
    for (long r = 0; r < numberOfRows(); ++r) {
        const double top = tops_[std::size_t(r)], bottom = top + heights_[std::size_t(r)];
        if (bottom > visible.y && top < visible.maxY()) {
            if (first < 0) first = r;
            last = r;
        }
    }
    for (long row : realizedRows())
        if (row < first || row > last) recycle(row);
    for (long r = first; r >= 0 && r <= last; ++r) realize(r);
}

View* TableView::viewAt(long row, long column, bool make) {
    if (row < 0 || row >= numberOfRows()) return nullptr;
    if (!rows_.count(row)) {
        if (!make) return nullptr;
        realize(row);
    }
    const auto& views = rows_[row].cells;
    return column >= 0 && std::size_t(column) < views.size() ? views[std::size_t(column)] : nullptr;
}

TableRowView* TableView::rowViewAtRow(long row, bool make) {
    if (row < 0 || row >= numberOfRows()) return nullptr;
    if (!rows_.count(row)) {
        if (!make) return nullptr;
        realize(row);
    }
    return rows_[row].rowView;
}

Rect TableView::rectOfRow(long row) const {
    if (row < 0 || row >= numberOfRows()) return {};
    return {0, tops_[std::size_t(row)], frame().width, heights_[std::size_t(row)]};
}

long TableView::rowAtPoint(Point p) const {
    for (long r = 0; r < numberOfRows(); ++r)
        if (p.y >= tops_[std::size_t(r)] && p.y < tops_[std::size_t(r)] + heights_[std::size_t(r)]) return r;
    return -1;
}

void TableView::selectRow(long row) {
    if (row >= numberOfRows()) return;
    if (row >= 0 && delegate_.shouldSelectRow && !delegate_.shouldSelectRow(*this, row)) return;
    if (row < 0) row = -1;
    if (row == selected_) return;
    selected_ = row;
    update();
    if (delegate_.selectionDidChange) delegate_.selectionDidChange(*this);
}

void TableView::scrollRowToVisible(long row) {
    ScrollView* s = scrollView();
    if (!s || row < 0 || row >= numberOfRows()) return;
    const Rect visible = s->documentVisibleRect();
    const Rect r = rectOfRow(row);
    if (r.y < visible.y)
        s->scrollToY(r.y);
    else if (r.maxY() > visible.maxY())
        s->scrollToY(r.maxY() - visible.height);
}

void TableView::mouseDown(const Event& e) {
    if (Window* w = window()) w->makeFirstResponder(this);
    // A click below the last row (or anywhere outside the rows) clears the selection,
    // which the delegate sees as a change to -1, as the platform's tables do.
    selectRow(rowAtPoint(convertPointFrom(e.locationInWindow, nullptr)));
}

void TableView::keyDown(const Event& e) {
    const long n = numberOfRows();
    if (n == 0) return;
    if (e.keyCode == keycode::DownArrow) {
        const long next = selected_ < 0 ? 0 : std::min(n - 1, selected_ + 1);
        selectRow(next);
        scrollRowToVisible(next);
    } else if (e.keyCode == keycode::UpArrow) {
        const long next = selected_ < 0 ? n - 1 : std::max(0L, selected_ - 1);
        selectRow(next);
        scrollRowToVisible(next);
    } else {
        View::keyDown(e);
    }
}

void TableView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    paintLayer(p);
    if (highlight_ == Highlight::Regular && selected_ >= 0) {
        const Rect r = rectOfRow(selected_);
        p.fillRect(QRectF(r.x, r.y, r.width, r.height), QColor(0, 99, 225));
    }
    runDrawRect(p, *e);
}

} // namespace platform::ui
