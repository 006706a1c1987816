// The player controller's play-list panel: the panel that slides in from the right edge
// of the video with the play-list table, its title, clear and add buttons; the
// constraints that follow each slide; the clear button's state.
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadPlayItem.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/store/ZelPlayListManager.hpp"

#include "ui/Application.hpp"
#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

using namespace platform::ui;
using brivano::rgbColor;
using brivano::ZelBaseButton;
using A = LayoutAttribute;

namespace {

// A header button of the panel: its image lists (rest, hover) by index and its action.
ZelBaseButton* headerButton(const char* name, std::vector<const char*> rest, std::vector<const char*> hover,
                            Button::Action action) {
    auto* button = new ZelBaseButton({0, 0, 22, 22});
    button->setObjectName(name);
    std::vector<Image> restImages, hoverImages;
    for (const char* image : rest) restImages.push_back(Image::named(image));
    for (const char* image : hover) hoverImages.push_back(Image::named(image));
    button->setDefaultImage(std::move(restImages));
    button->setSelectedImage(std::move(hoverImages));
    button->addTargetAndAction(std::move(action));
    // The 22 by 22 frame is only a start; each caller adds the size and position constraints after
    // putting the button in the panel.
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    return button;
}

} // namespace

// Makes a button action that runs `call` on the controller and ignores the clicked view. It uses
// `this`, so it works only inside the controller's methods.
#define ZEL_PLAYLIST_ACTION(call) weakly(this, [](ZelPlayerViewController& self, View*) { self.call; })

// The panel is created and added to the root first, because the load methods called at the end put
// their views into playListView and constrain against it.
void ZelPlayerViewController::loadPlayList() {
    View* root = view();
    playListView = new View({0, 0, kPlayListWidth, 474});
    playListView->setObjectName("playListView");
    playListView->setWantsLayer(true);
    playListView->setBackgroundColor(rgbColor(34, 34, 34));
    playListView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(playListView);
    // The panel starts closed: its right edge lies one panel width beyond the root's, so its left
    // edge just touches the root's right edge and nothing shows. The constraint is kept in a
    // member because adjustFrame must remove this very object on the first slide.
    playListViewConstraints = Constraint::equal(playListView, A::Trailing, root, A::Trailing, kPlayListWidth);
    root->addConstraints({Constraint::fixed(playListView, A::Width, kPlayListWidth),
                          Constraint::fixed(playListView, A::Height, 474),
                          Constraint::equal(playListView, A::CenterY, root, A::CenterY), playListViewConstraints});
    loadPlayListLabel();
    loadPlayDeleteBtn();
    loadPlayAddBtn();
    loadPlayListLine();
    loadPlayListTable();
}

void ZelPlayerViewController::loadPlayListLabel() {
    auto* title = new brivano::ZelLabel({0, 0, 75, 20});
    title->setObjectName("playListLabel");
    title->setStringValue("播放列表");
    title->setBackgroundColor(Color::clear());
    title->setAlignment(TextAlignment::Left);
    title->setFont(Font::system(16));
    title->setTextColor(Color::white());
    // The fixed 75 by 20 constraints below settle the final size, whatever this call measures.
    title->sizeToFit();
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    playListView->addSubview(title);
    playListView->addConstraints({Constraint::fixed(title, A::Width, 75), Constraint::fixed(title, A::Height, 20),
                                  Constraint::equal(title, A::Top, playListView, A::Top, 10),
                                  Constraint::equal(title, A::Leading, playListView, A::Leading, 16)});
}

