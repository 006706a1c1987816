// One row of the player's play list.
#include "Brivano/classes/UI/Player/ZelPlatListTableCell.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerNames.hpp"

#include "Corbelle/store/ZelPlayListManager.hpp"

#include "base/MainQueue.hpp"

#include <chrono>

using namespace platform::ui;
using brivano::rgbColor;

namespace {

// Builds the part the three labels of the row share; text, layer and visibility are left to
// loadUI, which adds each label to the cell right after.
brivano::ZelLabel* makeLabel(Rect frame, const char* name, TextAlignment alignment, Color colour) {
    auto* label = new brivano::ZelLabel(frame);
    label->setObjectName(name);
    label->setBackgroundColor(Color::clear());
    label->setAlignment(alignment);
    label->setFont(Font::system(12));
    label->setTextColor(colour);
    return label;
}

// The stored name as shown: percent-escapes undone when they decode, else as stored.
std::string shownName(const platform::ui::player::BaseItem& item) {
    // A missing name becomes empty text. For example, "a%20b.mp4" is shown as "a b.mp4".
    const std::string name = item.file_name.value_or("");
    return platform::ui::player::percentDecoded(name).value_or(name);
}

} // namespace

ZelPlatListTableCell::ZelPlatListTableCell(Rect frame) : View(frame) {
    // Each cell hears of each unplayable choice in the table, and clickedCell picks out the row it
    // concerns.
    clickObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ZelPlayListTableViewShixiaoClicked,
        weakly(this, [](ZelPlatListTableCell& cell, const platform::Notification& n) { cell.clickedCell(n); }));
    loadUI();
}

// The notification centre is shared and outlives the cell, so the token has to be given back.
// endLifetime then cuts off the weakly callbacks, such as a delayed hide still waiting in the main
// queue.
ZelPlatListTableCell::~ZelPlatListTableCell() {
    platform::NotificationCenter::defaultCenter().removeObserver(clickObserver_);
    endLifetime();
}

void ZelPlatListTableCell::loadUI() {
    // The title ends at x = 202 (16 + 186), short of the grey mark at 210; longer names are cut
    // with a tail.
    titleLabel = makeLabel({16, 8, 186, 16}, "titleLabel", TextAlignment::Left, Color::white());
    titleLabel->setLineBreakMode(LineBreakMode::TruncatingTail);
    addSubview(titleLabel);

    // Spans x 210 to 240 and so covers the delete button (228 to 236). The two must take turns:
    // configure, mouseEntered and mouseExited show at most one of them.
    shixiaoLabel = makeLabel({210, 8, 30, 16}, "shixiaoLabel", TextAlignment::Left, rgbColor(113, 113, 113));
    shixiaoLabel->setStringValue("失效");
    shixiaoLabel->setWantsLayer(true);
    shixiaoLabel->setHidden(true);
    addSubview(shixiaoLabel);

    // Ends at x = 228, just where the delete button starts, so the flash can be seen beside the
    // button while the pointer is on the row.
    shixiaoLabelBlue = makeLabel({198, 8, 30, 16}, "shixiaoLabelBlue", TextAlignment::Right, rgbColor(0, 153, 255));
    shixiaoLabelBlue->setStringValue("失效");
    shixiaoLabelBlue->setWantsLayer(true);
    shixiaoLabelBlue->setHidden(true);
    addSubview(shixiaoLabelBlue);

    deleteBtn = new brivano::ZelBaseButton({228, 11, 8, 8});
    deleteBtn->setObjectName("deleteBtn");
    deleteBtn->setDefaultImage({Image::named("ic_play_delete_single.png")});
    deleteBtn->setSelectedImage({Image::named("ic_play_delete_single_hover.png")});
    deleteBtn->addTargetAndAction(weakly(this, [](ZelPlatListTableCell& cell, View*) { cell.deleteEntry(); }));
    deleteBtn->setWantsLayer(true);
    deleteBtn->setHidden(true);
    addSubview(deleteBtn);
}

// Runs for new and reused cells alike, so it must reset what an earlier entry left behind: a blue
// flash, a button shown by hovering, the title colour. A null item gives an empty title and no
// mark.
void ZelPlatListTableCell::configure(const platform::ui::player::BaseItemRef& item, bool isCurrent) {
    playData = item;
    shixiaoLabelBlue->setHidden(true);
    deleteBtn->setHidden(true);
    const bool unplayable = item && item->status == 2;
    shixiaoLabel->setHidden(!unplayable);
    titleLabel->setTextColor(unplayable ? rgbColor(113, 113, 113) : Color::white());
    const std::string name = item ? shownName(*item) : std::string();
    titleLabel->setStringValue(name);
    titleLabel->setToolTip(name);
    // Has to follow the grey or white choice above, since the last colour wins: a current entry of
    // status 2 gets a blue title but keeps its grey mark.
    if (isCurrent) titleLabel->setTextColor(rgbColor(0, 153, 255));
}

void ZelPlatListTableCell::deleteEntry() {
    // An entry without a path is not one the play list can name: nothing to delete.
    if (!playData || !playData->full_path) return;
    // The deletion comes before the reload because the table rebuilds its rows from the manager's
    // list; the other way round the deleted row would still be there.
    corbelle::ZelPlayListManager::shareInstance()->deletePlayList(*playData->full_path);
    if (reloadTable) reloadTable();
    platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION2, nullptr);
}

void ZelPlatListTableCell::viewDidMoveToWindow() {
    // The tracking rectangle is what brings mouseEntered and mouseExited to this cell; it covers
    // the bounds the cell has at this moment.
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

// Colours the enclosing row view rather than the cell, so the highlight fills the whole row; a
// cell not yet placed in a row paints nothing.
void ZelPlatListTableCell::paintRow(Color colour) {
    if (View* row = superview()) {
        row->setWantsLayer(true);
        row->setBackgroundColor(colour);
    }
}

void ZelPlatListTableCell::mouseEntered(const Event&) {
    deleteBtn->setHidden(false);
    shixiaoLabel->setHidden(true);
    paintRow(rgbColor(47, 47, 47));
}

void ZelPlatListTableCell::mouseExited(const Event&) {
    deleteBtn->setHidden(true);
    // The mark returns only for an unplayable entry; playData is still null in a cell that was
    // never configured.
    if (playData && playData->status == 2) shixiaoLabel->setHidden(false);
    paintRow(Color::clear());
}

void ZelPlatListTableCell::clickedCell(const platform::Notification& n) {
    const auto found = n.userInfo.find("object");
    if (found == n.userInfo.end()) return;
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // a foreign payload is ignored.
    const auto* chosen = std::any_cast<platform::ui::player::BaseItemRef>(&found->second);
    if (!chosen || !*chosen || !playData) return;
    // Compares paths, not item pointers: a reload makes new item objects for the same entries.
    if ((*chosen)->full_path != playData->full_path) return;
    shixiaoLabelBlue->setHidden(false);
    // The cell may be gone or reused within the half second: weakly drops the call in the first
    // case, and in the second configure has already hidden the mark.
    platform::mainQueue().after(std::chrono::milliseconds(500),
                                weakly(this, [](ZelPlatListTableCell& cell) { cell.hideShixiaoLabel(); }));
}

void ZelPlatListTableCell::hideShixiaoLabel() { shixiaoLabelBlue->setHidden(true); }
