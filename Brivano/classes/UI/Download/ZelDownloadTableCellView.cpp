// The download row's construction, refresh, delete mode and hover.
#include "Brivano/classes/UI/Download/ZelDownloadTableCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadPlayItem.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "ui/Application.hpp"
#include "ui/Weakly.hpp"
#include "ui/Window.hpp"


#include <algorithm>
#include <cctype>

namespace brivano {

namespace ui = platform::ui;
using ui::Constraint;
using A = ui::LayoutAttribute;

namespace {
ui::Color grey02() { return rgbColor(51, 51, 51); }
ui::Color grey06() { return rgbColor(153, 153, 153); }
ui::Color accentBlue() { return rgbColor(2, 146, 243); }

// Lower-cases byte by byte, so "MP4" gives "mp4". The lambda takes an unsigned char because
// std::tolower is undefined for negative values, which the bytes of a UTF-8 name outside ASCII
// would be as plain char.
std::string loweredExtension(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The text after the last ".", or none without a ".".
std::optional<std::string> extensionOf(const std::string& name) {
    // Takes the last dot, so "a.b.mkv" gives "mkv". A name ending in a dot gives an empty text
    // rather than none, which then matches no video type.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return name.substr(dot + 1);
}

// Three values of taskState() mark the BitTorrent kinds. This is the kind of task, a different
// thing from downloadState(), which says how far it has come. The play button, the start rule and
// videoPlay each branch on it.
bool isBitTorrentKind(std::int32_t taskState) {
    return taskState == TaskStateBt || taskState == TaskStateMagnet || taskState == TaskStateLocalBt;
}

// The platform's item order: each item 9 points after the previous one's right edge.
void placeAfter(ui::View* item, const ui::View* previous) {
    // Only x changes; y stays as the item was made. The previous item's frame must already be
    // final, so a strip is placed from left to right.
    item->setFrameOrigin({previous->frame().maxX() + 9, item->frame().y});
}
} // namespace

// The load calls run in an order that adds a view before others are anchored to it: the name label
// ends at the play button, the size label hangs on the name, the file count on the size, the
// delete strip on operationView_, and the state button and failure label on downloadInfBtn_. Keep
// that order when adding a view. `services` must not be null, because the methods dereference it
// without a check; its members may be empty.
ZelDownloadTableCellView::ZelDownloadTableCellView(ui::Rect frame, ZelDownloadServicesRef services)
    : View(frame),
      services_(std::move(services)),
      nameLabel_(new ZelLabel({26, 36, 300, 16})),
      sizeLabel_(new ZelLabel({14, 10, 100, 14})),
      fileCountLabel_(new ZelLabel({50, 50, 100, 10})),
      reportBtn_(new ZelMouseChangeBtn({0, 0, 28, 16})),
      addBtn_(new ZelMouseChangeBtn({0, 0, 28, 16})),
      removeBtn_(new ZelMouseChangeBtn({0, 0, 28, 16})),
      downloadInfBtn_(new ZelDownLoadInformBtn({749, 28, 161, 14})),
      playBtn_(new ZelPointButton({440, 36, 19, 19})),
      downloadOperationBtn_(new ZelPointButton({938, 36, 21, 21})),
      addDwonLoadTFileBtn_(new ZelPointButton({484, 36, 19, 19})),
      failLabel_(new ZelLabel({749, 28, 54, 18})),
      typeArray_{"flv", "mpg", "mp4", "mov", "avi", "mkv", "wmv", "rmvb", "m2ts", "m4v", "mpeg", "rm", "vob"},
      openFilePathBtn_(new ZelOpenfileBtn({0, 0, 80, 16})),
      operationView_(new ui::View({205, 13, 400, 16})),
      deleteOperationView_(new ui::View({205, 13, 400, 16})) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    loadPlayBtn();
    loadAddDownloadTaskBtn();
    loadNameLabel();
    loadSizeLabel();
    loadFileCountBtn();
    loadOperationView();
    loadDeleteOperationView();
    loaddownLoadInfBtn();
    loadDownloadOperationBtn();
    loadFailLabel();
    loadGrayLine();
    loadDeleteBtn();
    loadMenu();
    setWantsLayer(true);
    setBackgroundColor(ui::Color::clear());
}

// The local copy keeps the panel alive through close(), since windowWillClose resets reportPanel_
// while the panel is still closing.
ZelDownloadTableCellView::~ZelDownloadTableCellView() {
    // An open report panel would call back into this row: it closes with the row,
    // which ends its modal run.
    if (auto panel = reportPanel_) panel->close();
}

// Puts the constraints on the row itself, even those that concern only `v`, so a later
// removeConstraints on the row can find them. Translation is switched off first; otherwise the
// view's starting frame would count as constraints too and conflict with these. Callers add `v` to
// its parent before they pin it.
void ZelDownloadTableCellView::pin(ui::View* v, const Constraints& cs) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    addConstraints(cs);
}

// ---- construction ----

void ZelDownloadTableCellView::loadPlayBtn() {
    playBtn_->setDefaultImage(ui::Image::named("play_downloadCell"));
    playBtn_->setSelectedImage(ui::Image::named("play_downloadCell_hover"));
    playBtn_->setToolTip("播放");
    // The action holds the row by plain pointer, as do the other actions set in this class, so the
    // button must not outlive the row.
    playBtn_->addTargetAndAction([this](ui::View*) { videoPlay(); });
    addSubview(playBtn_);
    // The leading offset of 511 also bounds the name label, which ends 20 points before this
    // button. A normal row's name thus runs from 26 to 491, which is 465 points.
    pin(playBtn_, {Constraint::equal(playBtn_, A::Top, this, A::Top, 23), Constraint::fixed(playBtn_, A::Height, 19),
                   Constraint::equal(playBtn_, A::Leading, this, A::Leading, 511),
                   Constraint::fixed(playBtn_, A::Width, 19)});
}