void ZelPlayerViewController::loadPlayDeleteBtn() {
    // Index 0 is the state with entries and has a hover image. Index 1 is the empty list and uses
    // the plain image for both, so the disabled button does not react to the pointer.
    playDeleteBtn = headerButton("playDeleteBtn", {"ic_play_delete.png", "ic_play_delete.png"},
                                 {"ic_play_delete_hover.png", "ic_play_delete.png"},
                                 ZEL_PLAYLIST_ACTION(playDeleteBtnClick()));
    playListView->addSubview(playDeleteBtn);
    playListView->addConstraints({Constraint::fixed(playDeleteBtn, A::Width, 22),
                                  Constraint::fixed(playDeleteBtn, A::Height, 22),
                                  Constraint::equal(playDeleteBtn, A::Top, playListView, A::Top, 8),
                                  Constraint::equal(playDeleteBtn, A::Trailing, playListView, A::Trailing, -64)});
    // Comes after playDeleteBtn is assigned, since refreshDeleteBtn returns at once on null. It
    // gives the button the right state for a list that is empty from the start.
    refreshDeleteBtn();
}

void ZelPlayerViewController::loadPlayAddBtn() {
    auto* add = headerButton("playAddBtn", {"ic_play_add.png"}, {"ic_play_add_hover.png"},
                             ZEL_PLAYLIST_ACTION(playAddBtnClick()));
    playListView->addSubview(add);
    // Measured from the panel's right edge, this button covers 16 to 38 and the clear button 64 to
    // 86, which leaves 26 points between them.
    playListView->addConstraints({Constraint::fixed(add, A::Width, 22), Constraint::fixed(add, A::Height, 22),
                                  Constraint::equal(add, A::Top, playListView, A::Top, 8),
                                  Constraint::equal(add, A::Trailing, playListView, A::Trailing, -16)});
}

void ZelPlayerViewController::loadPlayListLine() {
    auto* line = new View({0, 0, kPlayListWidth, 1});
    line->setObjectName("playListLine");
    line->setWantsLayer(true);
    line->setBackgroundColor(rgbColor(48, 48, 48));
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    playListView->addSubview(line);
    // The line covers 44 to 45 points below the panel's top, under the title and the buttons,
    // which end at 30.
    playListView->addConstraints({Constraint::fixed(line, A::Width, kPlayListWidth), Constraint::fixed(line, A::Height, 1),
                                  Constraint::equal(line, A::Top, playListView, A::Top, 44),
                                  Constraint::equal(line, A::Trailing, playListView, A::Trailing)});
}

void ZelPlayerViewController::loadPlayListTable() {
    View* root = view();
    playListScrollView = new ScrollView({0, 0, 300, 315});
    playListScrollView->setObjectName("playListScrollView");
    playListScrollView->setHasVerticalScroller(false);
    playListScrollView->setHasHorizontalScroller(false);
    playListScrollView->setAutohidesScrollers(true);
    playListScrollView->setBorderType(0);
    playListScrollView->setWantsLayer(true);
    playListScrollView->setBackgroundColor(rgbColor(34, 34, 34));
    playListTableView = new ZelPlayListTableView({}, services_.openPlayerWindow);
    playListTableView->setObjectName("playListTableView");
    // Weak, so that the table does not keep the controller alive.
    playListTableView->controller = weak_from_this();
    playListScrollView->setDocumentView(playListTableView);
    playListScrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
    playListView->addSubview(playListScrollView);
    // Against the controller's view, so that the table's place follows the slide's
    // constraints as the panel's does.
    playListScrollViewConstraints = Constraint::equal(playListScrollView, A::Trailing, root, A::Trailing, kPlayListWidth);
    // The table is a child of the panel, but the root is an ancestor of both and may hold these
    // constraints. The panel's centre is 237 below its top and the table's is 23 lower, at 260, so
    // its 410 points run from 55 to 465: 10 below the line and 9 above the panel's bottom.
    root->addConstraints({Constraint::fixed(playListScrollView, A::Width, kPlayListWidth),
                          Constraint::fixed(playListScrollView, A::Height, 410),
                          Constraint::equal(playListScrollView, A::CenterY, root, A::CenterY, 23),
                          playListScrollViewConstraints});
}

