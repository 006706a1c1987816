// The file-choice table: layout, rows, choices and select-all.
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTableView.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "ui/TableHeaderView.hpp"

#include <algorithm>
#include <iostream>
#include <vector>

namespace brivano {

namespace ui = platform::ui;

namespace {
// Shows a task's files as rows with check boxes and keeps the list of those chosen. The entity's
// files are copied into seeds_, and both the row count and the row contents come from that copy,
// so a row number means the same file until the copy is next read. A tick travels from the cell by
// row number to addSelectedFile, which edits selecedFileArray; the marks are then drawn from that
// array, not from what the cells remember. Subviews are made by their getters on first use, so
// those may be called in any order.
const char* const kNameColumn = "folder1";
const char* const kTypeColumn = "folder2";
const char* const kSizeColumn = "folder3";
constexpr double kListBottom = 25; // the select-all row under the list

// The debug line of the chosen files' names: built only when standard output takes it
// (a list of 50,000 names costs more than the choice itself).
void printChosen(const FileList& files, CallSite where = CallSite::current());

// Keeps one entry per file, in order; a null file gives an empty entry rather than being skipped.
std::vector<std::optional<std::string>> namesOf(const FileList& files) {
    std::vector<std::optional<std::string>> names;
    names.reserve(files.size());
    for (const auto& f : files) names.push_back(f ? f->file_name() : std::nullopt);
    return names;
}

void printChosen(const FileList& files, CallSite where) {
    if (std::cout.good()) printLog(namesOf(files), where);
}
} // namespace

ZelFolderTableView::ZelFolderTableView(ui::Rect frame) : View(frame) {
    ui::TableView* table = tableView();
    // The column names do double duty: viewForTableColumn compares them to decide what to draw,
    // and also uses them as the identifiers under which cells are reused.
    table->addTableColumn(kNameColumn, 268);
    table->setColumnTitle(kNameColumn, "文件名称");
    table->addTableColumn(kTypeColumn, 75);
    table->setColumnTitle(kTypeColumn, "    类型  ");
    table->addTableColumn(kSizeColumn, 75);
    table->setColumnTitle(kSizeColumn, "    大小  ");
    addSubview(scrollView());
    using A = ui::LayoutAttribute;
    ui::ScrollView* scroll = scrollView();
    // The bottom constant of -25 keeps the strip free in which the select-all box and its label
    // sit, whatever height the view takes.
    addConstraints({ui::Constraint::equal(scroll, A::Top, this, A::Top),
                    ui::Constraint::equal(scroll, A::Leading, this, A::Leading),
                    ui::Constraint::equal(scroll, A::Trailing, this, A::Trailing),
                    ui::Constraint::equal(scroll, A::Bottom, this, A::Bottom, -kListBottom)});
    addSubview(selectedButton());
    addSubview(titleLabel());
    scroll->setHasVerticalScroller(true);
    table->setHeaderView(new ui::TableHeaderView());
    table->reloadData();
}

ui::TableView* ZelFolderTableView::tableView() {
    if (!tableView_) {
        const ui::Rect b = bounds();
        tableView_ = new ui::TableView({0, 0, b.width, b.height - kListBottom});
        tableView_->setObjectName(QStringLiteral("tableView"));
        tableView_->setGridStyleMask(0);
        tableView_->setSelectionHighlightStyle(ui::TableView::Highlight::None);
        tableView_->setAutoresizesSubviews(true);
        tableView_->setRowHeight(kRowHeight);
        // These closures hold a bare this, so the table must not be used after this view is gone.
        tableView_->setDataSource({[this](ui::TableView&) { return numberOfRowsInTableView(); },
                                   [this](ui::TableView& t, const std::string& column, long row) {
                                       return viewForTableColumn(t, column, row);
                                   }});
        tableView_->setDelegate({[this](ui::TableView&, long row) { return heightOfRow(row); }, {}, {}});
        tableView_->registerForDraggedTypes({ZelTableViewDragDataType});
    }
    return tableView_;
}

ui::ScrollView* ZelFolderTableView::scrollView() {
    if (!scrollView_) {
        const ui::Rect b = bounds();
        scrollView_ = new ui::ScrollView({0, kListBottom, b.width, b.height - kListBottom});
        scrollView_->setObjectName(QStringLiteral("scrollView"));
        scrollView_->setBorderType(0);
        scrollView_->setAutohidesScrollers(true);
        scrollView_->setHasHorizontalScroller(false);
        scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        scrollView_->setDocumentView(tableView());
    }
    return scrollView_;
}

ui::Button* ZelFolderTableView::selectedButton() {
    if (!selectedButton_) {
        selectedButton_ = new ui::Button({9, 8, 14, 16});
        selectedButton_->setObjectName(QStringLiteral("selectedButton"));
        selectedButton_->setButtonType(ui::ButtonType::PushOnPushOff);
        selectedButton_->setBordered(false);
        selectedButton_->setImage(ui::Image::named("ic_task_unselected"));
        selectedButton_->setAction([this](ui::View*) { selectedAllButtonClicked(); });
    }
    return selectedButton_;
}

ZelBaseTextField* ZelFolderTableView::titleLabel() {
    if (!titleLabel_) {
        // Placed from the box's frame: 9 + 14 + 4 puts the label at x = 27, so moving the box
        // moves the label with it.
        titleLabel_ = makeFileChoiceLabel({selectedButton()->frame().maxX() + 4, 10, 32, 14});
        titleLabel_->setObjectName(QStringLiteral("titleLabel"));
        titleLabel_->setStringValue("全选");
    }
    return titleLabel_;
}

void ZelFolderTableView::setTaskEntity(std::shared_ptr<ZelTaskEntity> entity) {
    taskEntity_ = std::move(entity);
    // The new list has to be read first, since the pruning below compares against it.
    readSeedList();
    // Files of earlier entities can no longer be configured: forget them.
    const FileList& files = seedList();
    // A file object that the new entity shares with the old one stays recorded, so it is not
    // chosen automatically a second time. Each recorded file costs one linear search of the list.
    for (auto it = configured_.begin(); it != configured_.end();)
        it = std::find(files.begin(), files.end(), *it) == files.end() ? configured_.erase(it) : std::next(it);
    tableView()->reloadData();
    // Comes after the reload so that the table already knows the row it scrolls to; 7 files scroll
    // to row 6.
    if (long(files.size()) >= kScrollToEndFrom) tableView()->scrollRowToVisible(long(files.size()) - 1);
}

void ZelFolderTableView::readSeedList() { seeds_ = taskEntity_ ? taskEntity_->seed_list() : FileList(); }

bool ZelFolderTableView::isChosen(const std::shared_ptr<ZelTaskFileResp>& file) const {
    return std::find(selecedFileArray.begin(), selecedFileArray.end(), file) != selecedFileArray.end();
}

bool ZelFolderTableView::isInExistFile(const std::string& fileName) const {
    // With no earlier list set, no file counts as existing.
    if (!existFilelist_) return false;
    return std::any_of(existFilelist_->begin(), existFilelist_->end(), [&](const auto& entry) {
        // Null entries are passed over, and an entry without a name equals no string, not even an
        // empty one.
        return entry && entry->file_name() == fileName;
    });
}

ZelFolderTableView::RowContent ZelFolderTableView::rowContent(const ZelTaskFileResp& file) const {
    RowContent c;
    const std::string fileName = file.file_name().value_or("");
    // Only the last dot splits: "a.b.mkv" gives name "a.b" and type "mkv", while "README" gives an
    // empty name and type "README".
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos) {
        c.type = fileName;
    } else {
        c.name = fileName.substr(0, dot);
        c.type = fileName.substr(dot + 1);
    }
    c.sizeText = ZelHelper::downloadSizeFormat(file.file_size());
    // The name is tested for presence first because a missing one became "" above and could
    // otherwise match an entry whose name is empty.
    c.exists = file.file_name() && isInExistFile(fileName);
    const auto& types = ZelFolderTaskCellView::videoTypes();
    c.video = std::find(types.begin(), types.end(), c.type) != types.end();
    return c;
}

