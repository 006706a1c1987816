// The watch-history page.
#include "Brivano/classes/UI/History/ZelHistoryViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerNames.hpp"

#include "Corbelle/store/ZelPlayListManager.hpp"

#include "ui/Controls.hpp"

#include <algorithm>

using namespace platform::ui;
using brivano::rgbColor;
using A = LayoutAttribute;

namespace {
// Serves as the table's column identifier and as the reuse identifier of the cells:
// viewForTableColumn gets it back as `column`, asks makeView for it and stamps it on new cells.
constexpr const char* kColumn = "PlayHistory";
} // namespace

// Only stores the services. The view pointers stay null until loadView has run, which is why some
// methods test `tableView` first.
ZelHistoryViewController::ZelHistoryViewController(brivano::ZelDownloadServicesRef services)
    : services_(std::move(services)) {}

// Runs while the page's members still exist, and cuts each path by which the notification center
// or the table could call back into it. `tableView` is null if loadView never ran.
ZelHistoryViewController::~ZelHistoryViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    endLifetime();
    if (tableView) {
        tableView->setDataSource({});
        tableView->setDelegate({});
    }
}

// Returns a reversed copy: a stored list A, B, C becomes C, B, A. Being a copy, it does not change
// when entries are later deleted from the manager, so `datas` has to be read again after a
// deletion.
std::vector<corbelle::ZelPlayListModel> ZelHistoryViewController::newestFirst() {
    const auto& list = corbelle::ZelPlayListManager::shareInstance()->playListArray();
    return {list.rbegin(), list.rend()};
}

// The root view is set first because the loaders fetch it through view(). The table must exist
// before the scroll view that holds it, and the tool bar before loadDatas, which shows or hides
// it. Observing comes last, so a notification cannot start a reload on a half-built page.
void ZelHistoryViewController::loadView() {
    auto* root = new View({0, 0, 1008, 624});
    root->setWantsLayer(true);
    root->setBackgroundColor(Color::white());
    root->setTranslatesAutoresizingMaskIntoConstraints(false);
    setView(root);
    loadTableView();
    loadScrollView();
    loadDownloadBar();
    loadDatas();
    addNotifications();
}

// Creates the table without putting it in the view tree; loadScrollView does that by making it the
// document view.
void ZelHistoryViewController::loadTableView() {
    View* root = view();
    tableView = new TableView(root->bounds());
    tableView->setObjectName("tableView");
    tableView->setAutoresizesSubviews(true);
    tableView->setGridStyleMask(0);
    tableView->setSelectionHighlightStyle(TableView::Highlight::None);
    tableView->setHeaderView(nullptr);
    tableView->setWantsLayer(true);
    tableView->addTableColumn(kColumn, root->frame().width);
    tableView->setColumnTitle(kColumn, kColumn);
    // The row count and the cells both come from `datas`, so any change to `datas` must be
    // followed by reloadData() on the table, or the two would disagree with what is drawn.
    tableView->setDataSource(
        {weakly(this, [](ZelHistoryViewController& page, TableView&) { return page.numberOfRowsInTableView(); }),
         weakly(this, [](ZelHistoryViewController& page, TableView&, const std::string& column, long row) {
             return page.viewForTableColumn(column, row);
         })});
    // The same 74 appears in heightOfRow and in the frame of new cells; the three have to change
    // together.
    tableView->setDelegate({[](TableView&, long) -> double { return 74; }, {}, {}});
}

void ZelHistoryViewController::loadScrollView() {
    View* root = view();
    tableViewScrollView = new ScrollView({0, 44, 800, 590});
    tableViewScrollView->setObjectName("tableViewScrollView");
    tableViewScrollView->setHasVerticalScroller(true);
    tableViewScrollView->setHasHorizontalScroller(false);
    tableViewScrollView->setAutohidesScrollers(true);
    tableViewScrollView->setBorderType(0);
    tableViewScrollView->setDocumentView(tableView);
    tableViewScrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(tableViewScrollView);
    root->addConstraints({Constraint::equal(tableViewScrollView, A::Top, root, A::Top, 54),
                          Constraint::equal(tableViewScrollView, A::Bottom, root, A::Bottom),
                          Constraint::equal(tableViewScrollView, A::Leading, root, A::Leading),
                          Constraint::equal(tableViewScrollView, A::Trailing, root, A::Trailing)});
}