void ZelDownloadTableCellView::loadAddDownloadTaskBtn() {
    addDwonLoadTFileBtn_->setDefaultImage(ui::Image::named("add_downloadCell"));
    addDwonLoadTFileBtn_->setSelectedImage(ui::Image::named("add_downloadCell_hover"));
    addDwonLoadTFileBtn_->setToolTip("追加");
    addDwonLoadTFileBtn_->addTargetAndAction([this](ui::View*) { addDownLoadFile(); });
    addSubview(addDwonLoadTFileBtn_);
    // The play button ends at 511 + 19 = 530, so 554 leaves a gap of 24 points between the two
    // buttons.
    pin(addDwonLoadTFileBtn_,
        {Constraint::equal(addDwonLoadTFileBtn_, A::Top, this, A::Top, 23),
         Constraint::fixed(addDwonLoadTFileBtn_, A::Height, 19),
         Constraint::equal(addDwonLoadTFileBtn_, A::Leading, this, A::Leading, 554),
         Constraint::fixed(addDwonLoadTFileBtn_, A::Width, 19)});
}

void ZelDownloadTableCellView::loadNameLabel() {
    nameLabel_->setAlignment(ui::TextAlignment::Left);
    nameLabel_->setFont(ui::Font::system(14));
    nameLabel_->setTextColor(grey02());
    nameLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    // Placeholder until the first refresh: empty.
    nameLabel_->setStringValue("");
    // Sized before pinning, because the height constraint below takes its constant from the fitted
    // frame.
    nameLabel_->sizeToFit();
    addSubview(nameLabel_);
    // Kept in a member because setDeleteBtnHidden replaces just this one constraint to make room
    // for the tick box.
    nameLabelLeadingConstraint_ = Constraint::equal(nameLabel_, A::Leading, this, A::Leading, 26);
    pin(nameLabel_, {Constraint::equal(nameLabel_, A::Top, this, A::Top, 20),
                     Constraint::fixed(nameLabel_, A::Height, nameLabel_->frame().height), nameLabelLeadingConstraint_,
                     Constraint::equal(nameLabel_, A::Trailing, playBtn_, A::Leading, -20)});
}

void ZelDownloadTableCellView::loadSizeLabel() {
    sizeLabel_->setAlignment(ui::TextAlignment::Left);
    sizeLabel_->setFont(ui::Font::system(12));
    sizeLabel_->setTextColor(grey06());
    sizeLabel_->setStringValue("");
    sizeLabel_->sizeToFit();
    addSubview(sizeLabel_);
    // No width is fixed here, so the label ends where its text ends and the file count that hangs
    // on its trailing edge follows. The leading edge is tied to the name label, so the size line
    // moves along when delete mode indents the name.
    pin(sizeLabel_, {Constraint::equal(sizeLabel_, A::Top, this, A::Top, 45),
                     Constraint::fixed(sizeLabel_, A::Height, sizeLabel_->frame().height),
                     Constraint::equal(sizeLabel_, A::Leading, nameLabel_, A::Leading)});
}

void ZelDownloadTableCellView::loadFileCountBtn() {
    fileCountLabel_->setStringValue("");
    fileCountLabel_->setAlignment(ui::TextAlignment::Left);
    fileCountLabel_->setFont(ui::Font::system(12));
    fileCountLabel_->setTextColor(grey02());
    fileCountLabel_->sizeToFit();
    addSubview(fileCountLabel_);
    const ui::Rect f = fileCountLabel_->frame();
    // Remembered as a group so that showFileCount can take out exactly these four before it adds
    // the ones for a new text.
    fileCountConstraints_ = {Constraint::fixed(fileCountLabel_, A::Width, f.width),
                             Constraint::fixed(fileCountLabel_, A::Height, f.height),
                             Constraint::equal(fileCountLabel_, A::Leading, sizeLabel_, A::Trailing),
                             Constraint::equal(fileCountLabel_, A::CenterY, sizeLabel_, A::CenterY)};
    pin(fileCountLabel_, fileCountConstraints_);
}

// Returns a dot without a parent or a final x: the caller adds it to the strip and placeStripItems
// moves it. The y of 3 is kept.
ZelLabel* ZelDownloadTableCellView::makeSeparator() {
    auto* dot = new ZelLabel({0, 3, 10, 10});
    dot->setStringValue("•");
    dot->setFont(ui::Font::system(8));
    dot->setTextColor(grey06());
    dot->sizeToFit();
    return dot;
}

// Builds the hover strip. Its items are placed by frame, not by constraints, so each must have its
// title and style before placeStripItems reads the widths at the end. The strip itself gets its
// place in the row only from loadoperationViewConstraints, at a refresh.
void ZelDownloadTableCellView::loadOperationView() {
    operationView_->setWantsLayer(true);
    operationView_->setBackgroundColor(ui::Color::clear());
    addSubview(operationView_);
    loadOpenFilePathBtn();
    operationView_->addSubview(openFilePathBtn_);
    firstSeparator_ = makeSeparator();
    operationView_->addSubview(firstSeparator_);
    loadReportButton();
    operationView_->addSubview(reportBtn_);
    operationViewSeparatorView1_ = makeSeparator();
    operationView_->addSubview(operationViewSeparatorView1_);
    loadAddButton();
    operationView_->addSubview(addBtn_);
    operationViewSeparatorView2_ = makeSeparator();
    operationView_->addSubview(operationViewSeparatorView2_);
    loadRemoveButton();
    operationView_->addSubview(removeBtn_);
    placeStripItems(true);
    // Hidden until the pointer enters the row; mouseEntered shows it.
    operationView_->setHidden(true);
}

void ZelDownloadTableCellView::loadOpenFilePathBtn() {
    openFilePathBtn_->setFont(ui::Font::system(12));
    openFilePathBtn_->setTitle("打开文件夹");
    openFilePathBtn_->setImageAndHoverImage(ui::Image::named("openFileBtn_downLoad"),
                                            ui::Image::named("openFileBtn_downLoad_hover"));
    openFilePathBtn_->setImagePosition(ui::ImagePosition::ImageLeft);
    openFilePathBtn_->setTextColor(grey06());
    openFilePathBtn_->setBordered(false);
    openFilePathBtn_->setAction([this](ui::View*) { openDocument(); });
}

namespace {
// One style for the three text buttons of the hover strip, so they stay alike. The text colour is
// the same grey as grey06(), which removeDownLoadFile puts back on the delete button after a
// click.
void styleStripTextButton(ZelMouseChangeBtn* b, const char* title) {
    b->setTitle(title);
    b->setAlignment(ui::TextAlignment::Left);
    b->setFont(ui::Font::system(12));
    b->setTextColor(rgbColor(153, 153, 153));
    b->setHighlightsBy(0);
    b->setBordered(false);
}
} // namespace

void ZelDownloadTableCellView::loadReportButton() {
    styleStripTextButton(reportBtn_, "举报");
    reportBtn_->setAction([this](ui::View*) { report(); });
}

