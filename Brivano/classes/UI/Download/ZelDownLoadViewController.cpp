// The downloads screen: its views, its list and how it follows the framework, its rows
// and the opening and closing of a task's file list.
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadPlayItem.hpp"
#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <algorithm>
#include <any>

namespace brivano {

namespace ui = platform::ui;
using ui::Constraint;
using A = ui::LayoutAttribute;

namespace {
// Doubles as the reuse identifier of task rows: the table hands the column name to viewForRow,
// which passes it on to makeView.
const char* const kTaskColumn = "DownLoadViewList";
// Kept apart from the column name, so that a request for a reusable file list does not look among
// the task rows.
const char* const kDetailIdentifier = "downloadDetailCell";
// The user-defaults key of the start-up preference (the shell's own name for it).
const char* const kStartAtLaunch = "MENU_PREFERENCE_DOWNLOAD_INFO";

} // namespace

// The services must not be null, since the list methods dereference them unchecked, though their
// taskList callable may be empty. No view exists until loadView has run, so the view pointers stay
// null after construction.
ZelDownLoadViewController::ZelDownLoadViewController(ZelDownloadServicesRef services)
    : typeArray{"flv", "mpg", "mp4", "mov", "avi", "mkv", "wmv", "rmvb", "m2ts", "m4v", "mpeg", "rm", "vob"},
      services_(std::move(services)) {}

ZelDownLoadViewController::~ZelDownLoadViewController() {
    endLifetime();
    // The observers capture a plain `this`, so each registration has to be gone before the object
    // is.
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // A confirmation still shown must not call back into a screen that is gone.
    if (deletePanel) deletePanel->setDelegate(nullptr);
}

// The negative test comes before the cast, because -1 as std::size_t would be a huge index.
// viewForRow relies on it when it asks for row - 1.
TaskPtr ZelDownLoadViewController::taskAt(long i) const {
    if (!datas || i < 0 || std::size_t(i) >= datas->size()) return nullptr;
    const auto* task = std::get_if<TaskPtr>(&(*datas)[std::size_t(i)]);
    return task ? *task : nullptr;
}

// Compares the task handles themselves, not their contents, and returns the first match. An
// engaged result also proves that datas is set, which lets callers index it without a further
// check. The index counts table entries, so an open file list above the task is included: in [A,
// list, B] the index of B is 2.
std::optional<long> ZelDownLoadViewController::indexOf(const TaskPtr& task) const {
    if (!datas || !task) return std::nullopt;
    for (std::size_t i = 0; i < datas->size(); ++i) {
        const auto* t = std::get_if<TaskPtr>(&(*datas)[i]);
        if (t && *t == task) return long(i);
    }
    return std::nullopt;
}

// Without a taskList callable the count is 0, not an error.
std::int64_t ZelDownLoadViewController::unfinishedCount() const {
    return services_->taskList ? std::int64_t(services_->taskList().downloadUnFinishedTasks().size()) : 0;
}

void ZelDownLoadViewController::tellUnfinished() {
    if (freshendelegate) freshendelegate->freshenLeftBarDwonLoadCount(unfinishedCount());
}

// ---- building the screen ----

void ZelDownLoadViewController::loadView() {
    // The order of the steps below matters. The root must be set before the builders ask view()
    // for it, and the table must exist before the scroll view takes it as its document. The bar
    // and the line must exist before addDownloadTask, because loadNODownLoadView shows or hides
    // both.
    auto* root = new ui::View({0, 0, 800, 600});
    root->setWantsLayer(true);
    root->setBackgroundColor(ui::Color::white());
    setView(root);
    loadTableView();
    loadScrollView();
    loadDownloadBar();
    addLineView();
    addNotifications();
    addDownloadTask();
    setAllStarBtnWhenLoadView();
}

void ZelDownLoadViewController::loadTableView() {
    const ui::Rect b = view()->bounds();
    tableView = new ui::TableView(b);
    tableView->setObjectName(QStringLiteral("tableView"));
    tableView->setAutoresizesSubviews(true);
    tableView->setGridStyleMask(0);
    tableView->setSelectionHighlightStyle(ui::TableView::Highlight::None);
    // One column as wide as the view holds both kinds of row; viewForRow tells them apart by the
    // entry, not by the column.
    tableView->addTableColumn(kTaskColumn, b.width);
    ui::TableDataSource source;
    source.numberOfRows = [this](ui::TableView&) { return numberOfRowsInTableView(); };
    source.viewForRow = [this](ui::TableView& t, const std::string& column, long row) { return viewForRow(t, column, row); };
    tableView->setDataSource(source);
    ui::TableDelegate delegate;
    delegate.heightOfRow = [this](ui::TableView&, long row) { return heightOfRow(row); };
    tableView->setDelegate(delegate);
    tableView->setHeaderView(nullptr);
    tableView->setWantsLayer(true);
}

void ZelDownLoadViewController::loadScrollView() {
    ui::View* root = view();
    tableViewScrollView = new ui::ScrollView({0, 44, 800, 590});
    tableViewScrollView->setObjectName(QStringLiteral("tableViewScrollView"));
    tableViewScrollView->setHasVerticalScroller(true);
    tableViewScrollView->setHasHorizontalScroller(false);
    tableViewScrollView->setAutohidesScrollers(true);
    tableViewScrollView->setBorderType(0);
    tableViewScrollView->setDocumentView(tableView);
    root->addSubview(tableViewScrollView);
    root->setTranslatesAutoresizingMaskIntoConstraints(false);
    tableViewScrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The list starts at 54, the same offset as the separator line, which is 1 high, while the bar
    // is 55 high. Changing the height of the bar means changing 54 here and in addLineView too.
    root->addConstraints({Constraint::equal(tableViewScrollView, A::Top, root, A::Top, 54),
                          Constraint::equal(tableViewScrollView, A::Bottom, root, A::Bottom),
                          Constraint::equal(tableViewScrollView, A::Leading, root, A::Leading),
                          Constraint::equal(tableViewScrollView, A::Trailing, root, A::Trailing)});
}

// Builds both sets of controls for the left end of the bar. The start button covers x 23 to 118,
// and the select-all box (23 to 38), its label (42 to 74) and the cancel button (87 to 115) lie in
// that same stretch, so hiddenStarBtn has to keep one set hidden.
void ZelDownLoadViewController::loadDownloadBar() {
    ui::View* root = view();
    toolBar = new ui::View({0, 567, 1008, 55});
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setWantsLayer(true);
    toolBar->setBackgroundColor(rgbColor(250, 251, 252));
    root->addSubview(toolBar);
    toolBar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints({Constraint::equal(toolBar, A::Top, root, A::Top), Constraint::fixed(toolBar, A::Height, 55),
                          Constraint::equal(toolBar, A::Leading, root, A::Leading),
                          Constraint::equal(toolBar, A::Trailing, root, A::Trailing)});

    // The bar's controls.
    starBtn = new ZelDownLoadToolBtn({23, 14, 95, 28});
    starBtn->setObjectName(QStringLiteral("starBtn"));
    starBtn->loadViewWithBtnTitle("全部开始");
    deleteBtn = new ZelDownloadDeleteBtn({130, 14, 96, 28});
    deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    deleteBtn->loadViewWithBtnTitle("删除", std::string("deleteBtn_download.png"));
    toolBar->addSubview(starBtn);
    toolBar->addSubview(deleteBtn);
    // btn() is created by loadViewWithBtnTitle, so the actions can be set only after the titles.
    starBtn->btn()->setAction([this](ui::View*) { toolBarStarBtnclick(); });
    deleteBtn->btn()->setAction([this](ui::View*) { toolBarDeleteBtnclick(); });

    deleteSelectAllBtn = new ui::Button({23, 16, 15, 15});
    deleteSelectAllBtn->setObjectName(QStringLiteral("deleteSelectAllBtn"));
    deleteSelectAllBtn->setButtonType(ui::ButtonType::PushOnPushOff);
    deleteSelectAllBtn->setBordered(false);
    deleteSelectAllBtn->setImage(ui::Image::named("select_false.png"));
    deleteSelectAllBtn->setAction(
        [this](ui::View* sender) { deleteSelectAllBtnClick(static_cast<ui::Button*>(sender)); });
    toolBar->addSubview(deleteSelectAllBtn);

    deleteSelectAllLabel = new ZelLabel({42, 16, 32, 16});
    deleteSelectAllLabel->setObjectName(QStringLiteral("deleteSelectAllLabel"));
    deleteSelectAllLabel->setEnabled(false);
    deleteSelectAllLabel->setSelectable(false);
    deleteSelectAllLabel->setFont(ui::Font::system(12));
    deleteSelectAllLabel->setStringValue("全选");
    deleteSelectAllLabel->setTextColor(rgbColor(51, 51, 51));
    toolBar->addSubview(deleteSelectAllLabel);

    deleteCancleBtn = new ZelMouseChangeBtn({87, 16, 28, 16});
    deleteCancleBtn->setObjectName(QStringLiteral("deleteCancleBtn"));
    deleteCancleBtn->setBordered(false);
    deleteCancleBtn->setTitle("取消");
    deleteCancleBtn->setAlignment(ui::TextAlignment::Left);
    deleteCancleBtn->setFont(ui::Font::system(12));
    deleteCancleBtn->setTextColor(rgbColor(51, 51, 51));
    deleteCancleBtn->setHighlightsBy(0);
    toolBar->addSubview(deleteCancleBtn);
    deleteCancleBtn->setAction([this](ui::View*) { cancleDeleteTask(); });

    // Starts with the bar in its normal look, matching isDisplayDelete, which is false at first.
    hiddenStarBtn(false);
}

void ZelDownLoadViewController::hiddenStarBtn(bool hidden) {
    starBtn->setHidden(hidden);
    deleteSelectAllBtn->setHidden(!hidden);
    deleteSelectAllLabel->setHidden(!hidden);
    deleteCancleBtn->setHidden(!hidden);
}

// Added after the scroll view and the bar, so it is drawn over the one point where the two overlap
// (54 to 55).
void ZelDownLoadViewController::addLineView() {
    ui::View* root = view();
    lineView = new ui::View({0, 567, 1008, 1});
    lineView->setObjectName(QStringLiteral("lineView"));
    lineView->setWantsLayer(true);
    lineView->setBackgroundColor(rgbColor(219, 219, 219));
    root->addSubview(lineView);
    lineView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints({Constraint::equal(lineView, A::Top, root, A::Top, 54), Constraint::fixed(lineView, A::Height, 1),
                          Constraint::equal(lineView, A::Leading, root, A::Leading),
                          Constraint::equal(lineView, A::Trailing, root, A::Trailing)});
}

void ZelDownLoadViewController::addNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The tokens are kept because the destructor needs them to remove the observers.
    observers_.push_back(center.addObserver(AddTasksNotification, [this](const platform::Notification&) { addDownloadTask(); }));
    observers_.push_back(center.addObserver(RefreshUINotification,
                                            [this](const platform::Notification& n) { refreshDownloadTask(n); }));
}

