// The settings popover and its two hover buttons.
#include "Brivano/classes/UI/Player/ZelPlayerOtherSettingView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerPanelParts.hpp"

using namespace platform::ui;
namespace parts = zel_player_panel;

namespace {
// Builds a menu of two entries that react to the pointer entering them. One template assembles an
// entry, stores its strip and label in the menu's members through reference parameters, and covers
// it with a hover button that points back at the menu. Entering that button runs its stored menu
// method, which hands the entry's number, strip and label to `choose`. `choose` clears both
// entries before marking one, so at most one is highlighted.
constexpr const char* kSettingArrow = "ic_play_setting_open.png";

// Adds an entry's highlight, arrow, label and hover button at base y `y`.
template <class HoverButton>
void addEntry(ZelPlayerOtherSettingView& menu, double y, const char* text, View*& background,
              brivano::ZelLabel*& label) {
    // The strip is added first so that the arrow, the label and the hover button lie above it.
    background = parts::highlight({0, y, 130, 33});
    menu.addSubview(background);
    menu.addSubview(parts::image({18, y + 13, 7, 10}, kSettingArrow, false));
    label = parts::label({39, y + 11, 56, 16}, text, 12);
    menu.addSubview(label);
    auto* button = new HoverButton({0, y, 130, 33});
    parts::makeClear(*button);
    button->settingView = &menu;
    menu.addSubview(button);
}
} // namespace

ZelPlayerOtherSettingView::ZelPlayerOtherSettingView(Rect frame) : View(frame) {
    parts::makeDark(*this);
    setHidden(true);
    createSoundViews();
    createPictureViews();
}

void ZelPlayerOtherSettingView::createSoundViews() {
    addEntry<ZelPlayerOtherSettingSoundBtn>(*this, 14, "声音", soundBackground, soundLabel);
}

void ZelPlayerOtherSettingView::createPictureViews() {
    addEntry<ZelPlayerOtherSettingPicBtn>(*this, 58, "画面", pictureBackground, pictureLabel);
}

void ZelPlayerOtherSettingView::refresh() {
    for (View* background : {pictureBackground, soundBackground})
        if (background) background->setHidden(true);
    for (brivano::ZelLabel* label : {pictureLabel, soundLabel})
        if (label) label->setTextColor(Color::white());
}

void ZelPlayerOtherSettingView::choose(int which, View* background, brivano::ZelLabel* label) {
    // The highlight is applied only after the delegate returns, so a `refresh` made during that
    // call can't wipe it.
    refresh();
    if (auto delegate = delegateDelegate.lock()) delegate->showSubSttingView(which);
    if (background) background->setHidden(false);
    if (label) label->setTextColor(brivano::rgbColor(0, 153, 255));
}

void ZelPlayerOtherSettingView::pictureBtnClick() { choose(1, pictureBackground, pictureLabel); }

void ZelPlayerOtherSettingView::soundBtnClick() { choose(2, soundBackground, soundLabel); }

void ZelPlayerOtherSettingHoverBtn::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

void ZelPlayerOtherSettingHoverBtn::mouseEntered(const Event&) {
    // `handler_` is a pointer to a menu method, so the two subclasses differ only in the method
    // they pass in.
    if (settingView) (settingView->*handler_)();
}