void ZelDownloadTableCellView::loadAddButton() {
    styleStripTextButton(addBtn_, "追加");
    addBtn_->setAction([this](ui::View*) { addDownLoadFile(); });
}

void ZelDownloadTableCellView::loadRemoveButton() {
    styleStripTextButton(removeBtn_, "删除");
    removeBtn_->setAction([this](ui::View*) { removeDownLoadFile(); });
}

// With files: 打开文件夹 • 举报 • 追加 • 删除; without: 打开文件夹 • 举报 • 删除.
void ZelDownloadTableCellView::placeStripItems(bool withFiles) {
    // Example with buttons 80 and 28 wide and dots 10 wide: the folder button ends at 80, the
    // first dot stands at 89, 举报 at 108, the second dot at 145, 追加 at 164, the third dot at 201
    // and 删除 at 220. Without files the third dot moves to 145 and 删除 to 164.
    placeAfter(firstSeparator_, openFilePathBtn_);
    placeAfter(reportBtn_, firstSeparator_);
    placeAfter(operationViewSeparatorView1_, reportBtn_);
    placeAfter(addBtn_, operationViewSeparatorView1_);
    // Without files the third dot takes the place of the second one and 追加 is skipped over. This
    // looks right only while both skipped items are hidden, which freshenData sees to before it
    // calls here with false.
    placeAfter(operationViewSeparatorView2_, withFiles ? static_cast<ui::View*>(addBtn_) : reportBtn_);
    placeAfter(removeBtn_, operationViewSeparatorView2_);
}

void ZelDownloadTableCellView::loadDeleteOperationView() {
    deleteOperationView_->setWantsLayer(true);
    deleteOperationView_->setBackgroundColor(ui::Color::clear());
    addSubview(deleteOperationView_);
    deleteOperationView_->setHidden(true);
    // Width, leading edge and centre follow operationView_, so this strip lies over the hover
    // strip and moves with it whenever a refresh anchors that one anew. Because they overlap, the
    // code that shows one hides the other or checks that it is hidden.
    pin(deleteOperationView_, {Constraint::fixed(deleteOperationView_, A::Height, 26),
                               Constraint::equal(deleteOperationView_, A::Width, operationView_, A::Width),
                               Constraint::equal(deleteOperationView_, A::Leading, operationView_, A::Leading),
                               Constraint::equal(deleteOperationView_, A::CenterY, operationView_, A::CenterY)});

    deleteSelectAllBtn_ = new ui::Button({0, 6, 15, 15});
    deleteSelectAllBtn_->setButtonType(ui::ButtonType::PushOnPushOff);
    deleteSelectAllBtn_->setBordered(false);
    deleteSelectAllBtn_->setImage(ui::Image::named("select_false.png"));
    deleteSelectAllBtn_->setAction([this](ui::View* sender) {
        // The cast holds because this action is set on a ui::Button and on nothing else.
        deleteSelectAllBtnClick(static_cast<ui::Button*>(sender));
    });
    deleteOperationView_->addSubview(deleteSelectAllBtn_);

    auto* all = new ZelLabel({19, 5, 30, 17});
    all->setStringValue("全选");
    all->setFont(ui::Font::system(12));
    all->setTextColor(grey02());
    all->sizeToFit();
    deleteOperationView_->addSubview(all);

    // Placed from the fitted right edge of "全选", so that label has to be sized before this line.
    auto* cancel = new ZelMouseChangeBtn({all->frame().maxX() + 21, 5, 100, 16});
    cancel->setTitle("取消");
    cancel->setBordered(false);
    cancel->setAlignment(ui::TextAlignment::Left);
    cancel->setFont(ui::Font::system(13));
    cancel->setTextColor(grey02());
    cancel->setHighlightsBy(0);
    // Shrinks the button from its starting width of 100 to its title; the delete button below is
    // placed from the resulting right edge.
    cancel->sizeToFit();
    cancel->setAction([this](ui::View*) { deleteCancle(); });
    deleteOperationView_->addSubview(cancel);

    deleteTaskBtn_ = new ZelBlueButton({cancel->frame().maxX() + 26, 0, 80, 26});
    deleteTaskBtn_->setButtonTitle("删除", ui::Color::white(), ui::Font::system(12));
    deleteTaskBtn_->setBackgroundColor(accentBlue());
    deleteTaskBtn_->setAction([this](ui::View*) { deleteTaskResp(); });
    deleteOperationView_->addSubview(deleteTaskBtn_);
}

void ZelDownloadTableCellView::loaddownLoadInfBtn() {
    addSubview(downloadInfBtn_);
    // The row is the progress view's delegate, held from construction on.
    downloadInfBtn_->setDelegate(this);
    pin(downloadInfBtn_, {Constraint::fixed(downloadInfBtn_, A::Width, 161),
                          Constraint::fixed(downloadInfBtn_, A::Height, 14),
                          Constraint::equal(downloadInfBtn_, A::Trailing, this, A::Trailing, -99),
                          Constraint::equal(downloadInfBtn_, A::Top, this, A::Top, 32)});
    // Hidden until the first refresh knows the task's state.
    downloadInfBtn_->setHidden(true);
}

void ZelDownloadTableCellView::loadDownloadOperationBtn() {
    downloadOperationBtn_->setDefaultImage(ui::Image::named("star_downloadCell"));
    downloadOperationBtn_->setSelectedImage(ui::Image::named("star_downloadCell_hover"));
    downloadOperationBtn_->setToolTip("下载");
    downloadOperationBtn_->addTargetAndAction([this](ui::View*) { downloadOperationBtnClick(); });
    addSubview(downloadOperationBtn_);
    // The progress view ends 99 points before the row's right edge. With the gap of 28 and the
    // width of 21, this button ends 99 - 28 - 21 = 50 points before that edge.
    pin(downloadOperationBtn_,
        {Constraint::equal(downloadOperationBtn_, A::CenterY, downloadInfBtn_, A::CenterY),
         Constraint::fixed(downloadOperationBtn_, A::Height, 21),
         Constraint::equal(downloadOperationBtn_, A::Leading, downloadInfBtn_, A::Trailing, 28),
         Constraint::fixed(downloadOperationBtn_, A::Width, 21)});
}