// Builds the controls of both modes at once. Select-all, its label and cancel start hidden,
// matching `isDisplayDelete` being false, and hiddendeleteSelectAllBtn later switches between the
// two arrangements. The bar itself is placed by constraints, its controls by plain frames, which
// is what lets the delete button be moved by setting its origin.
void ZelHistoryViewController::loadDownloadBar() {
    View* root = view();
    toolBar = new View({0, 567, 1008, 55});
    toolBar->setObjectName("toolBar");
    toolBar->setWantsLayer(true);
    toolBar->setBackgroundColor(rgbColor(250, 251, 252));
    toolBar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(toolBar);
    root->addConstraints({Constraint::equal(toolBar, A::Top, root, A::Top),
                          Constraint::equal(toolBar, A::Leading, root, A::Leading),
                          Constraint::equal(toolBar, A::Trailing, root, A::Trailing),
                          Constraint::fixed(toolBar, A::Height, 55)});

    deleteBtn = new brivano::ZelDownloadDeleteBtn({23, 10, 96, 28});
    deleteBtn->setObjectName("deleteBtn");
    deleteBtn->loadViewWithBtnTitle("删除", std::string("deleteBtn_download.png"));
    toolBar->addSubview(deleteBtn);
    deleteBtn->btn()->setAction(
        weakly(this, [](ZelHistoryViewController& page, View*) { page.toolBarDeleteBtnclick(); }));

    deleteSelectAllBtn = new Button({23, 16, 15, 15});
    deleteSelectAllBtn->setObjectName("deleteSelectAllBtn");
    deleteSelectAllBtn->setButtonType(ButtonType::PushOnPushOff);
    deleteSelectAllBtn->setBordered(false);
    deleteSelectAllBtn->setImage(Image::named("select_false.png"));
    // The cast holds because this action is installed on a Button, which is then the sender.
    deleteSelectAllBtn->setAction(weakly(this, [](ZelHistoryViewController& page, View* sender) {
        page.deleteSelectAllBtnClick(static_cast<Button*>(sender));
    }));
    deleteSelectAllBtn->setHidden(true);
    toolBar->addSubview(deleteSelectAllBtn);

    deleteSelectAllLabel = new brivano::ZelLabel({42, 16, 30, 17});
    deleteSelectAllLabel->setObjectName("deleteSelectAllLabel");
    deleteSelectAllLabel->setStringValue("全选");
    deleteSelectAllLabel->setFont(Font::system(12));
    deleteSelectAllLabel->setTextColor(rgbColor(51, 51, 51));
    deleteSelectAllLabel->sizeToFit();
    deleteSelectAllLabel->setHidden(true);
    toolBar->addSubview(deleteSelectAllLabel);

    deleteCancleBtn = new brivano::ZelMouseChangeBtn({87, 16, 100, 17});
    deleteCancleBtn->setObjectName("deleteCancleBtn");
    deleteCancleBtn->setTitle("取消");
    deleteCancleBtn->setAlignment(TextAlignment::Left);
    deleteCancleBtn->setFont(Font::system(12));
    deleteCancleBtn->setTextColor(rgbColor(51, 51, 51));
    deleteCancleBtn->setBordered(false);
    deleteCancleBtn->setHighlightsBy(0);
    deleteCancleBtn->setAction(weakly(this, [](ZelHistoryViewController& page, View*) { page.deleteCancle(); }));
    deleteCancleBtn->sizeToFit();
    deleteCancleBtn->setHidden(true);
    toolBar->addSubview(deleteCancleBtn);
}

// Listens for one notification name and, after a deletion, posts a different one, so the page's
// own deletion does not come straight back as a reload. The token is kept for the destructor.
void ZelHistoryViewController::addNotifications() {
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        REFRESHHISTORYPLAYLISTNOTIFICATION2,
        weakly(this, [](ZelHistoryViewController& page, const platform::Notification&) { page.loadDatas(); }));
}

// Changes only the select-all button's state and image. Rows and `deleteArray` stay as they are,
// unlike in deleteSelectAllBtnClick.
void ZelHistoryViewController::setSelectAll(bool on) {
    deleteSelectAllBtn->setState(on ? 1 : 0);
    deleteSelectAllBtn->setImage(Image::named(on ? "select_true.png" : "select_false.png"));
}

// Reads the play list again and redraws. A visible cancel button serves as the sign that delete
// mode is on.
void ZelHistoryViewController::loadDatas() {
    datas = newestFirst();
    if (deleteCancleBtn && !deleteCancleBtn->isHidden()) {
        // Emptying the list must come before the toggle, because toolBarDeleteBtnclick deletes
        // whatever `deleteArray` still holds when the mode ends.
        if (deleteArray) deleteArray->clear();
        resumeCellDeleteBtnsState();
        toolBarDeleteBtnclick();
        setSelectAll(false);
    }
    loadNOHistoryView();
    tableView->reloadData();
}

