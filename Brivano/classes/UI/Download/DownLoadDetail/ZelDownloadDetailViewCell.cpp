// The file row of a task's file list.
#include "Brivano/classes/UI/Download/DownLoadDetail/ZelDownloadDetailViewCell.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadPlayItem.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"

namespace brivano {

namespace ui = platform::ui;
using ui::Constraint;
using A = ui::LayoutAttribute;

ZelDownloadDetailViewCell::ZelDownloadDetailViewCell(ui::Rect frame, ZelDownloadServicesRef services)
    : View(frame), services_(std::move(services)), nameLabel_(new ZelLabel({44, 14, 300, 16})), playBtn_(new ZelButton({20, 10, 19, 19})) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    // The order matters: the label is constrained to the play button, and the delete box to both,
    // so each must already be a subview when the next one refers to it.
    loadPlayBtn();
    loadNameLabel();
    loadDeleteBtn();
    loadMenu();
    // The view gets a raw pointer while rightmenu_ keeps ownership, so the menu must stay in
    // rightmenu_ as long as it is set here.
    setMenu(rightmenu_.get());
    setWantsLayer(true);
}

void ZelDownloadDetailViewCell::loadPlayBtn() {
    playBtn_->setDefaultImage(ui::Image::named("play_downloadCell"));
    playBtn_->setSelectedImage(ui::Image::named("play_downloadCell_hover"));
    playBtn_->setToolTip("播放");
    addSubview(playBtn_);
    playBtn_->addTargetAndAction([this](ui::View*) { videoPlay(); });
    playBtn_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // These constraints override the frame given at creation: the button spans x 34 to 53, and the
    // name starts 5 further on, at 58.
    addConstraints({Constraint::equal(playBtn_, A::Top, this, A::Top, 10),
                    Constraint::equal(playBtn_, A::Leading, this, A::Leading, 34), Constraint::fixed(playBtn_, A::Width, 19),
                    Constraint::fixed(playBtn_, A::Height, 19)});
}

void ZelDownloadDetailViewCell::loadNameLabel() {
    nameLabel_->setBackgroundColor(ui::Color::clear());
    nameLabel_->setAlignment(ui::TextAlignment::Left);
    nameLabel_->setFont(ui::Font::system(13));
    nameLabel_->setTextColor(rgbColor(51, 51, 51));
    // Sample text used for measuring: sizeToFit gives the label its one-line height, which the
    // constraint below then fixes. The font has to be set before that. freshenData puts in the
    // real name.
    nameLabel_->setStringValue("超人大战蝙蝠侠超人大战蝙蝠侠");
    nameLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    nameLabel_->sizeToFit();
    addSubview(nameLabel_);
    nameLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addConstraints({Constraint::equal(nameLabel_, A::CenterY, playBtn_, A::CenterY),
                    Constraint::fixed(nameLabel_, A::Height, nameLabel_->frame().height),
                    Constraint::equal(nameLabel_, A::Leading, playBtn_, A::Trailing, 5),
                    Constraint::equal(nameLabel_, A::Trailing, this, A::Trailing, -20)});
}

void ZelDownloadDetailViewCell::loadDeleteBtn() {
    deleteBtn_ = new ui::Button({36, 16, 14, 14});
    // This type flips its state on each click before the action runs, which is why deleteBtnClick
    // can read the new state directly.
    deleteBtn_->setButtonType(ui::ButtonType::PushOnPushOff);
    deleteBtn_->setBordered(false);
    deleteBtn_->setImage(ui::Image::named("select_false.png"));
    deleteBtn_->setAction([this](ui::View*) { deleteBtnClick(); });
    addSubview(deleteBtn_);
    deleteBtn_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Centred on the play button, whose middle is at 34 + 9.5 = 43.5, so the 14-point box spans x
    // 36.5 to 50.5 and takes the button's place in delete mode.
    addConstraints({Constraint::fixed(deleteBtn_, A::Width, 14), Constraint::fixed(deleteBtn_, A::Height, 14),
                    Constraint::equal(deleteBtn_, A::CenterX, playBtn_, A::CenterX),
                    Constraint::equal(deleteBtn_, A::CenterY, nameLabel_, A::CenterY)});
    deleteBtn_->setHidden(true);
}

void ZelDownloadDetailViewCell::loadMenu() {
    rightmenu_ = std::make_shared<ui::Menu>();
    // The callbacks read entity_ and data_ when an item is chosen, so the menu of a reused cell
    // acts on the file it shows now.
    rightmenu_->addItem(std::make_shared<ui::MenuItem>("删除文件", [this](ui::MenuItem&) { deleteTaskResp(); }, ""));
    rightmenu_->addItem(ui::MenuItem::separator());
    rightmenu_->addItem(std::make_shared<ui::MenuItem>("打开文件夹", [this](ui::MenuItem&) { openFilePath(); }, ""));
}