// Needs the button from loadDownloadBar. Any value but 1 leaves the title "全部开始" set there, and
// the first RefreshUINotification replaces the title in either case through refreshDownloadAllBtn.
void ZelDownLoadViewController::setAllStarBtnWhenLoadView() {
    if (platform::UserDefaults::standard().integer(kStartAtLaunch) == 1) starBtn->label()->setStringValue("全部暂停");
}

void ZelDownLoadViewController::refreshDownloadAllBtn() {
    // One paused task is enough for "全部开始". With no tasks, or no taskList callable, nothing counts
    // as paused and the title is "全部暂停".
    const bool nonePaused = !services_->taskList || services_->taskList().pausedTasks().empty();
    starBtn->loadViewWithBtnTitle(nonePaused ? "全部暂停" : "全部开始");
}

// ---- the list ----

void ZelDownLoadViewController::loadNODownLoadView() {
    // A list that was never read counts as empty, like one without entries.
    if (datas && !datas->empty()) {
        if (noDownLoadView) noDownLoadView->setHidden(true);
        toolBar->setHidden(false);
        lineView->setHidden(false);
        return;
    }
    if (noDownLoadView) {
        noDownLoadView->setHidden(false);
    } else {
        // Built on the first empty list and afterwards just hidden and shown again, so its size is
        // worked out once.
        auto* label = new ZelLabel({0, 0, 100, 100});
        label->setWantsLayer(true);
        label->setBackgroundColor(ui::Color::clear());
        label->setStringValue("您暂时还没有下载任务哦！");
        label->setFont(ui::Font::system(14));
        label->setTextColor(rgbColor(153, 153, 153));
        label->sizeToFit();
        const double w = label->frame().width, h = label->frame().height;
        // The view is as wide as the wider of text and picture. A text 200 wide gives W = 200 and
        // puts the picture at x = (200 - 164) * 0.5 = 18; a text 150 wide gives W = 164 and the
        // picture at 0. The height is the text, a gap of 22 and the picture's 120, hence h + 142.
        const double W = 164 < w ? w : 164;
        auto* picture = new ui::ImageView({164 < w ? (w - 164) * 0.5 : 0, h + 22, 164, 120});
        picture->setWantsLayer(true);
        picture->setBackgroundColor(ui::Color::clear());
        picture->setImage(ui::Image::named("NO_dowloadList"));
        noDownLoadView = new ui::View({0, 0, W, h + 142});
        noDownLoadView->setObjectName(QStringLiteral("noDownLoadView"));
        label->setFrameOrigin({0, 0});
        noDownLoadView->addSubview(label);
        noDownLoadView->addSubview(picture);
        ui::View* root = view();
        root->addSubview(noDownLoadView);
        noDownLoadView->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addConstraints({Constraint::equal(noDownLoadView, A::CenterX, root, A::CenterX),
                              Constraint::equal(noDownLoadView, A::CenterY, root, A::CenterY),
                              Constraint::fixed(noDownLoadView, A::Width, W),
                              Constraint::fixed(noDownLoadView, A::Height, h + 142)});
        noDownLoadView->setHidden(false);
    }
    toolBar->setHidden(true);
    lineView->setHidden(true);
}