void ZelDownloadTableCellView::loadFailLabel() {
    failLabel_->setStringValue("下载失败");
    failLabel_->setTextColor(rgbColor(102, 102, 102));
    failLabel_->setFont(ui::Font::system(12));
    failLabel_->sizeToFit();
    addSubview(failLabel_);
    // Centred on the progress view and at the same top offset of 32, because the two stand in for
    // each other: a failed task shows this label and hides the progress.
    pin(failLabel_, {Constraint::fixed(failLabel_, A::Height, failLabel_->frame().height),
                     Constraint::equal(failLabel_, A::Top, this, A::Top, 32),
                     Constraint::equal(failLabel_, A::CenterX, downloadInfBtn_, A::CenterX)});
}

void ZelDownloadTableCellView::loadGrayLine() {
    grayLine_ = new ui::View({0, 0, 758, 1});
    grayLine_->setWantsLayer(true);
    grayLine_->setBackgroundColor(rgbColor(235, 235, 235));
    addSubview(grayLine_);
    // The constraints stretch the line over the row's full width, so the 758 of the starting frame
    // does not matter.
    pin(grayLine_, {Constraint::equal(grayLine_, A::Bottom, this, A::Bottom), Constraint::fixed(grayLine_, A::Height, 1),
                    Constraint::equal(grayLine_, A::Leading, this, A::Leading),
                    Constraint::equal(grayLine_, A::Trailing, this, A::Trailing)});
}

void ZelDownloadTableCellView::loadDeleteBtn() {
    deleteBtn_ = new ui::Button({28, 30, 14, 14});
    // A push-on push-off button flips its state by itself before the action runs, so
    // deleteBtnClick reads the new state. The picture does not follow the state and is set by hand
    // each time.
    deleteBtn_->setButtonType(ui::ButtonType::PushOnPushOff);
    deleteBtn_->setBordered(false);
    deleteBtn_->setImage(ui::Image::named("select_false.png"));
    deleteBtn_->setAction([this](ui::View*) { deleteBtnClick(); });
    addSubview(deleteBtn_);
    pin(deleteBtn_, {Constraint::fixed(deleteBtn_, A::Width, 14), Constraint::fixed(deleteBtn_, A::Height, 14),
                     Constraint::equal(deleteBtn_, A::Leading, this, A::Leading, 28),
                     Constraint::equal(deleteBtn_, A::CenterY, this, A::CenterY)});
    deleteBtn_->setHidden(true);
}

// Passing null leaves the item without an action, which is how the refresh and delete mode switch
// a menu item off. Each call replaces the earlier action, so repeated refreshes do not pile
// anything up.
void ZelDownloadTableCellView::setItemAction(const std::shared_ptr<ui::MenuItem>& item,
                                             void (ZelDownloadTableCellView::*member)()) {
    if (member)
        item->setAction([this, member](ui::MenuItem&) { (this->*member)(); });
    else
        item->setAction({});
}

// The items whose action changes later are kept in members. The one that opens the folder is
// local, since it keeps its action for the life of the menu.
void ZelDownloadTableCellView::loadMenu() {
    menu_ = std::make_shared<ui::Menu>();
    auto item = [](const char* title) {
        auto i = std::make_shared<ui::MenuItem>("");
        i->setTitle(title);
        return i;
    };
    addItem_ = item("追加文件");
    setItemAction(addItem_, &ZelDownloadTableCellView::addDownLoadFile);
    removeItem_ = item("删除文件");
    setItemAction(removeItem_, &ZelDownloadTableCellView::removeDownLoadFile);
    moveTopItem_ = item("移至顶部");
    setItemAction(moveTopItem_, &ZelDownloadTableCellView::moveToTop);
    moveUpItem_ = item("上移一个");
    setItemAction(moveUpItem_, &ZelDownloadTableCellView::moveToUp);
    moveDownItem_ = item("下移一个");
    setItemAction(moveDownItem_, &ZelDownloadTableCellView::moveToDown);
    auto open = std::make_shared<ui::MenuItem>("打开文件夹", [this](ui::MenuItem&) { openDocument(); }, "");
    rightClickDeleteTaskItem_ = item("删除本任务");
    setItemAction(rightClickDeleteTaskItem_, &ZelDownloadTableCellView::rightClickdeleteTask);
    menu_->addItem(addItem_);
    menu_->addItem(removeItem_);
    menu_->addItem(ui::MenuItem::separator());
    menu_->addItem(moveTopItem_);
    menu_->addItem(moveUpItem_);
    menu_->addItem(moveDownItem_);
    menu_->addItem(ui::MenuItem::separator());
    menu_->addItem(open);
    menu_->addItem(rightClickDeleteTaskItem_);
    // The view gets a plain pointer, so menu_ must stay set for as long as the row can show its
    // menu.
    setMenu(menu_.get());
}

// ---- refresh ----

bool ZelDownloadTableCellView::isVideoName(const std::string& fileName) const {
    // Decides by the last extension in any case: "Movie.MKV" is a video, "mkv" without a dot is
    // not. freshenData picks the play picture with this list while videoPlay picks the files
    // through videoFilesOf, so typeArray_ and kDownloadVideoTypes have to hold the same
    // extensions.
    const auto ext = extensionOf(fileName);
    if (!ext) return false;
    const std::string e = loweredExtension(*ext);
    // The comparison is between a std::string and a C string, so it compares the characters and
    // not the pointers.
    return std::any_of(typeArray_.begin(), typeArray_.end(), [&](const char* t) { return e == t; });
}

void ZelDownloadTableCellView::showFileCount(std::size_t files) {
    // The digit count doubles as the length of the coloured range. For 12 files the text is
    // "(12个文件)", and the range starting at 1 with length 2 covers "12", just after the bracket.
    const std::string digits = std::to_string(files);
    const std::string text = "(" + digits + "个文件)";
    fileCountLabel_->setHidden(false);
    fileCountLabel_->setTextColor(rgbColor(54, 56, 69));
    fileCountLabel_->setStringValue(text);
    ui::AttributedString attributed(text);
    attributed.addColor(accentBlue(), 1, int(digits.size()));
    attributed.addFont(ui::Font::system(12), 1, int(digits.size()));
    attributed.alignment = ui::TextAlignment::Center;
    fileCountLabel_->setAttributedStringValue(attributed);

    // The width of the plain text in the system font 12, as a label sized to fit (one
    // label kept for measuring: a widget made per refresh costs more than the rest of
    // the refresh).
    static ZelLabel* const measure = [] {
        // This label is shared by the rows and not freed, which is sound only while rows are
        // refreshed on one thread. It keeps no state between uses, as the text is set anew before
        // each measurement.
        auto* label = new ZelLabel({0, 0, 0, 0});
        label->setFont(ui::Font::system(12));
        return label;
    }();
    measure->setStringValue(text);
    // The old group goes first; a leftover width from "(2个文件)" would contradict the one for
    // "(12个文件)".
    removeConstraints(fileCountConstraints_);
    fileCountConstraints_ = {Constraint::fixed(fileCountLabel_, A::Width, measure->fittingSize().width),
                             Constraint::fixed(fileCountLabel_, A::Height, fileCountLabel_->frame().height),
                             Constraint::equal(fileCountLabel_, A::Leading, sizeLabel_, A::Trailing),
                             Constraint::equal(fileCountLabel_, A::CenterY, sizeLabel_, A::CenterY, 1)};
    pin(fileCountLabel_, fileCountConstraints_);
}