void ZelDownloadDetailViewCell::freshenData(const std::shared_ptr<ZelTaskFileResp>& file) {
    data_ = file;
    // A null file or a missing name gives an empty label and tip.
    const std::string name = file ? file->file_name().value_or("") : std::string();
    nameLabel_->setStringValue(name);
    nameLabel_->sizeToFit();
    // The label's constraints hold it between the play button and 20 points before the
    // row's edge again.
    layoutSubtreeIfNeeded();
    nameLabel_->setToolTip(name);
    // A reused cell may still carry the grey that mouseEntered gave it.
    setBackgroundColor(ui::Color::white());
}

void ZelDownloadDetailViewCell::displayDeleteBtn(bool on) {
    // The box and the play button share one spot, so exactly one of them is visible. The box's
    // hidden flag also serves as the mode flag for mouseEntered and cursorUpdate.
    deleteBtn_->setHidden(!on);
    playBtn_->setHidden(on);
    setMenu(on ? nullptr : rightmenu_.get());
}

void ZelDownloadDetailViewCell::selectDelete(bool on) {
    // Restores a tick without telling the delegate. Picture and state must change together: the
    // next click flips the state, so a box restored to 1 goes to 0 and reports an untick.
    deleteBtn_->setImage(ui::Image::named(on ? "select_true.png" : "select_false.png"));
    deleteBtn_->setState(on ? 1 : 0);
}

void ZelDownloadDetailViewCell::videoPlay() {
    // Both are set by the owning list after it has made or reused the cell; until then a click
    // does nothing.
    if (!entity_ || !data_) return;
    const ZelDownloadServices& services = *services_;
    // Built first, so a file that yields no play item neither opens nor starts the task.
    auto item = playItemForFile(*entity_, *data_);
    if (!item) return;
    if (services.openTask) services.openTask(entity_->infoHash().value_or(""), true, "");
    // Read after openTask, so a state changed by that call counts. A downloading or finished task
    // is not started again; one in another state is started before the player opens.
    const auto state = entity_->downloadState();
    if (state != DownloadTaskStateDownloading && state != DownloadTaskStateFinished && services.startTask)
        services.startTask(entity_);
    if (services.openPlayerWindow) services.openPlayerWindow(item);
}

void ZelDownloadDetailViewCell::openFilePath() {
    if (!entity_) return;
    const std::string folder = entity_->save_Path().value_or("");
    // Without a stored folder the method stops before openTask, so the task is left untouched. No
    // file is needed here, as the folder belongs to the task.
    if (folder.empty()) return;
    const ZelDownloadServices& services = *services_;
    if (services.openTask) services.openTask(entity_->infoHash().value_or(""), false, "");
    openExistingFolder(services, folder);
}

void ZelDownloadDetailViewCell::deleteBtnClick() {
    // The click has already flipped the state, so this is the new value: a box that was off reads
    // 1 here, shows the ticked picture and reports true.
    const bool on = deleteBtn_->state() != 0;
    deleteBtn_->setImage(ui::Image::named(on ? "select_true.png" : "select_false.png"));
    if (delegate_) delegate_->selectedDeleteFileResp(on, data_);
}

void ZelDownloadDetailViewCell::deleteTaskResp() {
    // The row removes nothing itself; the list view passes the request on to its own delegate.
    if (delegate_) delegate_->deletesingleTaskResp(entity_, data_);
}

// ---- pointer ----

void ZelDownloadDetailViewCell::viewDidMoveToWindow() {
    // Also called when the row leaves its window; there is nothing to track then.
    if (!window()) return;
    // The old rectangle goes first, or two would overlap and each would report the pointer.
    if (trackingTage_) removeTrackingRect(*trackingTage_);
    trackingTage_ = addTrackingRect(bounds(), nullptr, false);
}

void ZelDownloadDetailViewCell::updateTrackingAreas() {
    if (trackingTage_) removeTrackingRect(*trackingTage_);
    // The rectangle keeps the bounds it was added with, so it is replaced to match the row's
    // current size.
    trackingTage_ = addTrackingRect(bounds(), nullptr, false);
}

void ZelDownloadDetailViewCell::mouseEntered(const ui::Event&) {
    setBackgroundColor(rgbColor(240, 240, 240));
    // The hand marks a row that plays when clicked, so it is left out while the delete boxes show.
    if (deleteBtn_->isHidden()) ui::setCursor(ui::Cursor::PointingHand);
}

void ZelDownloadDetailViewCell::mouseExited(const ui::Event&) {
    setBackgroundColor(ui::Color::white());
    ui::setCursor(ui::Cursor::Arrow);
}

void ZelDownloadDetailViewCell::cursorUpdate(const ui::Event&) {
    if (deleteBtn_->isHidden()) ui::setCursor(ui::Cursor::PointingHand);
}

void ZelDownloadDetailViewCell::scrollWheel(const ui::Event& e) {
    // Scrolling can move the row from under the pointer, so the grey is cleared at once instead of
    // waiting for mouseExited; the event then takes its usual way.
    setBackgroundColor(ui::Color::white());
    View::scrollWheel(e);
}

} // namespace brivano