// Leaves datas alone, so the caller must make sure that the list entry is no longer in it;
// readTasks calls this when it has just rebuilt datas from tasks alone.
void ZelDownLoadViewController::forgetOpenList() {
    PreClickRow.reset();
    openTaskArray.reset();
    isDisplayDeleteSingle = false;
    needRemoveEntity.reset();
    needRemoveFileResps.reset();
    // downloadDetailView is a QPointer and turns null when the table deletes the view, hence the
    // test.
    if (downloadDetailView) downloadDetailView->deleteDatas()->clear();
}

void ZelDownLoadViewController::readTasks() {
    // Must be read before datas is replaced, because PreClickRow is an index into the old entries.
    const TaskPtr owner = PreClickRow ? taskAt(*PreClickRow) : nullptr;
    std::vector<Entry> entries;
    if (services_->taskList)
        for (const auto& task : services_->taskList().allTasks()) entries.emplace_back(task);
    datas = std::move(entries);
    if (!openTaskArray) return;
    // The open list goes back right after its own task; with the task gone it closes.
    const auto at = indexOf(owner);
    if (!at) {
        forgetOpenList();
        return;
    }
    // For example, [A, B, list, C] with PreClickRow 1 and a new framework order of B, C, A becomes
    // [B, list, C, A] with PreClickRow 0. The same list object goes back in, so later searches by
    // identity still find it.
    datas->insert(datas->begin() + *at + 1, openTaskArray);
    PreClickRow = *at;
}