// Redraws from the `datas` already held without reading the play list again; each redrawn cell
// looks up its status and watch position anew.
void ZelHistoryViewController::reloadData() {
    if (!isDisplayDelete && tableView) tableView->reloadData();
}

// Chooses between list and empty view, and must run whenever `datas` may have become empty or
// filled. The empty view is built on first need and afterwards only shown or hidden. The tool bar
// is hidden along with the list, as there is nothing to delete.
void ZelHistoryViewController::loadNOHistoryView() {
    if (datas && !datas->empty()) {
        if (noHistoryVIew) noHistoryVIew->setHidden(true);
        toolBar->setHidden(false);
        return;
    }
    if (noHistoryVIew) {
        noHistoryVIew->setHidden(false);
    } else {
        auto* label = new brivano::ZelLabel({0, 0, 100, 20});
        label->setObjectName("noHistoryLabel");
        label->setStringValue("您还没有观看视频快去看看吧");
        label->setFont(Font::system(14));
        label->setTextColor(rgbColor(153, 153, 153));
        label->setWantsLayer(true);
        label->setBackgroundColor(Color::clear());
        label->sizeToFit();
        const double w = label->frame().width, h = label->frame().height;
        // The container is as wide as the wider of text and picture. A 182-point text gives a
        // width of 182 and a picture offset of (182 - 164) / 2 = 9; a 100-point text gives 164 and
        // 0. The height adds the text, a gap of 22 and the 120-point picture, hence h + 142.
        const double containerWidth = w > 164 ? w : 164;
        label->setFrameOrigin({0, 0});
        auto* image = new ImageView({w > 164 ? (w - 164) / 2 : 0, h + 22, 164, 120});
        image->setObjectName("noHistoryImage");
        image->setImage(Image::named("NO_historyList"));
        image->setWantsLayer(true);
        image->setBackgroundColor(Color::clear());
        View* root = view();
        noHistoryVIew = new View({0, 0, containerWidth, h + 142});
        noHistoryVIew->setObjectName("noHistoryVIew");
        noHistoryVIew->addSubview(label);
        noHistoryVIew->addSubview(image);
        noHistoryVIew->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(noHistoryVIew);
        root->addConstraints({Constraint::equal(noHistoryVIew, A::CenterX, root, A::CenterX),
                              Constraint::equal(noHistoryVIew, A::CenterY, root, A::CenterY),
                              Constraint::fixed(noHistoryVIew, A::Width, containerWidth),
                              Constraint::fixed(noHistoryVIew, A::Height, h + 142)});
        noHistoryVIew->setHidden(false);
    }
    toolBar->setHidden(true);
}

// One button for both directions: the first click enters delete mode, the next leaves it and
// deletes what is marked. loadDatas and deleteCancle also leave the mode through here, after
// emptying `deleteArray` so that nothing is deleted.
void ZelHistoryViewController::toolBarDeleteBtnclick() {
    deleteBtn->btnClick();
    if (isDisplayDelete) {
        isDisplayDelete = false;
        hiddendeleteSelectAllBtn(true);
    } else {
        isDisplayDelete = true;
        hiddendeleteSelectAllBtn(false);
        resumeCellDeleteBtnsState();
        setSelectAll(false);
        // Reset rather than cleared, so that the deletion block below is skipped on entering. The
        // list comes into being again with the first mark.
        deleteArray.reset();
    }
    // Reached with a list only when leaving the mode. A list that exists but is empty, as after a
    // cancel that followed some marking, deletes nothing yet still re-reads the play list and
    // posts the notification.
    if (deleteArray) {
        auto manager = corbelle::ZelPlayListManager::shareInstance();
        // The list holds copies of the entries, so removing them from the manager does not disturb
        // this loop. Deletion goes by full path; an entry without one is passed over and stays in
        // the play list.
        for (const auto& entry : *deleteArray)
            if (entry.full_path) manager->deletePlayList(*entry.full_path);
        deleteArray->clear();
        resumeCellDeleteBtnsState();
        datas = newestFirst();
        // Posted after the deletions, so an observer that reads the play list in response finds it
        // already shortened.
        platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION, nullptr);
    }
    loadNOHistoryView();
    tableView->reloadData();
}

// Leaves delete mode without deleting. It relies on the mode being on, which holds for a click
// because the cancel button is visible only then; called at another time, the toggle would enter
// the mode instead.
void ZelHistoryViewController::deleteCancle() {
    if (deleteArray) deleteArray->clear();
    resumeCellDeleteBtnsState();
    toolBarDeleteBtnclick();
    setSelectAll(false);
}