// Moves the panel, the table and the hide button to the places that hiddenListView asks for, so
// the flag must be set before the call. It does nothing until all three views exist.
void ZelPlayerViewController::adjustFrame() {
    View* root = view();
    if (!root || !playListView || !playListScrollView || !hiddenBtn) return;
    // An unset flag counts as closed, which matches the position loadPlayList gives the panel.
    const bool closed = hiddenListView.value_or(true);
    // Each row points at the member that keeps the view's constraint, so the loop can replace it
    // in place. With a width of 300 and a gap of 10, open puts the panel and table at -10 and the
    // button at -310, right against the panel's left edge; closed gives 300 and 0.
    const struct {
        View* v;
        std::shared_ptr<Constraint>* kept;
        double constant;
    } rows[] = {
        {playListView, &playListViewConstraints, closed ? kPlayListWidth : -kPlayListGap},
        {playListScrollView, &playListScrollViewConstraints, closed ? kPlayListWidth : -kPlayListGap},
        {hiddenBtn, &hiddenBtnConstraints, closed ? 0.0 : -(kPlayListWidth + kPlayListGap)},
    };
    for (const auto& row : rows) {
        // The old constraint goes before the new one is added, since two right-edge equalities
        // with different constants cannot both hold.
        if (*row.kept) root->removeConstraint(*row.kept);
        *row.kept = Constraint::equal(row.v, A::Trailing, root, A::Trailing, row.constant);
        root->addConstraint(*row.kept);
    }
}

void ZelPlayerViewController::listBtnClick() {
    // The other panels are closed before the list slides, so that they do not stay open over it.
    closeSubtitleAndSettings();
    leftBarHiddenBtnClicked();
}

// Reads the stored list and not the table, so it gives the right answer before the table has been
// created.
void ZelPlayerViewController::refreshDeleteBtn() {
    if (!playDeleteBtn) return;
    const bool entries = !corbelle::ZelPlayListManager::shareInstance()->playListArray().empty();
    playDeleteBtn->setEnabled(entries);
    playDeleteBtn->setIndex(entries ? 0 : 1);
    playDeleteBtn->updateImage();
}

void ZelPlayerViewController::playDeleteBtnClick() {
    // The store is emptied before the table reloads and the notification goes out, so whoever
    // reads it in response finds no entries.
    corbelle::ZelPlayListManager::shareInstance()->clearPlayList();
    if (playListTableView) playListTableView->reload();
    platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION2, nullptr);
}

void ZelPlayerViewController::playAddBtnClick() {
    // Closes the right-click menu first, so it does not remain on screen behind the sheet.
    if (rightClicking) cancelRightClickView();
    // The member keeps the panel alive after this method returns, while the sheet is still open.
    openPanel_ = std::make_shared<OpenPanel>();
    openPanel_->setCanChooseFiles(true);
    openPanel_->setCanChooseDirectories(false);
    openPanel_->setAllowsMultipleSelection(false);
    openPanel_->setAllowedFileTypes(
        std::vector<std::string>(std::begin(brivano::kDownloadVideoTypes), std::end(brivano::kDownloadVideoTypes)));
    // The handler is handed to the panel itself, so a strong pointer inside it could make the
    // panel own itself and never be freed.
    std::weak_ptr<OpenPanel> panel = openPanel_;
    openPanel_->beginSheetModalForWindow(
        Window::keyWindow(), weakly(this, [panel](ZelPlayerViewController& self, long response) {
            auto chosen = panel.lock();
            // A cancelled sheet, an empty choice or a panel that has since gone leaves the current
            // item untouched.
            if (!chosen || response != ModalResponseOK || chosen->urls().empty()) return;
            // The file's URL text ("file://", percent-escaped) names it, in the play list too.
            self.oldPlayItem = self.fileName;
            // Taking the first URL is enough, because multiple selection is off.
            self.fileName = brivano::localPlayItem(RecentDocuments::fileURL(chosen->urls().front()));
            self.fileName->status = 0;
            self.play();
            // The comparison with false holds only when the flag is set and the list is open; an
            // unset flag does not match, so a closed list is not slid open by this call.
            if (self.hiddenListView == false) self.leftBarHiddenBtnClicked();
        }));
}
