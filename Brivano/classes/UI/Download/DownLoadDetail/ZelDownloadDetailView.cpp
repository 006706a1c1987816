// A task's file list: its table, playing a chosen file, ticking files for deletion.
#include "Brivano/classes/UI/Download/DownLoadDetail/ZelDownloadDetailView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadPlayItem.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"

#include <algorithm>

namespace brivano {

namespace ui = platform::ui;
using ui::Constraint;
using A = ui::LayoutAttribute;

namespace {
// Identifier of the single table column. The table hands it to viewForRow, which also uses it as
// the key for finding cells to reuse.
const char* const kColumn = "downloadDetailcell";
}

ZelDownloadDetailView::ZelDownloadDetailView(ui::Rect frame, ZelDownloadServicesRef services)
    : View(frame),
      services_(std::move(services)),
      tableView_(new ui::TableView({0, 0, frame.width, frame.height})),
      scrollView_(new ZelEmbedScrollView({0, 0, frame.width, frame.height})) {
    // The table and scroll view already exist from the initialiser list, so the steps below only
    // configure and attach them. The grey line is added last so that it lies above the scroll
    // view.
    setWantsLayer(true);
    setBackgroundColor(rgbColor(255, 255, 255));
    addScrollView();
    addTableView();
    addGrayLine();
}

void ZelDownloadDetailView::addScrollView() {
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setHasHorizontalScroller(false);
    scrollView_->setAutohidesScrollers(true);
    scrollView_->setBorderType(0);
    addSubview(scrollView_);
    setTranslatesAutoresizingMaskIntoConstraints(false);
    // The four edge constraints alone decide the scroll view's frame; constraints made from its
    // autoresizing mask would compete with them.
    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addConstraints({Constraint::equal(scrollView_, A::Top, this, A::Top),
                    Constraint::equal(scrollView_, A::Bottom, this, A::Bottom),
                    Constraint::equal(scrollView_, A::Leading, this, A::Leading),
                    Constraint::equal(scrollView_, A::Trailing, this, A::Trailing)});
}

void ZelDownloadDetailView::addTableView() {
    tableView_->setAutoresizesSubviews(true);
    tableView_->setGridStyleMask(0);
    tableView_->setSelectionHighlightStyle(ui::TableView::Highlight::None);
    tableView_->addTableColumn(kColumn, frame().width);
    tableView_->setHeaderView(nullptr);
    ui::TableDataSource source;
    // These callbacks hold a bare this, so the table must not call them once this view is gone.
    source.numberOfRows = [this](ui::TableView&) { return numberOfRowsInTableView(); };
    source.viewForRow = [this](ui::TableView& t, const std::string& column, long row) { return viewForRow(t, column, row); };
    tableView_->setDataSource(source);
    ui::TableDelegate delegate;
    delegate.heightOfRow = [this](ui::TableView&, long row) { return heightOfRow(row); };
    delegate.selectionDidChange = [this](ui::TableView& t) { tableViewSelectionDidChange(t); };
    tableView_->setDelegate(delegate);
    scrollView_->setDocumentView(tableView_);
}

void ZelDownloadDetailView::addGrayLine() {
    // The 758 is just a starting width: the leading and trailing constraints below stretch the
    // line to the view.
    auto* line = new ui::View({0, 0, 758, 1});
    line->setWantsLayer(true);
    line->setBackgroundColor(rgbColor(235, 235, 235));
    addSubview(line);
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    addConstraints({Constraint::equal(line, A::Bottom, this, A::Bottom), Constraint::equal(line, A::Leading, this, A::Leading),
                    Constraint::equal(line, A::Trailing, this, A::Trailing), Constraint::fixed(line, A::Height, 1)});
}

void ZelDownloadDetailView::setTableViewDatas(const FileListRef& files, const TaskPtr& task) {
    // The task is stored before the reload because viewForRow hands entity_ to each cell. setDatas
    // turns a null list into an empty one, so datas_ can be dereferenced without a check.
    // deleteDatas_ is left alone: files in it show as ticked again if the new list holds the same
    // objects.
    entity_ = task;
    setDatas(files);
    tableView_->reloadData();
}

long ZelDownloadDetailView::numberOfRowsInTableView() const { return long(datas_->size()); }

double ZelDownloadDetailView::heightOfRow(long) const { return 40; }

ui::View* ZelDownloadDetailView::viewForRow(ui::TableView& table, const std::string& column, long row) {
    const auto& file = (*datas_)[std::size_t(row)];
    // A cell from makeView may have shown another file, in the other mode, so everything that
    // depends on the row is set again below for new and reused cells alike.
    auto* cell = dynamic_cast<ZelDownloadDetailViewCell*>(table.makeView(column));
    if (!cell) {
        cell = new ZelDownloadDetailViewCell({0, 0, frame().width, 40}, services_);
        cell->setIdentifier(column);
    }
    cell->freshenData(file);
    cell->displayDeleteBtn(isDisplayDeleteBtn_);
    cell->setEntity(entity_);
    cell->setDelegate(this);
    // Shared pointers compare by identity: a file counts as ticked only if the very same object is
    // in deleteDatas_, not one with equal contents.
    const bool ticked = std::find(deleteDatas_->begin(), deleteDatas_->end(), file) != deleteDatas_->end();
    cell->selectDelete(ticked);
    return cell;
}

void ZelDownloadDetailView::tableViewSelectionDidChange(ui::TableView& table) {
    // In delete mode a chosen row plays nothing; ticks arrive through selectedDeleteFileResp
    // instead.
    if (isDisplayDeleteBtn_) return;
    const long row = table.selectedRow();
    // No row chosen: a click below the last file, or the choice cleared below.
    if (row < 0 || std::size_t(row) >= datas_->size() || !entity_) return;
    // The pointer is copied and the play item built before the reload, so neither depends on the
    // list or the selection afterwards. A null file or one without a play item still has its
    // selection cleared.
    const auto file = (*datas_)[std::size_t(row)];
    auto item = file ? playItemForFile(*entity_, *file) : nullptr;
    // The choice is cleared, so the same file can be chosen (and played) again; the
    // table's reload drops it.
    table.reloadData();
    // Should clearing the choice report another selection change, that nested call finds no
    // selected row and returns at the test above.
    table.deselectAll();
    if (!item) return;
    const ZelDownloadServices& services = *services_;
    if (services.openPlayerWindow) services.openPlayerWindow(item);
}

void ZelDownloadDetailView::selectedDeleteFileResp(bool ticked, const std::shared_ptr<ZelTaskFileResp>& file) {
    // Edited in place, so an owner sharing this list object sees the change even before the
    // delegate call. With three files, the third tick reports all as true (3 == 3); unticking one
    // reports false (2 == 3).
    auto& list = *deleteDatas_;
    if (ticked)
        list.push_back(file);
    else
        list.erase(std::remove(list.begin(), list.end(), file), list.end());
    if (delegate_) delegate_->needRemoveTaskFileResps(deleteDatas_, entity_, list.size() == datas_->size());
}

void ZelDownloadDetailView::deletesingleTaskResp(const TaskPtr& task, const std::shared_ptr<ZelTaskFileResp>& file) {
    // Passes the request on and changes neither list; showing the result takes a new
    // setTableViewDatas call from the owner.
    if (delegate_) delegate_->deletesingleResp(task, file);
}

} // namespace brivano