void ZelDownLoadViewController::addDownloadTask() {
    // Delete mode is left while datas still holds the entries that the ticks were made on.
    if (isDisplayDelete) cancleDeleteTask();
    readTasks();
    loadNODownLoadView();
    tableView->reloadData();
}

void ZelDownLoadViewController::refreshDownloadTask(const platform::Notification& notification) {
    // Comes before the checks, so the button's title follows the paused tasks even when the
    // notification carries no task or one that is not in the list.
    refreshDownloadAllBtn();
    const auto it = notification.userInfo.find("object");
    if (it == notification.userInfo.end()) return;
    // The pointer form of any_cast gives null for another type instead of throwing.
    const TaskPtr* object = std::any_cast<TaskPtr>(&it->second);
    if (!object || !*object || !datas) return;
    const TaskPtr task = *object;
    const auto found = indexOf(task);
    if (!found) return;
    const long F = *found;
    (*datas)[std::size_t(F)] = task;
    // Only a row the table shows is refreshed: a row out of sight is built from the task
    // when it comes into view, so making one here for each refresh would only cost.
    if (ui::TableRowView* row = tableView->rowViewAtRow(F, false)) {
        for (ui::View* v : row->subviews())
            if (auto* cell = dynamic_cast<ZelDownloadTableCellView*>(v)) cell->freshenData(task);
    }
    if (task->downloadState() == DownloadTaskStateFinished) tellUnfinished();
    // From here on it concerns the open file list, so a refresh of any other task ends here.
    if (!PreClickRow || F != *PreClickRow) return;
    // Collects what the open list should show now: every file during a per-file deletion,
    // otherwise the video files. With three files of which two are videos, that is three or two
    // entries.
    auto M = std::make_shared<FileList>();
    for (const auto& file : task->file_list())
        if (isDisplayDeleteSingle || (file && isVideoFileName(file->file_name().value_or(""), true))) M->push_back(file);
    // Only the number of files is compared. With an equal count the old list object stays and the
    // table is not reloaded.
    if (openTaskArray && openTaskArray->size() == M->size()) return;
    // openTaskArray and the entry after the task must be the same object, because
    // cancleDeleteResps and openDetail find the entry by comparing pointers. F + 1 exists because
    // an open list sits directly below its task.
    openTaskArray = M;
    (*datas)[std::size_t(F + 1)] = M;
    tableView->reloadData();
}