void ZelDownloadTableCellView::loadoperationViewConstraints(ui::View* anchor) {
    // The anchor is the file count label when that is shown and the size label otherwise, so the
    // strip starts 27 points after the last visible text. The previous group must go first, or the
    // strip would be tied to both labels. The delete strip follows, being pinned to this view.
    removeConstraints(operationViewConstraints_);
    operationView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    operationViewConstraints_ = {Constraint::fixed(operationView_, A::Width, 400),
                                 Constraint::fixed(operationView_, A::Height, 16),
                                 Constraint::equal(operationView_, A::Leading, anchor, A::Trailing, 27),
                                 Constraint::equal(operationView_, A::CenterY, anchor, A::CenterY)};
    // Adding them solves the row's constraints at once.
    addConstraints(operationViewConstraints_);
}

// Brings the row in line with a task and can be run again with the same or another one. Since a
// row may have shown a different task before, most settings are made in both directions here. A
// null task leaves the row as it is. The order matters: menu actions are restored first and the
// queue place takes some away at the end, and the state switch comes after the general visibility
// so that it can override it.
void ZelDownloadTableCellView::freshenData(const std::shared_ptr<ZelTaskEntity>& task) {
    if (!task) return;
    // 1. Menu actions restored.
    setItemAction(moveTopItem_, &ZelDownloadTableCellView::moveToTop);
    setItemAction(moveUpItem_, &ZelDownloadTableCellView::moveToUp);
    setItemAction(moveDownItem_, &ZelDownloadTableCellView::moveToDown);
    // This also gives back the action that setDeleteBtnHidden(false) takes away. For a row in
    // delete mode, call that method after the refresh, not before.
    setItemAction(rightClickDeleteTaskItem_, &ZelDownloadTableCellView::rightClickdeleteTask);
    // 2-4. Task, name (tip shown as typed), size.
    data_ = task;
    // A task without a name shows an empty label and an empty tip.
    const std::string name = task->name().value_or("");
    nameLabel_->setStringValue(name);
    nameLabel_->setToolTip(name);
    sizeLabel_->setStringValue(ZelHelper::downloadSizeFormat(double(task->size())));
    sizeLabel_->sizeToFit();
    // 5. Files.
    const FileList files = task->file_list();
    if (!files.empty()) {
        addBtn_->setHidden(false);
        removeBtn_->setHidden(false);
        addDwonLoadTFileBtn_->setHidden(false);
        operationViewSeparatorView1_->setHidden(false);
        operationViewSeparatorView2_->setHidden(false);
        placeStripItems(true);
        setItemAction(addItem_, &ZelDownloadTableCellView::addDownLoadFile);
        // While the file delete strip is open the menu item has no action, so the same mode cannot
        // be entered a second time from the menu.
        setItemAction(removeItem_,
                      deleteOperationView_->isHidden() ? &ZelDownloadTableCellView::removeDownLoadFile : nullptr);
        // A count is shown from two files on; for a single file it would say nothing, and the
        // strip then anchors to the size label.
        if (files.size() >= 2) {
            showFileCount(files.size());
            loadoperationViewConstraints(fileCountLabel_);
        } else {
            fileCountLabel_->setHidden(true);
            loadoperationViewConstraints(sizeLabel_);
        }
    } else {
        // Without a file list there is nothing to add to or pick from. The delete button and the
        // third dot stay, so the strip closes up to folder, report and delete.
        addBtn_->setHidden(true);
        addDwonLoadTFileBtn_->setHidden(true);
        operationViewSeparatorView1_->setHidden(true);
        fileCountLabel_->setHidden(true);
        setItemAction(addItem_, nullptr);
        setItemAction(removeItem_, nullptr);
        placeStripItems(false);
        loadoperationViewConstraints(sizeLabel_);
    }
    // 6. Save folder.
    filePath_ = task->save_Path();
    // 7-8. Progress and speed.
    downloadInfBtn_->setDownLoadProgressView(task->downloadProgress() / 1000.0);
    downloadInfBtn_->setSpeedLabelStringValue(ZelHelper::downloadSizeFormat(double(task->downloadSpeed())) + "/s");
    downloadInfBtn_->speedLabel()->setHidden(false);
    // 9.
    const std::uint64_t state = task->downloadState();
    // The starting point for unfinished tasks: progress shown, failure text hidden. A state the
    // switch below does not name keeps this, while the failure states reverse it there.
    if (state != DownloadTaskStateFinished) {
        downloadInfBtn_->setHidden(false);
        failLabel_->setHidden(true);
    }
    // 10. Play button image by the number of video files.
    const std::size_t videos = std::size_t(std::count_if(files.begin(), files.end(), [&](const auto& f) {
        // An empty entry in the list is skipped, and a file without a name counts as no video.
        return f && isVideoName(f->file_name().value_or(""));
    }));
    // One video gets the play picture because a click plays it at once. From two on the picture
    // changes, as videoPlay then opens the file list instead. Without a video the pictures stay as
    // they are.
    if (videos == 1) {
        playBtn_->setDefaultImage(ui::Image::named("play_downloadCell"));
        playBtn_->setSelectedImage(ui::Image::named("play_downloadCell_hover"));
        playBtn_->updateImage();
    } else if (videos >= 2) {
        playBtn_->setDefaultImage(ui::Image::named("display_downloadCell"));
        playBtn_->setSelectedImage(ui::Image::named("display_downloadCell_hover"));
        playBtn_->updateImage();
    }
    // 11. Play button visibility.
    const auto rtype = task->rtype();
    // Any rtype that contains "soft" counts, for example "software". A missing rtype is not soft.
    const bool soft = rtype && rtype->find("soft") != std::string::npos;
    // A BitTorrent task can be played before it is finished, so only a soft one loses the button.
    // Another kind needs an rtype that is not soft and a finished download. For such a finished
    // task downLoadCompleted may still show the button afterwards, so this step must come before
    // the switch.
    if (isBitTorrentKind(task->taskState()))
        playBtn_->setHidden(soft);
    else
        playBtn_->setHidden(!(rtype && !soft && state == DownloadTaskStateFinished));
    // 12. State.
    auto operation = [this](const char* image, const char* tip) {
        downloadOperationBtn_->setDefaultImage(ui::Image::named(image));
        // The hover picture is found by adding "_hover", so "pasue_downloadCell" needs a
        // "pasue_downloadCell_hover" beside it. The names are resource keys; a changed spelling
        // here must match the image files.
        downloadOperationBtn_->setSelectedImage(ui::Image::named(std::string(image) + "_hover"));
        downloadOperationBtn_->updateImage();
        downloadOperationBtn_->setToolTip(tip);
        downloadOperationBtn_->setHidden(false);
    };
    auto failed = [&] {
        downloadInfBtn_->setHidden(true);
        failLabel_->setHidden(false);
        // The tip is more than a hint: downloadOperationBtnClick recognises a failed task by
        // comparing it with "重试". Change the two texts together.
        operation("retry_downloadCell", "重试");
    };
    switch (state) {
    case DownloadTaskStateDownloading:
        downloadInfBtn_->setHidden(false);
        // The first text is the state shown now, the second the command of the next click.
        // downloadOperationBtnClick starts the task when that command is "开始" and stops it
        // otherwise, so a running task must carry "暂停" here.
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("开始", "暂停");
        operation("pasue_downloadCell", "暂停");
        break;
    case DownloadTaskStatePaused:
        downloadInfBtn_->setHidden(false);
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("已暂停", "开始");
        operation("star_downloadCell", "下载");
        break;
    case DownloadTaskStateWaiting:
        downloadInfBtn_->setHidden(false);
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("等待", "开始");
        // The retry picture with the tip "下载": a waiting task is not a failed one, so the click
        // takes the ordinary start path.
        operation("retry_downloadCell", "下载");
        break;
    case DownloadTaskStateFinished:
        // Runs after the play button's visibility was set, because it may show the button again.
        downLoadCompleted(task);
        downloadOperationBtn_->setHidden(true);
        break;
    case DownloadTaskStateNoDiskSpace:
    case DownloadTaskStateFailed: failed(); break;
    case DownloadTaskStateNetworkLost:
        downloadInfBtn_->setHidden(false);
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("已暂停", "开始");
        operation("retry_downloadCell", "下载");
        break;
    default: break;
    }
    // The engine did not take the last start or pause: the words above are the state
    // it has, and the state button says the command was not done until it answers.
    downloadInfBtn_->setToolTip(task->commandRefused() ? kCommandRefusedText : "");
    // A failure names the engine's error under "下载失败".
    std::string why = task->errorCodeText().value_or("");
    // An error number is added after the engine's text. With "disk full" and 5 the tip reads "disk
    // full (错误码 5)", with no text just "(错误码 5)", and 0 adds nothing. The text is set for each
    // state, so an old reason does not linger.
    if (const std::uint64_t error = task->last_error(); error != 0)
        why += (why.empty() ? "" : " ") + std::string("(错误码 ") + std::to_string(error) + ")";
    failLabel_->setToolTip(why);
    // 13. Queue place.
    const std::int64_t sid = task->sid();
    // sid is the place in the queue counted from 0, so 0 is the top and cannot move up.
    if (sid == 0) {
        setItemAction(moveTopItem_, nullptr);
        setItemAction(moveUpItem_, nullptr);
    }
    // With 5 tasks listed, sid 4 is the last and loses "move down". A single task has sid 0 and
    // loses all three moves. The count is made signed so that an empty list gives -1 instead of
    // wrapping round, and then no place from 0 up matches.
    const std::int64_t listed = services_->taskList ? std::int64_t(services_->taskList().allTasks().size()) : 0;
    if (sid == listed - 1) setItemAction(moveDownItem_, nullptr);
}

