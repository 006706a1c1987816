// The new-task panel: its views, showing a task, sizes and free space, the save folder,
// and the hand-over.
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskPanel.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDialogParts.hpp"


#include "ui/Application.hpp"

#include "base/StandardFolders.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sys/statvfs.h>

namespace brivano {

namespace ui = platform::ui;

namespace {

// Shows one new download, lets the user choose a save folder and, for tasks with several files,
// which files to fetch, then passes the entity to the callbacks in handOver_. The views are built
// on first request and placed relative to one another, so asking for one may build its neighbours.
// setTaskEntity() fills them. A change in the file table or a newly chosen folder runs
// downloadStateChange(), which only recolours the button and shows or hides the warning.
// downloadButtonClicked() therefore tests everything again before it commits, and handedOver_ lets
// that happen once.
constexpr const char* kVideoTypes[] = {"flv", "mpg", "mp4", "mov", "avi", "mkv", "wmv",
                                       "rmvb", "m2ts", "m4v", "mpeg", "rm", "vob"};

// The cast matters because std::tolower is undefined for negative values, which a plain char
// holding a non-ASCII byte can have.
std::string loweredTaskType(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The sum, clamped to the signed 64-bit range (sizes are never negative).
std::int64_t addClamped(std::int64_t a, std::int64_t b) {
    // The limit is tested by subtraction, so the addition below cannot overflow. With b = 10 and a
    // five below the maximum, a is greater than maximum - 10 and the result is the maximum.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

ui::Color greyButton() { return rgbColor(204, 204, 204); }
ui::Color blueButton() { return rgbColor(0, 153, 255); }

} // namespace

// Range checks come before the cast because converting an out-of-range double to an integer is
// undefined. NaN, both infinities, zero and negative sizes give 0, so positive infinity is not
// clamped to the maximum; 1536.9 gives 1536.
std::int64_t ZelCreateTaskPanel::fileBytes(double size) {
    if (!std::isfinite(size) || size <= 0) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so the test
    // must be >= and not >.
    if (size >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(size); // truncated toward zero
}

// Each size is truncated before it is added, so two files of 1.9 bytes total 2, not 3. Null
// entries are skipped.
std::int64_t ZelCreateTaskPanel::needDownloadFileSize(const FileList& files) {
    std::int64_t total = 0;
    for (const auto& f : files)
        if (f) total = addClamped(total, fileBytes(f->file_size()));
    return total;
}

// Walks up from the folder until a path exists, since the save folder may not have been made yet
// and statvfs needs an existing path. If only /a exists, /a/b/c is measured at /a.
std::int64_t ZelCreateTaskPanel::freeSpaceOfFolder(const std::string& folder) {
    std::error_code ec;
    // An empty folder stands for the root. A relative one is made absolute so that the climb has
    // real parents to follow; the error_code overloads keep a file system error from throwing.
    std::filesystem::path p = folder.empty() ? std::filesystem::path("/") : std::filesystem::absolute(folder, ec);
    while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    struct statvfs st {};
    // A failed query counts as no free space, so a choice with a total above 0 then shows as too
    // large.
    if (::statvfs(p.c_str(), &st) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The product is
    // taken in long double because an integer product could overflow.
    const long double bytes = (long double)st.f_bavail * (long double)st.f_frsize;
    // The cut-off lies a little below the signed 64-bit maximum of about 9.223e18, so the cast
    // stays in range.
    return bytes >= 9.2e18L ? std::numeric_limits<std::int64_t>::max() : std::int64_t(bytes);
}

// The order counts here. The two path lists are filled first because popUpbutton() reads entry 0
// of both, and the root view is installed before isTall() is asked, since that looks at the
// content view. The lists run in parallel: entry i of pathTemplist is the menu title for entry i
// of pathlist.
ZelCreateTaskPanel::ZelCreateTaskPanel(ui::Rect contentRect, unsigned styleMask, ZelTaskHandOver handOver,
                                       corbelle::KXReport* report)
    : Window(contentRect, styleMask), handOver_(std::move(handOver)), report_(report) {
    pathlist = {platform::StandardFolders::downloads()};
    pathTemplist = {"下载 "};
    rootView_ = installWhiteRootView(*this, contentRect, {0, 0, contentRect.width, contentRect.height});
    rootView_->addSubview(imgView());
    rootView_->addSubview(nameLabel());
    rootView_->addSubview(sizeLabel());
    rootView_->addSubview(popUpbutton());
    rootView_->addSubview(openFolder());
    rootView_->addSubview(diskWarnLabel());
    if (isTall()) rootView_->addSubview(folderList());
    rootView_->addSubview(downloadButton());
    // Replaces the grey that downloadButton() sets when it builds the button; with the table
    // present, the button stays grey until a choice is evaluated.
    if (!isTall()) downloadButton()->setBackgroundColor(blueButton());
}

ZelCreateTaskPanel::~ZelCreateTaskPanel() {
    // A folder table that was never shown is not in the view tree.
    if (folderList_ && !folderList_->superview()) delete folderList_;
}

ui::Rect ZelCreateTaskPanel::panelFrame() const { return Window::frameRectForContentRect(frame(), styleMask()); }

// Without a content view the answer is false, and a height of exactly 200 still counts as short.
bool ZelCreateTaskPanel::isTall() const { return contentView() && contentView()->frame().height > 200; }

ui::ImageView* ZelCreateTaskPanel::imgView() {
    if (!imgView_) {
        // Vertical positions count up from the bottom edge, and the rows below hang from this
        // icon. For a panel frame 400 high the icon starts at 342, the menu at 302, and the table
        // runs from 82 to 292, above the button that ends at 62.
        imgView_ = new ui::ImageView({18, panelFrame().height - 58, kIconSize, kIconSize});
        imgView_->setObjectName(QStringLiteral("imgView"));
        imgView_->setImage(ui::Image::named("ic_task_movie"));
    }
    return imgView_;
}

namespace {
void plainLabel(ZelLabel* label, double fontSize, ui::Color color) {
    label->setFont(ui::Font::system(fontSize));
    label->setAlignment(ui::TextAlignment::Left);
    label->setTextColor(color);
    label->setBackgroundColor(ui::Color::clear());
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setBordered(false);
}
} // namespace

ZelLabel* ZelCreateTaskPanel::nameLabel() {
    if (!nameLabel_) {
        const double W = panelFrame().width;
        const ui::Rect icon = imgView()->frame();
        const double x = icon.maxX() + 10;
        // The icon ends at 40, so the name starts at 50 and stops 85 short of the right edge.
        // sizeLabel() starts 20 further on, which leaves it a width of 65 whatever the panel's
        // width.
        nameLabel_ = new ZelLabel({x, icon.minY(), W - x - 85, 18});
        nameLabel_->setObjectName(QStringLiteral("nameLabel"));
        plainLabel(nameLabel_, 13, rgbColor51());
    }
    return nameLabel_;
}

ZelLabel* ZelCreateTaskPanel::sizeLabel() {
    if (!sizeLabel_) {
        const double W = panelFrame().width;
        const ui::Rect name = nameLabel()->frame();
        const double x = name.maxX() + 20;
        sizeLabel_ = new ZelLabel({x, name.minY(), W - x, 18});
        sizeLabel_->setObjectName(QStringLiteral("sizeLabel"));
        plainLabel(sizeLabel_, 13, rgbColor153());
    }
    return sizeLabel_;
}

// Row 0 mirrors entry 0 of both path lists, its tooltip giving the full path. Both lists must hold
// an entry by now, as at() throws on an empty one.
ui::PopUpButton* ZelCreateTaskPanel::popUpbutton() {
    if (!popUpbutton_) {
        popUpbutton_ = new ui::PopUpButton({17, imgView()->frame().minY() - 40, 381, 30});
        popUpbutton_->setObjectName(QStringLiteral("popUpbutton"));
        popUpbutton_->setBezelStyle(ui::BezelStyle::Rounded);
        popUpbutton_->setImagePosition(ui::ImagePosition::ImageLeft);
        popUpbutton_->addItemWithTitle(pathTemplist.at(0));
        popUpbutton_->setItemImage(0, ui::Image::named("ic_task_downloadFolder"));
        popUpbutton_->setItemToolTip(0, pathlist.at(0));
        popUpbutton_->selectItemAtIndex(0);
        popUpbutton_->setAction([this](ui::View*) { popUpbuttonChange(); });
    }
    return popUpbutton_;
}

ZelButton* ZelCreateTaskPanel::openFolder() {
    if (!openFolder_) {
        const ui::Rect menu = popUpbutton()->frame();
        openFolder_ = new ZelButton({menu.maxX() + 10, menu.minY() + 9, 16, 14});
        openFolder_->setObjectName(QStringLiteral("openFolder"));
        const ui::Image image = ui::Image::named("ic_task_save");
        openFolder_->setImage(image);
        openFolder_->setDefaultImage(image);
        openFolder_->setSelectedImage(image);
        openFolder_->setWantsLayer(true);
        openFolder_->setBackgroundColor(ui::Color::white());
        openFolder_->setAction([this](ui::View*) { openFolderForChoose(); });
    }
    return openFolder_;
}

// Built hidden; downloadStateChange() alone decides when it shows. It is placed from the name
// label and the menu, so both are built first if needed.
ZelLabel* ZelCreateTaskPanel::diskWarnLabel() {
    if (!diskWarnLabel_) {
        diskWarnLabel_ = new ZelLabel({nameLabel()->frame().maxX() - 50, popUpbutton()->frame().minY() - 10, 100, 15});
        diskWarnLabel_->setObjectName(QStringLiteral("diskWarnLabel"));
        plainLabel(diskWarnLabel_, 11, rgbColor(250, 91, 86));
        diskWarnLabel_->setStringValue("磁盘空间不足");
        diskWarnLabel_->setHidden(true);
    }
    return diskWarnLabel_;
}

// May be called in the short layout too, where the table still keeps the file selection but is not
// added to the root view; the destructor frees it in that case.
ZelFolderTableView* ZelCreateTaskPanel::folderList() {
    if (!folderList_) {
        const double W = panelFrame().width;
        folderList_ = new ZelFolderTableView({18, popUpbutton()->frame().minY() - 220, W - 36, 210});
        folderList_->setObjectName(QStringLiteral("folderList"));
        folderList_->setWantsLayer(true);
        folderList_->setBorder(1, borderColor());
        folderList_->selectFileAction = [this] { downloadStateChange(); };
        // Covers a list that was set before the table existed.
        folderList_->setExistFilelist(existFilelist_);
    }
    return folderList_;
}

// Grey does not disable the button, so a click still reaches downloadButtonClicked() and must be
// judged there.
ZelBlueButton* ZelCreateTaskPanel::downloadButton() {
    if (!downloadButton_) {
        const double W = panelFrame().width;
        downloadButton_ = new ZelBlueButton({18, 24, W - 36, 38});
        downloadButton_->setObjectName(QStringLiteral("downloadButton"));
        downloadButton_->setBackgroundColor(greyButton());
        downloadButton_->setButtonTitle("立即下载", ui::Color::white(), ui::Font::system(17));
        downloadButton_->setAction([this](ui::View*) { downloadButtonClicked(); });
    }
    return downloadButton_;
}

// An absent list means there are no earlier files. The member is set before folderList() is
// called, because that call may build the table from it.
void ZelCreateTaskPanel::setExistFilelist(std::optional<FileList> list) {
    existFilelist_ = std::move(list);
    folderList()->setExistFilelist(existFilelist_);
}

// A null entity is stored, but the views keep what they showed before.
void ZelCreateTaskPanel::setTaskEntity(std::shared_ptr<ZelTaskEntity> entity) {
    taskEntity_ = std::move(entity);
    if (!taskEntity_) return;
    // Must come before the name is shown: taskTotalSize() also fills in a missing name while it
    // adds up the files.
    if (taskEntity_->size() == 0) taskEntity_->setSize(taskTotalSize());
    nameLabel()->setStringValue(taskEntity_->name().value_or(""));
    // Gives the entity a folder before the table receives it and before freeSpace() asks for one.
    if (taskEntity_->save_Path().value_or("").empty()) taskEntity_->setSave_Path(pathlist.at(0));
    sizeLabel()->setStringValue(ZelHelper::downloadSizeFormat(double(taskEntity_->size())));
    folderList()->setTaskEntity(taskEntity_);
}

// Besides adding up the sizes, this names a task that has no name after the first file whose
// ending is in kVideoTypes. For notes.txt, film.mkv and extra.mp4 the name becomes film.mkv;
// extra.mp4 no longer applies, because the name is then set.
std::int64_t ZelCreateTaskPanel::taskTotalSize() {
    if (!taskEntity_ || !taskEntity_->hasSeed_list()) return 0;
    std::int64_t total = 0;
    for (const auto& f : taskEntity_->seed_list()) {
        if (!f) continue;
        total = addClamped(total, fileBytes(f->file_size()));
        // Placed after the addition, so files that play no part in the naming still count towards
        // the total.
        if (!taskEntity_->name().value_or("").empty() || !f->file_name()) continue;
        const std::string name = *f->file_name();
        const auto dot = name.rfind('.');
        // A name without a dot is compared as a whole.
        const std::string type = dot == std::string::npos ? name : name.substr(dot + 1);
        if (std::find(std::begin(kVideoTypes), std::end(kVideoTypes), type) != std::end(kVideoTypes))
            taskEntity_->setName(name);
    }
    return total;
}

// The callback takes precedence; without one the file system is asked directly. An entity with no
// save path falls back to the first folder in the list.
std::int64_t ZelCreateTaskPanel::freeSpace() const {
    const std::string folder = taskEntity_ ? taskEntity_->save_Path().value_or(pathlist.at(0)) : pathlist.at(0);
    return handOver_.freeSpace ? handOver_.freeSpace(folder) : freeSpaceOfFolder(folder);
}

// The type is compared in lower case, so BT and bt are alike. A missing type, or no entity, counts
// as not torrent-like.
bool ZelCreateTaskPanel::isTorrentLike() const {
    if (!taskEntity_) return false;
    const std::string type = loweredTaskType(taskEntity_->type().value_or(""));
    return type == "bt" || type == "magnet" || type == "local_bt";
}

// Needs the current selection and the current folder, so it has to run after either changes. A
// total equal to the free space still fits: 500 of 500 gives blue and no warning.
void ZelCreateTaskPanel::downloadStateChange() {
    const FileList& chosen = folderList()->selecedFileArray;
    const std::int64_t total = needDownloadFileSize(chosen);
    const std::int64_t free = freeSpace();
    diskWarnLabel()->setHidden(!(total > free));
    // Only the counts are compared. With three earlier files, choosing three leaves the button
    // grey and choosing four can turn it blue; without an earlier list this never applies.
    const bool asMany = existFilelist_ && chosen.size() == existFilelist_->size();
    downloadButton()->setBackgroundColor(!chosen.empty() && total <= free && !asMany ? blueButton() : greyButton());
}

// A rebuilt task keeps its folder. The index is checked against both lists because it can be
// negative when nothing is selected and the public lists may differ in length.
void ZelCreateTaskPanel::popUpbuttonChange() {
    const int i = popUpbutton()->indexOfSelectedItem();
    if (!taskEntity_ || taskEntity_->reBuildTask() || i < 0 || std::size_t(i) >= pathlist.size() ||
        std::size_t(i) >= pathTemplist.size())
        return;
    const std::string path = pathlist[std::size_t(i)];
    const std::string title = pathTemplist[std::size_t(i)];
    // The entity, entry 0 of both lists and menu row 0 are updated together, since entry 0 is the
    // default folder used elsewhere in the panel.
    taskEntity_->setSave_Path(path);
    pathlist[0] = path;
    popUpbutton()->setItemTitle(0, title);
    popUpbutton()->selectItemAtIndex(0);
    pathTemplist[0] = title;
}

// The chooser is kept in a member because the sheet outlives this call and its callback reads the
// chosen paths from it. Opening it again replaces the previous one.
void ZelCreateTaskPanel::openFolderForChoose() {
    chooser_ = std::make_unique<ui::OpenPanel>();
    chooser_->setAllowsMultipleSelection(false);
    chooser_->setCanChooseDirectories(true);
    chooser_->setCanCreateDirectories(true);
    chooser_->setCanChooseFiles(false);
    chooser_->beginSheetModalForWindow(this, [this](long response) { folderChosen(response, chooser_->urls()); });
}

// A cancelled sheet or an empty answer changes nothing. A folder may be chosen before there is an
// entity; it then becomes the default that setTaskEntity() applies.
void ZelCreateTaskPanel::folderChosen(long response, const std::vector<std::string>& urls) {
    if (response != ui::ModalResponseOK || urls.empty()) return;
    const std::string path = urls.front();
    if (taskEntity_) taskEntity_->setSave_Path(path);
    pathlist[0] = path;
    const auto slash = path.rfind('/');
    // The menu shows only the last path component: /Volumes/Data/Movies becomes Movies.
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    popUpbutton()->setItemTitle(0, last);
    pathTemplist[0] = last;
    printLog(path);
    // The new folder may lie on another disk, so the free space is compared again.
    downloadStateChange();
}

// Changes only the visible title and the folder button; the path lists and the entity's save path
// stay as they are.
void ZelCreateTaskPanel::unEnableFileBtn(const std::string& title) {
    popUpbutton()->setItemTitle(0, title);
    openFolder()->setEnabled(false);
}

void ZelCreateTaskPanel::downloadButtonClicked() {
    // This copy keeps the entity alive through the callbacks and the closing below, even if the
    // member is replaced meanwhile.
    const auto E = taskEntity_;
    if (!E || handedOver_) return;
    const bool torrent = isTorrentLike();
    // The selection, space and count checks apply to torrent-like tasks only; other types go
    // straight to the hand-over.
    if (torrent) {
        const FileList chosen = folderList()->selecedFileArray;
        const FileList seeds = E->seed_list();
        // A torrent with a single file needs no selection, as there is nothing to choose between.
        if (chosen.empty() && seeds.size() != 1) return;
        const std::int64_t total = needDownloadFileSize(chosen);
        if (total > freeSpace()) return;
        if (existFilelist_ && chosen.size() == existFilelist_->size()) return;
        // A single-file torrent takes its whole file list and keeps its size. Otherwise the size
        // becomes that of the choice: files of 700 and 300 bytes picked out of five give 1000.
        if (seeds.size() == 1) {
            E->setFile_list(seeds);
        } else {
            E->setFile_list(chosen);
            E->setSize(total);
        }
    }
    // Only now, with every check passed, the task's own folder inside the chosen one.
    if (!E->reBuildTask()) E->createFileFolder();
    using corbelle::KXReportCommon;
    KXReportCommon::CreateTask result = KXReportCommon::CreateTask::SUCCESS;
    // An empty earlier list is treated like none, so the task is added as new.
    if (existFilelist_ && !existFilelist_->empty()) {
        result = KXReportCommon::CreateTask::EXIST;
        if (handOver_.downloadTask) handOver_.downloadTask(E);
    } else if (handOver_.addTask) {
        handOver_.addTask(E);
    }
    sendCreateReport(result);
    if (handOver_.addBookmark) handOver_.addBookmark(E->save_Path().value_or(""));
    // Set before close(), so that windowShouldClose() cannot add a cancel report to the one just
    // sent.
    handedOver_ = true;
    // Asked while the panel is still open; stopModal() below acts on the application's current
    // modal run, which may belong to another window.
    const bool modal = ui::Application::modalWindow() == this;
    close();
    if (modal) ui::Application::stopModal();
    const std::size_t files = E->hasFile_list() ? E->file_list().size() : 0;
    // The completion is left out for a torrent with no file list and no earlier files, or with as
    // many files as before. The latter can occur with one file, one earlier file and nothing
    // chosen: 0 differs from 1 above, but the list set since holds 1.
    const bool skip = torrent && ((!existFilelist_ && !E->hasFile_list()) ||
                                  (existFilelist_ && E->hasFile_list() && existFilelist_->size() == files));
    if (downloadCompleteHandler && !skip) downloadCompleteHandler();
}

void ZelCreateTaskPanel::sendCreateReport(corbelle::KXReportCommon::CreateTask result) {
    sendCreateTaskReport(report_, taskEntity_.get(), result, siteName, mname);
}

// Closing is always allowed. A close without a hand-over is reported as cancelled, while after one
// the creation report has already gone out.
bool ZelCreateTaskPanel::windowShouldClose() {
    if (!handedOver_) sendCreateReport(corbelle::KXReportCommon::CreateTask::CANCEL);
    return true;
}

} // namespace brivano