// Puts the open task's row back to its look without selection: the deletion bar hidden and its
// select-all box unticked. It reads isDisplayDeleteSingle and PreClickRow, so it does nothing once
// they have been reset.
void ZelDownLoadViewController::removeDeletecCell() {
    if (!isDisplayDeleteSingle || !PreClickRow) return;
    ui::TableRowView* row = tableView->rowViewAtRow(*PreClickRow, true);
    if (!row) return;
    for (ui::View* v : row->subviews()) {
        auto* cell = dynamic_cast<ZelDownloadTableCellView*>(v);
        if (!cell) continue;
        cell->deleteOperationView()->setHidden(true);
        cell->deleteSelectAllBtn()->setState(0);
        cell->deleteSelectAllBtn()->setImage(ui::Image::named("select_false.png"));
        return;
    }
}

void ZelDownLoadViewController::cancleDeleteResps() {
    // Has to come first, while the mode flag and PreClickRow still lead to the row.
    removeDeletecCell();
    needRemoveFileResps.reset();
    needRemoveEntity.reset();
    if (downloadDetailView) downloadDetailView->deleteDatas()->clear();
    if (openTaskArray && datas) {
        auto& d = *datas;
        // Removes the entry by identity, so it does not depend on PreClickRow. openTaskArray is
        // cleared further down because the comparison still needs it.
        d.erase(std::remove_if(d.begin(), d.end(),
                               [&](const Entry& e) {
                                   const auto* list = std::get_if<FileListRef>(&e);
                                   return list && *list == openTaskArray;
                               }),
                d.end());
    }
    PreClickRow.reset();
    openTaskArray.reset();
    isDisplayDeleteSingle = false;
    // Removing the list can leave no entries at all, so the choice between the list and the empty
    // view is made again.
    loadNODownLoadView();
    tableView->reloadData();
}

// ---- the table ----

long ZelDownLoadViewController::numberOfRowsInTableView() {
    // A table reload asks for the row count, which is how the owner gets a new number with each
    // reload.
    tellUnfinished();
    return datas ? long(datas->size()) : 0;
}

// A task row is 74 high. A file list takes 42 for each file and stops growing at ten: 3 files give
// 126, while 10 and 25 files both give 420. An empty list, or a row out of range, gets 0.
double ZelDownLoadViewController::heightOfRow(long row) const {
    if (!datas || row < 0 || std::size_t(row) >= datas->size()) return 0;
    const auto* list = std::get_if<FileListRef>(&(*datas)[std::size_t(row)]);
    if (!list) return 74;
    const std::size_t n = *list ? (*list)->size() : 0;
    return n < 10 ? 42.0 * double(n) : 420.0;
}

ui::View* ZelDownLoadViewController::viewForRow(ui::TableView& table, const std::string& column, long row) {
    // Until a pending reload, the table may ask for a row the entries no longer have.
    if (!datas || row < 0 || std::size_t(row) >= datas->size()) return nullptr;
    const double width = view()->bounds().width;
    const Entry& entry = (*datas)[std::size_t(row)];
    if (const auto* task = std::get_if<TaskPtr>(&entry)) {
        // A view from makeView may have served another row, so whatever depends on the row or the
        // mode is set again below, whether the view is new or reused.
        auto* cell = dynamic_cast<ZelDownloadTableCellView*>(table.makeView(column));
        if (!cell) cell = new ZelDownloadTableCellView({0, 0, width, 74}, services_);
        cell->setDelegate(this);
        cell->freshenData(*task);
        cell->operationView()->setHidden(true);
        cell->setDeleteBtnHidden(!isDisplayDelete);
        // Shows the deletion bar again on the task with a per-file deletion, since a reload builds
        // its row anew.
        if (needRemoveEntity && needRemoveEntity == *task) cell->deleteOperationView()->setHidden(false);
        // The last task is not always the last entry. In [A, B, list] there are 3 entries and B is
        // row 1, so 3 == 1 + 2 with PreClickRow 1 marks B as the last task, and its move-down item
        // gets an empty action.
        const long entries = long(datas->size());
        if (row == 0) {
            cell->moveTopItem()->setAction({});
            cell->moveUpItem()->setAction({});
        } else if (row == entries - 1 || (entries == row + 2 && PreClickRow && row == *PreClickRow)) {
            cell->moveDownItem()->setAction({});
        }
        return cell;
    }
    auto* detail = dynamic_cast<ZelDownloadDetailView*>(table.makeView(kDetailIdentifier));
    if (!detail) detail = new ZelDownloadDetailView({0, 0, width, 74}, services_);
    detail->setIsDisplayDeleteBtn(isDisplayDeleteSingle);
    // An open list sits directly below its task, so the entry above this row is the owner.
    detail->setEntity(taskAt(row - 1));
    detail->setDatas(std::get<FileListRef>(entry));
    // The inner table has its own rows and must read the files just set.
    detail->tableView()->reloadData();
    detail->setDelegate(this);
    // Remembered so that closing the list can clear the files ticked in it.
    downloadDetailView = detail;
    return detail;
}