void ZelDownloadTableCellView::downLoadCompleted(const std::shared_ptr<ZelTaskEntity>& task) {
    downloadInfBtn_->setHidden(true);
    failLabel_->setHidden(true);
    // BitTorrent tasks keep the visibility the refresh has already chosen.
    if (!task || isBitTorrentKind(task->taskState())) return;
    // An absent cacheurl counts as no video extension.
    const auto url = task->cacheurl();
    if (!url) return;
    // For the other kinds the address's extension can show the play button even where rtype ruled
    // it out. This step only shows the button and does not hide it.
    const auto ext = extensionOf(*url);
    if (ext && std::any_of(typeArray_.begin(), typeArray_.end(), [&](const char* t) { return *ext == t; }))
        playBtn_->setHidden(false);
}

// ---- delete mode ----

void ZelDownloadTableCellView::setDeleteBtnHidden(bool hidden) {
    // The tick is cleared whether the box appears or goes, so a choice made earlier is not carried
    // into the next delete mode. The delegate is not told; it keeps its own selection.
    deleteBtn_->setState(0);
    deleteBtn_->setImage(ui::Image::named("select_false.png"));
    deleteBtn_->setHidden(hidden);
    // While whole tasks are being ticked, the menu's delete for this one task is off. The next
    // freshenData gives the action back.
    if (!hidden) setItemAction(rightClickDeleteTaskItem_, nullptr);
    // The old constraint must go before the new one is added, or the name would have two left
    // edges. Normally the name starts at 26; with the box it starts at 28 + 14 + 20 = 62.
    removeConstraint(nameLabelLeadingConstraint_);
    nameLabelLeadingConstraint_ = hidden ? Constraint::equal(nameLabel_, A::Leading, this, A::Leading, 26)
                                         : Constraint::equal(nameLabel_, A::Leading, deleteBtn_, A::Trailing, 20);
    addConstraint(nameLabelLeadingConstraint_);
}

// ---- pointer ----