long ZelFolderTableView::numberOfRowsInTableView() {
    // Refreshing the copy together with the count keeps the rows that follow within the same list.
    readSeedList();
    return long(seeds_.size());
}

ui::View* ZelFolderTableView::viewForTableColumn(ui::TableView& table, const std::string& column, long row) {
    // A reused cell still carries the state of the row it showed before, so whatever this column
    // shows or reports has to be set again below.
    auto* cell = dynamic_cast<ZelFolderTaskCellView*>(table.makeView(column));
    if (!cell) {
        const double width = column == kNameColumn ? 268 : (column == kTypeColumn || column == kSizeColumn) ? 75 : 0;
        cell = new ZelFolderTaskCellView({0, 0, width, 15});
        cell->setIdentifier(column);
    }
    if (!taskEntity_) return cell;

    const FileList& files = seedList();
    std::shared_ptr<ZelTaskFileResp> file;
    // The sign is checked before the cast, as a negative row would turn into a huge index.
    if (row >= 0 && std::size_t(row) < files.size()) file = files[std::size_t(row)];
    const bool usable = file && file->file_name();
    const RowContent content = usable ? rowContent(*file) : RowContent{};

    // The index and the action must be in place before setIsExist, which reports an existing file
    // at once; otherwise the report would carry the previous row's number or go to its old action.
    cell->index = row;
    // A row without a file (or a file without a name) reports nothing.
    if (usable)
        cell->selectedAction = [this](long index, bool on) { addSelectedFile(index, on); };
    else
        cell->selectedAction = nullptr;

    if (column == kNameColumn) {
        cell->setToolTip(content.name);
        cell->titleLabel()->setAlignment(ui::TextAlignment::Left);
        cell->setNewFrame(true);
        cell->setIsExist(content.exists); // an existing row reports its file as chosen
        // Must precede the automatic choice below, because this call works out isPlayEnbale from
        // the type.
        cell->setTitleLabelTitle("        " + content.name, content.type);
        cell->selectAll = isSelectedAll;
        if (usable && !content.exists) {
            const bool firstTime = configured_.insert(file).second;
            // insert tells whether the file is new to the set. The first time "a.mkv" is
            // configured in state None, the action adds it to selecedFileArray, and the next line
            // then finds it there and ticks the box. If the user unticks it, a later pass gets
            // false from insert and leaves it alone.
            if (firstTime && isSelectedAll == ZelSelectAll::None && cell->isPlayEnbale) cell->selectedAction(row, true);
            cell->setSelected(isChosen(file));
        } else if (usable) {
            // Recorded as well, so the file is not chosen automatically should it later stop
            // counting as existing.
            configured_.insert(file);
        }
    } else if (column == kTypeColumn) {
        cell->titleLabel()->setAlignment(ui::TextAlignment::Center);
        cell->setNewFrame(false);
        cell->titleLabel()->setStringValue(content.type);
    } else {
        cell->titleLabel()->setAlignment(ui::TextAlignment::Left);
        cell->titleLabel()->setStringValue(content.sizeText);
        cell->setNewFrame(false);
    }
    return cell;
}

