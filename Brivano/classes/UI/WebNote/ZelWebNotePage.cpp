// The web-note pages' shared view tree, confirmation and click handling.
#include "Brivano/classes/UI/WebNote/ZelWebNotePage.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"

#include "ui/ViewAnimator.hpp"

#include <optional>

namespace brivano {

namespace ui = platform::ui;

namespace {

// Height of a newly built cell's frame, and the row height the table gets once the page is gone.
// While the page lives, the derived page's heightOfRow decides instead.
constexpr double kRowHeight = 46;

// Deletes a view the page built that is in no view tree.
void releaseLoose(ui::View* v) {
    // A view that still has a superview is left alone: deleting it here would pull it out from
    // under the tree that holds it. Null is accepted, since members that were not asked for are
    // not built.
    if (v && !v->superview()) delete v;
}

} // namespace

// Stores the look and builds nothing. The views are made on first request, because their frames
// are measured from view()'s bounds.
ZelWebNotePage::ZelWebNotePage(Look look) : look_(std::move(look)) {}

ZelWebNotePage::~ZelWebNotePage() {
    // The derived page's part is already destroyed when this body runs, so a callback still
    // reaching the page would call pure virtuals such as entryCount(). Ending the lifetime first
    // turns the weakly held callbacks into no-ops before anything is torn down.
    endLifetime();
    // The token is 0 when loadView() has not run, and then there is nothing to remove.
    if (resizeObserver_) platform::NotificationCenter::defaultCenter().removeObserver(resizeObserver_);
    // The table may outlive the page inside a view tree that is not the page's: it must
    // not ask the page any more.
    if (tableView_) {
        tableView_->setDataSource({});
        tableView_->setDelegate({});
    }
    // Members built but not (or no longer) in the page's view go with the page. The
    // table lives inside the scroll view once that is built.
    if (!(scrollView_ && tableView_ && tableView_->isDescendantOf(scrollView_))) releaseLoose(tableView_);
    // The scroll view goes only after the table check above, which walks up from the table and
    // needs the scroll view alive.
    releaseLoose(scrollView_);
    releaseLoose(clearAlert_);
    releaseLoose(emptyView_);
    releaseLoose(topBar_);
}

void ZelWebNotePage::loadView() {
    auto* root = new ui::View({0, 0, 1008, 624});
    root->setWantsLayer(true);
    root->setBackgroundColor(ui::Color::white());
    // The root must be set before the builders below run, since they read view()->bounds(). With
    // this 1008 by 624 root the top bar lands at y 566 and the scroll view gets a height of 567.
    setView(root);
    root->addSubview(topBar());
    tableView()->addTableColumn(look_.columnIdentifier, root->frame().width);
    root->addSubview(scrollView());
    // scrollView() builds with the vertical scroller off, so this line is what turns it on.
    scrollView()->setHasVerticalScroller(true);
    resizeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWebNoteWindowDidEndResizeNoti,
        ui::weakly(this, [](ZelWebNotePage& page, const platform::Notification&) { page.windowDidEndResize(); }));
    // Added after the scroll view so that, when shown, it covers the list.
    root->addSubview(emptyView());
    showEmptyState(entryCount() == 0);
}

// Builds the bar on the first call and returns the same view afterwards. The y axis runs upwards:
// in a 624-point view the bar starts at 624 - 58 = 566 and reaches the top edge.
ui::View* ZelWebNotePage::topBar() {
    if (topBar_) return topBar_;
    const ui::Rect bounds = view()->bounds();
    auto* bar = new ui::View({0, bounds.height - kTopBarHeight, bounds.width, kTopBarHeight});
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setWantsLayer(true);
    bar->setBackgroundColor(rgbColor(231, 235, 244));
    // The flexible margin below the bar keeps it at the top edge when the page grows taller, and
    // the flexible width lets it widen with the page.
    bar->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin | ui::ViewMinYMargin);

    auto* back = new ZelButton({24, (kTopBarHeight - 19) / 2, 19, 19});
    back->setObjectName(QStringLiteral("backButton"));
    back->setDefaultImage(ui::Image::named("ic_sniffer_topBack"));
    back->setSelectedImage(ui::Image::named("ic_sniffer_topBackpress"));
    back->setAction(ui::weakly(this, [](ZelWebNotePage& page, ui::View*) { page.backButtonClicked(); }));
    bar->addSubview(back);

    auto* title = new ZelLabel({67, (kTopBarHeight - 20) / 2, 80, 20});
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setBackgroundColor(ui::Color::clear());
    title->setFont(ui::Font::system(18));
    title->setAlignment(ui::TextAlignment::Left);
    title->setStringValue(look_.title);
    title->setTextColor(rgbColor(51, 51, 51));
    bar->addSubview(title);

    auto* remove = new ZelDownloadDeleteBtn({look_.deleteButtonX, (kTopBarHeight - 30) / 2, 88, 28});
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->loadViewWithBtnTitle("删除", std::string("deleteBtn_download.png"));
    bar->addSubview(remove);
    remove->btn()->setAction(ui::weakly(this, [](ZelWebNotePage& page, ui::View*) { page.clearButtonClicked(); }));
    // Null until the bar is built, which is why showEmptyState() checks it before use.
    deleteButton_ = remove;
    topBar_ = bar;
    return bar;
}