// A row put back into a window (a table reuses its rows) replaces its rectangle
// rather than adding one more.
void ZelDownloadTableCellView::viewDidMoveToWindow() {
    // Also called when the row leaves its window, where there is nothing to track.
    if (!window()) return;
    if (trackingTage_) removeTrackingRect(*trackingTage_);
    trackingTage_ = addTrackingRect(bounds(), nullptr, false);
}

void ZelDownloadTableCellView::updateTrackingAreas() {
    // The rectangle is fixed to the bounds it was made with, so a new size needs a new one in
    // place of the old.
    if (trackingTage_) removeTrackingRect(*trackingTage_);
    trackingTage_ = addTrackingRect(bounds(), nullptr, false);
    if (!window()) return;
    // The pointer can be standing still while the row moves or changes size under it, and then no
    // enter or exit event comes. The position is therefore checked here, converted from window
    // coordinates, and the matching handler called by hand.
    const ui::Point p = convertPointFrom(window()->mouseLocationOutsideOfEventStream(), nullptr);
    ui::Event e;
    e.window = window();
    e.locationInWindow = window()->mouseLocationOutsideOfEventStream();
    if (bounds().contains(p))
        mouseEntered(e);
    else
        mouseExited(e);
}

void ZelDownloadTableCellView::mouseEntered(const ui::Event&) {
    // The hover strip stays away while the delete strip is open, since both occupy the same place.
    if (deleteOperationView_->isHidden()) operationView_->setHidden(false);
    // The colour goes on the parent, the view that holds this cell, so the whole row lights up and
    // not just the cell. Without a parent there is nothing to colour.
    if (View* row = superview()) {
        row->setWantsLayer(true);
        row->setBackgroundColor(rgbColor(240, 240, 240));
    }
}

void ZelDownloadTableCellView::mouseExited(const ui::Event&) {
    operationView_->setHidden(true);
    if (View* row = superview()) row->setBackgroundColor(ui::Color::white());
}

void ZelDownloadTableCellView::scrollWheel(const ui::Event& e) {
    // Scrolling carries the row away from under the pointer, so the hover look is dropped first
    // and the event is then passed on for the scrolling itself.
    mouseExited(e);
    View::scrollWheel(e);
}

// ---- actions ----

// Start rule: a BitTorrent task waiting with nothing downloaded yet has no engine side
// to start, so it is set up (downloadTask:); every other task is started.
void ZelDownloadTableCellView::starTask() {
    if (!data_) return;
    const ZelDownloadServices& services = *services_;
    // A magnet task that waits at progress 0 goes to downloadTask; the same task waiting at
    // progress 12 goes to startTask. If downloadTask is empty, the first case does nothing and
    // does not fall back to startTask.
    if (isBitTorrentKind(data_->taskState()) && data_->downloadState() == DownloadTaskStateWaiting &&
        data_->downloadProgress() == 0) {
        if (services.downloadTask) services.downloadTask(data_);
    } else if (services.startTask) {
        services.startTask(data_);
    }
}

void ZelDownloadTableCellView::stopTask() {
    if (!data_) return;
    const ZelDownloadServices& services = *services_;
    if (services.stopTask) services.stopTask(data_);
}

void ZelDownloadTableCellView::downloadOperationBtnClick() {
    // A failed task (no disk space, or any other failure): started again as the state
    // button starts a task, which adds it to the engine once more. The row shows the
    // restart at once (the state button with its running words in place of "下载失败"),
    // so the click is seen to act before the framework's next refresh, which may bring
    // the failure back when its cause is still there.
    if (downloadOperationBtn_->toolTip() == "重试") {
        if (!data_) return;
        failLabel_->setHidden(true);
        downloadInfBtn_->setHidden(false);
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("开始", "暂停");
        starTask();
        return;
    }
    // The words are changed before the command is given, so the row answers at once and a second
    // click already means the opposite. The next refresh replaces them with the state the task
    // really has.
    if (downloadInfBtn_->nextStatus() == "开始") {
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("开始", "暂停");
        starTask();
    } else {
        downloadInfBtn_->setDownLoadStatusLabelStringValueWithCurrentStr("已暂停", "开始");
        stopTask();
    }
    // While the pointer is over the progress view its status words stay hidden, so the words just
    // set must not show through.
    if (downloadInfBtn_->isMouseEntered()) downloadInfBtn_->downLoadStatusLabel()->setHidden(true);
}

void ZelDownloadTableCellView::videoPlay() {
    if (!data_) return;
    // A copy of the pointer, because the calls below may lead to a refresh that puts another task
    // into data_.
    const TaskPtr task = data_;
    const ZelDownloadServices& services = *services_;
    // Without a save folder there is no path to play.
    const auto save = task->save_Path();
    if (!save || save->empty()) return;
    if (isBitTorrentKind(task->taskState())) {
        const FileList videos = videoFilesOf(task->file_list());
        // With several videos the row cannot choose, so it hands them to the delegate. Nothing is
        // reported or started in that case.
        if (videos.size() >= 2) {
            if (delegate_) delegate_->openDetail(task, videos);
            return;
        }
        // No video file: nothing to play.
        if (videos.empty()) return;
        // Made before any report or start, so a file name that is refused leaves no side effect
        // behind.
        auto item = playItemForFile(*task, *videos.front());
        if (!item) return;
        if (services.openTask) services.openTask(task->infoHash().value_or(""), true, "");
        const auto state = task->downloadState();
        // Playing needs data to arrive, so a paused, waiting or failed task is started along with
        // the player. One that is running or finished is left alone.
        if (state != DownloadTaskStateDownloading && state != DownloadTaskStateFinished && services.startTask)
            services.startTask(task);
        if (services.openPlayerWindow) services.openPlayerWindow(item);
        return;
    }
    // No start here, unlike above: for these kinds the refresh offers the play button only once
    // the task is finished.
    auto item = playItemForTask(*task);
    if (!item) return;
    if (services.openTask) services.openTask(task->infoHash().value_or(""), true, "");
    if (services.openPlayerWindow) services.openPlayerWindow(item);
}

void ZelDownloadTableCellView::openDocument() {
    // Uses the folder remembered at the last refresh. With none, or an empty one, the click is not
    // reported either.
    if (!data_ || !filePath_ || filePath_->empty()) return;
    const ZelDownloadServices& services = *services_;
    if (services.openTask) services.openTask(data_->infoHash().value_or(""), false, "");
    openExistingFolder(services, *filePath_);
}