// ---- the file list ----

void ZelDownLoadViewController::openDetail(const TaskPtr& task, const FileList& videoFiles) {
    // Ignored in delete mode, where rows are ticked for deletion.
    if (isDisplayDelete) return;
    // Closing the per-file deletion also clears PreClickRow, so the code below then takes the
    // branch that opens a list with none open.
    if (isDisplayDeleteSingle) cancleDeleteResps();
    // Looked up after that closing, which may shift the entries: in [A, list, B] the index of B
    // drops from 2 to 1.
    const auto found = indexOf(task);
    if (!found) return;
    const long a = *found;
    // A new object for each opening, since the entry is later recognised by its address and not by
    // its files.
    auto list = std::make_shared<FileList>(videoFiles);
    if (!PreClickRow) {
        datas->insert(datas->begin() + a + 1, list);
        PreClickRow = a;
        openTaskArray = list;
    } else if (a == *PreClickRow) {
        // A second play on the same task closes its list.
        datas->erase(datas->begin() + a + 1);
        reloadFromRow();
        // The reload is only queued at this point, so these fields are already clear when the
        // table asks for its rows.
        PreClickRow.reset();
        openTaskArray.reset();
        return;
    } else {
        // Inserted before the old list is removed, while the index a still holds. With [A, listA,
        // B, C] and a play on B, a is 2; the insertion gives [A, listA, B, listB, C] and the
        // removal [A, B, listB, C].
        datas->insert(datas->begin() + a + 1, list);
        const FileListRef old = openTaskArray;
        datas->erase(std::remove_if(datas->begin(), datas->end(),
                                    [&](const Entry& e) {
                                        const auto* l = std::get_if<FileListRef>(&e);
                                        return l && *l == old;
                                    }),
                     datas->end());
        openTaskArray = list;
        // Removing an old list above the task shifts it up by one, so the row is found again from
        // the new list: in the example listB is at 2 and PreClickRow becomes 1.
        for (std::size_t i = 0; i < datas->size(); ++i) {
            const auto* l = std::get_if<FileListRef>(&(*datas)[i]);
            if (l && *l == list) PreClickRow = long(i) - 1;
        }
    }
    reloadFromRow();
}

void ZelDownLoadViewController::deleteTaskFileCancle(const TaskPtr& task) {
    const auto found = indexOf(task);
    // Acts only for the task whose list is open; for another one the entry below would not be its
    // list, and erasing it would drop something else.
    if (!datas || !found || !PreClickRow || *found != *PreClickRow) return;
    datas->erase(datas->begin() + *found + 1);
    openTaskArray.reset();
    needRemoveEntity.reset();
    needRemoveFileResps.reset();
    isDisplayDeleteSingle = false;
    reloadFromRow();
    PreClickRow.reset();
    if (downloadDetailView) downloadDetailView->deleteDatas()->clear();
}

// A row's own button or menu asked for this: the reload, which builds every row anew,
// runs once that row's event is over (the button still handles its click).
void ZelDownLoadViewController::reloadFromRow() {
    platform::mainQueue().async(ui::weakly(this, [](ZelDownLoadViewController& s) {
        // The screen's view may not be loaded when the queued work runs, and tableView is created
        // in loadView.
        if (s.isViewLoaded()) s.tableView->reloadData();
    }));
}

void ZelDownLoadViewController::tableViewReloadData() {
    platform::mainQueue().async(ui::weakly(this, [](ZelDownLoadViewController& s) {
        if (!s.isViewLoaded()) return;
        // Reading and reloading happen in the same queued step, so the table has no chance to ask
        // for rows between them. An open list follows its task to the new place.
        s.readTasks();
        s.tableView->reloadData();
    }));
}

} // namespace brivano