ui::TableView* ZelWebNotePage::tableView() {
    if (tableView_) return tableView_;
    const ui::Rect bounds = view()->bounds();
    auto* table = new ui::TableView({0, 0, bounds.width, bounds.height - (kTopBarHeight - 1)});
    table->setObjectName(QStringLiteral("tableView"));
    table->setAutoresizesSubviews(true);
    table->setGridStyleMask(0);
    // Once the page is gone: no rows, and the standard height.
    auto height = ui::weakly(this, [](ZelWebNotePage& page, ui::TableView& t, long row) -> std::optional<double> {
        // The optional separates a page that is gone (no value) from a real height. With a plain
        // double the two could not be told apart, and the fallback to kRowHeight in the delegate
        // below would not be possible.
        return page.heightOfRow(t, row);
    });
    table->setDataSource(
        {ui::weakly(this, [](ZelWebNotePage& page, ui::TableView& t) { return page.numberOfRowsInTableView(t); }),
         ui::weakly(this, [](ZelWebNotePage& page, ui::TableView& t, const std::string& column, long row) {
             return page.viewForTableColumn(t, column, row);
         })});
    // The selection callback leads to an empty method. Row clicks reach the page through the
    // cellAction set on each cell in viewForTableColumn().
    table->setDelegate(
        {[height](ui::TableView& t, long row) { return height(t, row).value_or(kRowHeight); },
         ui::weakly(this, [](ZelWebNotePage& page, ui::TableView&) { page.tableViewSelectionDidChange(); }), {}});
    table->setHeaderView(nullptr);
    table->setSelectionHighlightStyle(ui::TableView::Highlight::None);
    table->registerForDraggedTypes({ZelTableViewDragDataType});
    tableView_ = table;
    return table;
}

ui::ScrollView* ZelWebNotePage::scrollView() {
    if (scrollView_) return scrollView_;
    ui::View* root = view();
    const ui::Rect bounds = root->bounds();
    auto* scroll = new ui::ScrollView({0, 0, bounds.width, bounds.height - (kTopBarHeight - 1)});
    scroll->setObjectName(QStringLiteral("scrollView"));
    scroll->setHasVerticalScroller(false);
    scroll->setHasHorizontalScroller(false);
    scroll->setAutohidesScrollers(true);
    scroll->setBorderType(2);
    // Builds the table if needed and places it inside the scroll view. From here on the destructor
    // no longer releases the table by itself.
    scroll->setDocumentView(tableView());
    // The constraints below set the frame. Without this line the autoresizing mask would be turned
    // into constraints that compete with them.
    scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
    using A = ui::LayoutAttribute;
    // The top offset is 57, one point less than the bar's height, so the list reaches one point
    // under the bar. For a 624-point page that gives 624 - 57 = 567, the same height as the
    // initial frame.
    root->addConstraints({ui::Constraint::equal(scroll, A::Top, root, A::Top, kTopBarHeight - 1),
                          ui::Constraint::equal(scroll, A::Bottom, root, A::Bottom),
                          ui::Constraint::equal(scroll, A::Leading, root, A::Leading),
                          ui::Constraint::equal(scroll, A::Trailing, root, A::Trailing)});
    scrollView_ = scroll;
    return scroll;
}

ui::View* ZelWebNotePage::emptyView() {
    if (emptyView_) return emptyView_;
    const ui::Rect bounds = view()->bounds();
    const double w = bounds.width;
    // Ends exactly where the bar begins: 624 - 58 = 566 points high, measured from the bottom.
    auto* empty = new ui::View({0, 0, w, bounds.height - kTopBarHeight});
    empty->setWantsLayer(true);
    empty->setBackgroundColor(ui::Color::white());
    empty->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin | ui::ViewMinYMargin |
                               ui::ViewHeightSizable);
    empty->setHidden(true);
    // With four flexible margins the picture and the text keep their size, and the spare space
    // goes to the margins around them. At a width of 1008 the picture starts at x 419 and the text
    // at x 404, both centred; the text's top edge (268) lies 17 points below the picture (285).
    const unsigned floating = ui::ViewMinXMargin | ui::ViewMaxXMargin | ui::ViewMinYMargin | ui::ViewMaxYMargin;
    auto* picture = new ui::ImageView({(w - 170) / 2, 285, 170, 120});
    picture->setObjectName(QStringLiteral("emptyImage"));
    picture->setImage(ui::Image::named(look_.emptyImage));
    picture->setAutoresizingMask(floating);
    empty->addSubview(picture);
    auto* text = new ZelLabel({(w - 200) / 2, 250, 200, 18});
    text->setObjectName(QStringLiteral("emptyLabel"));
    text->setBackgroundColor(ui::Color::clear());
    text->setFont(ui::Font::system(14));
    text->setAlignment(ui::TextAlignment::Center);
    text->setStringValue(look_.emptyText);
    text->setTextColor(rgbColor(153, 153, 153));
    text->setAutoresizingMask(floating);
    empty->addSubview(text);
    emptyView_ = empty;
    return empty;
}