// Covers only rows the table has realized, so rows scrolled out of reach may be absent. Those get
// their mark from viewForTableColumn when they are drawn. Before loadView the result is empty.
std::vector<ZelHistoryTableViewCell*> ZelHistoryViewController::rowCells() const {
    std::vector<ZelHistoryTableViewCell*> cells;
    if (!tableView) return cells;
    for (long row : tableView->realizedRows())
        if (TableRowView* rowView = tableView->rowViewAtRow(row))
            for (View* sub : rowView->subviews())
                if (auto* cell = dynamic_cast<ZelHistoryTableViewCell*>(sub)) cells.push_back(cell);
    return cells;
}

// Marks or unmarks everything, with a null sender counting as off. Only realized cells are
// redrawn, but `deleteArray` takes the whole of `datas`, so entries further down the list are
// deleted too.
void ZelHistoryViewController::deleteSelectAllBtnClick(Button* sender) {
    const bool on = sender && sender->state() == 1;
    deleteSelectAllBtn->setImage(Image::named(on ? "select_true.png" : "select_false.png"));
    const auto cells = rowCells();
    if (cells.empty()) return;
    for (auto* cell : cells) cell->setMarked(on);
    if (!deleteArray) deleteArray.emplace();
    // Emptied first in both cases: switching off leaves an empty list, and switching on replaces
    // single marks instead of counting them twice.
    deleteArray->clear();
    if (on && datas) *deleteArray = *datas;
    freshenDeleteBtnLabel();
}

// Clears the marks on screen only. `deleteArray` is the caller's to empty, otherwise the next
// redraw would bring the marks back.
void ZelHistoryViewController::resumeCellDeleteBtnsState() {
    for (auto* cell : rowCells()) cell->setMarked(false);
}

// With the extra controls shown, select-all, its label and cancel take the space from 23 onward,
// so the delete button moves from 23 to 130. Its vertical position is kept.
void ZelHistoryViewController::hiddendeleteSelectAllBtn(bool hidden) {
    deleteSelectAllBtn->setHidden(hidden);
    deleteSelectAllLabel->setHidden(hidden);
    deleteCancleBtn->setHidden(hidden);
    deleteBtn->setFrameOrigin({hidden ? 23.0 : 130.0, deleteBtn->frame().y});
}

// Shows the number of marked entries, for example "删除(3)" for three, and the plain title for none.
// Before the first mark there is no list and the title is left alone.
void ZelHistoryViewController::freshenDeleteBtnLabel() {
    if (!deleteArray) return;
    const std::string title =
        deleteArray->empty() ? std::string("删除") : "删除(" + std::to_string(deleteArray->size()) + ")";
    deleteBtn->loadViewWithBtnTitle(title, std::nullopt);
}

// Called by a row after its mark was clicked. Entries are matched by equality rather than by row
// number, so the mark follows the entry even when rows are reused. Unmarking removes the first
// equal entry and does nothing if none is found.
void ZelHistoryViewController::selectedDeleteCell(bool selected, const corbelle::ZelPlayListModel& data) {
    if (selected) {
        if (!deleteArray) deleteArray.emplace();
        deleteArray->push_back(data);
    } else if (deleteArray) {
        const auto found = std::find(deleteArray->begin(), deleteArray->end(), data);
        if (found != deleteArray->end()) deleteArray->erase(found);
    }
    freshenDeleteBtnLabel();
}

// Supplies the view for one row, or null for an index outside `datas`. A cell handed back by
// makeView still carries its former entry, mark and layout, so everything after the creation step
// runs for new and reused cells alike.
View* ZelHistoryViewController::viewForTableColumn(const std::string& column, long row) {
    if (!datas || row < 0 || row >= long(datas->size())) return nullptr;
    const auto& entry = (*datas)[std::size_t(row)];
    auto* cell = dynamic_cast<ZelHistoryTableViewCell*>(tableView->makeView(column));
    if (!cell) {
        cell = new ZelHistoryTableViewCell({0, 0, view()->frame().width, 74}, services_);
        cell->setIdentifier(column);
    }
    cell->delegate = this;
    cell->freshenData(entry);
    // The mark shows what will be deleted.
    cell->setMarked(deleteArray && std::find(deleteArray->begin(), deleteArray->end(), entry) != deleteArray->end());
    // Also moves the name label, so a cell reused across a mode change gets the layout of the
    // current mode.
    cell->setDeleteBtnHidden(!isDisplayDelete);
    return cell;
}
