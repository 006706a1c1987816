// The lazy table and scroll view, in the platform's steps.
#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"

namespace brivano {

namespace ui = platform::ui;

// Builds the table and scroll view on demand and settles who deletes them. Reading scrollView
// first makes both, since it asks tableView for its document. Ownership follows one test
// throughout: a view with a superview belongs to the tree, and one without is deleted here, by the
// setters through release or by the destructor.
void pinToEdges(ui::View* view, ui::View* container) {
    using A = ui::LayoutAttribute;
    container->addConstraints({ui::Constraint::equal(view, A::Top, container, A::Top),
                               ui::Constraint::equal(view, A::Bottom, container, A::Bottom),
                               ui::Constraint::equal(view, A::Leading, container, A::Leading),
                               ui::Constraint::equal(view, A::Trailing, container, A::Trailing)});
}

ZelBaseTabelView::~ZelBaseTabelView() {
    // Views in this view's subtree go with it (Qt's children); the others are ours.
    ui::View* scroll = scrollView_;
    ui::View* table = tableView_;
    scrollView_ = nullptr;
    tableView_ = nullptr;
    // A table inside the scroll view is deleted along with it, so its pointer is dropped first;
    // otherwise the last line would read a view already gone.
    if (table && scroll && table->isDescendantOf(scroll)) table = nullptr;
    if (scroll && !scroll->superview()) delete scroll;
    if (table && !table->superview()) delete table;
}

void ZelBaseTabelView::release(ui::View* v) {
    if (v && !v->superview()) delete v;
}

ui::TableView* ZelBaseTabelView::tableView() {
    if (tableView_) return tableView_;
    auto* table = new ui::TableView(bounds());
    table->setAutoresizesSubviews(true);
    table->setGridStyleMask(0);
    // The closures hold a plain this and call the virtual methods, so a subclass's overrides
    // answer; the table must not call them once this view is destroyed.
    table->setDataSource({[this](ui::TableView& t) { return numberOfRowsInTableView(t); },
                          [this](ui::TableView& t, const std::string& column, long row) {
                              return viewForTableColumn(t, column, row);
                          }});
    table->setDelegate({[this](ui::TableView& t, long row) { return heightOfRow(t, row); },
                        [this](ui::TableView&) { tableViewSelectionDidChange(); },
                        {}});
    table->setHeaderView(nullptr);
    table->setSelectionHighlightStyle(ui::TableView::Highlight::None);
    table->registerForDraggedTypes({ZelTableViewDragDataType});
    tableView_ = table;
    return table;
}

void ZelBaseTabelView::setTableView(ui::TableView* table) {
    if (table == tableView_) return;
    ui::View* old = tableView_;
    tableView_ = table;
    // A table still inside the scroll view is left there, and the new one does not become the
    // document by this call.
    if (!(scrollView_ && old && old->isDescendantOf(scrollView_))) release(old);
}

ui::ScrollView* ZelBaseTabelView::scrollView() {
    if (scrollView_) return scrollView_;
    auto* scroll = new ui::ScrollView(bounds());
    scroll->setHasVerticalScroller(false);
    scroll->setHasHorizontalScroller(false);
    scroll->setAutohidesScrollers(true);
    scroll->setBorderType(2);
    scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
    scroll->setDocumentView(tableView());
    pinToEdges(scroll, this);
    scrollView_ = scroll;
    return scroll;
}

void ZelBaseTabelView::setScrollView(ui::ScrollView* scroll) {
    if (scroll == scrollView_) return;
    ui::ScrollView* old = scrollView_;
    scrollView_ = scroll;
    // Needed only when release is about to delete the old scroll view; one that still has a
    // superview survives and keeps the table inside it.
    if (old && tableView_ && tableView_->isDescendantOf(old) && !old->superview()) {
        // The table stays ours: take it out before the old scroll view goes.
        tableView_->removeFromSuperview();
    }
    release(old);
}

} // namespace brivano