void ZelFolderTableView::addSelectedFile(long index, bool isSelected) {
    const FileList& files = seedList();
    // The row number may be older than the current list, so it is checked again here.
    if (index < 0 || std::size_t(index) >= files.size()) return;
    const auto file = files[std::size_t(index)];
    const auto at = std::find(selecedFileArray.begin(), selecedFileArray.end(), file);
    if (!isSelected) {
        if (at != selecedFileArray.end()) selecedFileArray.erase(at);
    } else if (at == selecedFileArray.end()) {
        selecedFileArray.push_back(file);
    }
    // This can run while the table is still configuring rows, so a handler that reloads the table
    // would re-enter that work.
    if (selectFileAction) selectFileAction();
    printChosen(selecedFileArray);
}

void ZelFolderTableView::selectedAllButtonClicked() {
    // Read anew, so that files added to the entity since the last reload are included.
    readSeedList();
    const FileList& files = seedList();
    if (files.empty()) return;
    // None and NoAll both lead to All, and All leads to NoAll. The state does not go back to None
    // here, so one click ends the automatic choice of videos.
    if (isSelectedAll != ZelSelectAll::All) {
        isSelectedAll = ZelSelectAll::All;
        selectedButton()->setImage(ui::Image::named("ic_task_selected"));
        selecedFileArray = files;
    } else {
        isSelectedAll = ZelSelectAll::NoAll;
        selectedButton()->setImage(ui::Image::named("ic_task_unselected"));
        selecedFileArray.clear();
    }
    // The array has to be final before this, since the marks are drawn from it. Existing files
    // configured by the reload add themselves back even after a clear.
    tableView()->reloadData();
    if (selectFileAction) selectFileAction();
    printChosen(selecedFileArray);
}

} // namespace brivano