ZelDeleteHistoryAlert* ZelWebNotePage::clearAlert() {
    if (clearAlert_) return clearAlert_;
    const ui::Rect bounds = view()->bounds();
    // In a 624-point page y is 624 - 45 - 116 = 463, so the top edge is at 579, 13 points over the
    // bar's lower edge at 566. The view is only built here; clearButtonClicked() puts it in the
    // page.
    auto* alert = new ZelDeleteHistoryAlert({196, bounds.height - 45 - 116, 223, 116});
    alert->setObjectName(QStringLiteral("clearAlert"));
    alert->setTitle(look_.confirmationTitle);
    alert->deleAction =
        ui::weakly(this, [](ZelWebNotePage& page, bool cancelled) { page.clearAlertButtonEvent(cancelled); });
    // Keeps the distance to the top edge, so the confirmation stays beside the bar after a resize.
    alert->setAutoresizingMask(ui::ViewMinYMargin);
    clearAlert_ = alert;
    return alert;
}

void ZelWebNotePage::showEmptyState(bool empty) {
    emptyView()->setHidden(!empty);
    if (deleteButton_) deleteButton_->setHidden(empty);
}

// The first call builds the confirmation, which has no superview yet and so counts as not shown.
bool ZelWebNotePage::confirmationShown() { return clearAlert()->superview() == view(); }

void ZelWebNotePage::backButtonClicked() {
    if (backAction) backAction();
}

void ZelWebNotePage::clearButtonClicked() {
    if (confirmationShown())
        clearAlert()->removeFromSuperview();
    else
        ui::animatorAddSubview(view(), clearAlert());
}

void ZelWebNotePage::clearAlertButtonEvent(bool cancelled) {
    if (cancelled) {
        clearAlert()->removeFromSuperview();
        return;
    }
    // The confirmation stays while the store works.
    deleteAllEntries(ui::weakly(this, [](ZelWebNotePage& page) {
        // The store has already taken the deleted entries out of the list when this runs, so the
        // reload reads the new count. The derived page's hook comes last and finds the page
        // already in its empty state.
        page.tableView()->reloadData();
        page.clearAlert()->removeFromSuperview();
        page.showEmptyState(true);
        page.allEntriesDeleted();
    }));
}

void ZelWebNotePage::didSelectedCellAtIndex(long row) {
    if (confirmationShown()) {
        clearAlert()->removeFromSuperview();
        return;
    }
    if (WebEntity entity = entryAt(row)) openEntry(entity);
}

void ZelWebNotePage::cellDeletaButtonClicked(long row) {
    // This copy shares ownership of the entry, so entryDeleted() can still use it after the store
    // has dropped it from the list.
    const WebEntity entity = entryAt(row);
    if (!entity) return; // the row is no longer in the list
    deleteEntry(entity);
    // Deleting row 2 turns the former row 3 into row 2. The reload gives the cells their new
    // index; without it the next click would act on the wrong entry.
    tableView()->reloadData();
    entryDeleted(entity);
    if (entryCount() == 0) showEmptyState(true);
}

long ZelWebNotePage::numberOfRowsInTableView(ui::TableView&) { return long(entryCount()); }

ui::View* ZelWebNotePage::viewForTableColumn(ui::TableView& table, const std::string&, long row) {
    const WebEntity entity = shownEntryAt(row);
    // The cast gives null both when no cell is free for reuse and when the view is of another
    // type; in either case a new cell is built.
    auto* cell = dynamic_cast<ZelWebHistoryCellView*>(table.makeView(look_.columnIdentifier));
    if (!cell) {
        cell = new ZelWebHistoryCellView({0, 0, view()->frame().width, kRowHeight});
        cell->setIdentifier(look_.columnIdentifier);
    }
    // A reused cell still carries the index of the row it showed before. The index is set on every
    // request because both actions below pass it back to the page, which looks up the entry by it.
    cell->index = row;
    cell->deleteAction =
        ui::weakly(this, [](ZelWebNotePage& page, long index) { page.cellDeletaButtonClicked(index); });
    cell->cellAction = ui::weakly(this, [](ZelWebNotePage& page, long index) { page.didSelectedCellAtIndex(index); });
    cell->updateHistoryCell(entity);
    return cell;
}

} // namespace brivano