void ZelDownloadTableCellView::report() {
    // Runs the report panel as a modal window, during which this row may be destroyed. The local
    // pointer therefore owns the panel until the end, and after the run the row is touched only
    // through `afterRun`, which has to be made before the run starts.
    auto panel = std::make_shared<ZelDownLoadReportPanel>(ui::Rect{0, 0, 450, 200},
                                                          ui::WindowStyleTitled | ui::WindowStyleClosable, services_);
    panel->center();
    panel->setTitle("举报");
    panel->setDelegate(this);
    panel->nameTextFiled()->setStringValue(data_ ? data_->name().value_or("") : std::string());
    panel->setData(data_);
    reportPanel_ = panel;
    // Nothing once the row went while the panel was open.
    const auto afterRun = ui::weakly(this, [panel](ZelDownloadTableCellView& self) {
        // Clears the member only if it still holds this panel; windowWillClose has usually emptied
        // it by then.
        if (self.reportPanel_ == panel) self.reportPanel_.reset();
    });
    // Returns when the modal run is stopped, which windowWillClose does as the panel closes.
    ui::Application::runModal(*panel);
    // The panel may live on elsewhere for a moment, and its delegate pointer would then lead to a
    // row that is gone.
    panel->setDelegate(nullptr);
    afterRun();
}

void ZelDownloadTableCellView::windowWillClose(ui::Window& window) {
    // Other windows are ignored, and so is a second call for the same panel, because reportPanel_
    // is empty by then.
    if (!reportPanel_ || &window != reportPanel_.get()) return;
    // Taken by reference so that the reset clears the panel's own timer. A timer left running
    // could fire after the panel has closed.
    if (auto& timer = reportPanel_->closeTimer()) {
        timer->cancel();
        timer.reset();
    }
    reportPanel_.reset(); // report() still holds the panel until its run returns
    ui::Application::stopModal();
}

// Shared by the round button, the strip and the menu. The delegate does the work; without one, or
// before the first refresh, nothing happens.
void ZelDownloadTableCellView::addDownLoadFile() {
    if (delegate_ && data_) delegate_->addTaskFile(data_);
}

void ZelDownloadTableCellView::removeDownLoadFile() {
    // Puts the delete buttons back to their plain look, since an earlier "select all" may have
    // left a count such as "删除(5)" in the title.
    removeBtn_->setTextColor(grey06());
    deleteTaskBtn_->setButtonTitle("删除", ui::Color::white(), ui::Font::system(12));
    if (!data_) return;
    operationView_->setHidden(true);
    const FileList files = data_->file_list();
    if (delegate_) delegate_->openDeleteDetail(data_, files);
    // The strip with "select all" appears only when there are at least two files to choose from.
    // The hover strip was hidden above because the two share one place.
    if (files.size() >= 2) deleteOperationView_->setHidden(false);
}

void ZelDownloadTableCellView::deleteSelectAllBtnClick(ui::Button* sender) {
    if (!sender) sender = deleteSelectAllBtn_;
    // The button has already flipped, so this is the new state.
    const bool on = sender->state() != 0;
    sender->setImage(ui::Image::named(on ? "select_true.png" : "select_false.png"));
    if (delegate_) delegate_->deleteFileSelectAll(on);
    // The count is that of the task's whole file list, as selecting all takes each of them: with 5
    // files the title becomes "删除(5)", and switching off brings back the plain title.
    const std::size_t files = data_ ? data_->file_list().size() : 0;
    deleteTaskBtn_->setButtonTitle(on ? "删除(" + std::to_string(files) + ")" : std::string("删除"), ui::Color::white(),
                                   ui::Font::system(12));
}

// Changes only the button's state and picture. The delegate is not told, so callers that end the
// selection tell it themselves.
void ZelDownloadTableCellView::turnSelectAllOff() {
    deleteSelectAllBtn_->setState(0);
    deleteSelectAllBtn_->setImage(ui::Image::named("select_false.png"));
}

void ZelDownloadTableCellView::deleteCancle() {
    deleteOperationView_->setHidden(true);
    if (delegate_ && data_) delegate_->deleteTaskFileCancle(data_);
    turnSelectAllOff();
}

void ZelDownloadTableCellView::deleteTaskResp() {
    // The row is put back in order first and the delegate called last, because deleting may reload
    // the list and nothing here should depend on the row afterwards. The call names no files: the
    // delegate knows what was ticked.
    turnSelectAllOff();
    deleteOperationView_->setHidden(true);
    if (delegate_) delegate_->deleteTaskFile();
}

void ZelDownloadTableCellView::rightClickdeleteTask() {
    // If files were being picked for deletion, that mode is cancelled first, so the delegate has
    // dropped the file selection before it is asked to delete the whole task.
    if (!deleteOperationView_->isHidden()) {
        deleteOperationView_->setHidden(true);
        if (delegate_ && data_) delegate_->deleteTaskFileCancle(data_);
        turnSelectAllOff();
    }
    if (delegate_ && data_) delegate_->deleteSingleTask(data_);
}

void ZelDownloadTableCellView::deleteBtnClick() {
    // The row keeps no list of ticked tasks; it passes the new state and its task on, and the
    // delegate does the collecting.
    const bool on = deleteBtn_->state() != 0;
    deleteBtn_->setImage(ui::Image::named(on ? "select_true.png" : "select_false.png"));
    if (delegate_ && data_) delegate_->selectedDeleteCell(on, data_);
}

void ZelDownloadTableCellView::moveInQueue(
    const std::function<void(const TaskPtr&, ZelDownloadServices::Completion)> ZelDownloadServices::*operation) {
    // `operation` points to one of the record's function members, so the three moves share this
    // body. If the record leaves that member empty, the move does nothing and no reload is asked
    // for.
    if (!data_) return;
    const ZelDownloadServices& services = *services_;
    if (!(services.*operation)) return;
    // The screen keeps the row only while it shows it; the completion runs before the
    // framework returns, but asks the delegate only while this row is still there.
    auto reload = ui::weakly(this, [](ZelDownloadTableCellView& row) {
        if (row.delegate_) row.delegate_->tableViewReloadData();
    });
    (services.*operation)(data_, std::move(reload));
}

void ZelDownloadTableCellView::moveToTop() { moveInQueue(&ZelDownloadServices::goTop); }
void ZelDownloadTableCellView::moveToUp() { moveInQueue(&ZelDownloadServices::goUpOneStep); }
void ZelDownloadTableCellView::moveToDown() { moveInQueue(&ZelDownloadServices::goDownOneStep); }

} // namespace brivano
