// The right-click menu and its hover buttons.
#include "Brivano/classes/UI/Player/ZelPlayerRightClickView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerPanelParts.hpp"

using namespace platform::ui;
namespace parts = zel_player_panel;

namespace {
// Builds a menu of five rows in which hovering and clicking do different things. `addRow`
// assembles a row, and the create methods keep its strip, label and arrow in members. Entering a
// row runs its hover method, which resets the menu through `refresh`, asks the controller for the
// row's side panel if it has one, and highlights the row. Clicks act on the full-screen and
// open-file rows and go to the controller. Once the controller is gone, hovering still highlights
// rows, but no panel opens and clicks do nothing.
constexpr const char* kRightClickArrow = "ic_play_right_click_open.png";
constexpr const char* kArrowSelected = "ic_play_right_click_open_select.png";

// The parts of a row that change on hover. `arrow` stays null for a row without a side panel.
struct Row {
    View* background = nullptr;
    brivano::ZelLabel* label = nullptr;
    ImageView* arrow = nullptr;
};

// A row whose strip lies at `y`: background, label, arrow (when `withArrow`), the
// hover button, the click button (when `click` is set), then a separator at
// `separatorY` (when not 0).
template <class HoverButton>
Row addRow(ZelPlayerRightClickView& menu, double y, const char* text, bool withArrow, Button::Action click,
           double separatorY) {
    Row row;
    row.background = parts::highlight({0, y, 132, 33});
    menu.addSubview(row.background);
    // Row bases end in .5, and these offsets bring the content to whole points: base 139.5 puts
    // the label at 146 and the arrow at 151.
    row.label = parts::label({17, y + 6.5, 69, 20}, text, 14);
    menu.addSubview(row.label);
    if (withArrow) {
        row.arrow = parts::image({109, y + 11.5, 7, 10}, kRightClickArrow, false);
        menu.addSubview(row.arrow);
    }
    // Added before the click button, which therefore lies on top and takes the clicks; hovering is
    // noticed through this button's tracking rectangle over the same area.
    auto* hover = new HoverButton(Rect{0, y, 132, 33});
    parts::makeClear(*hover);
    hover->parentView = &menu;
    menu.addSubview(hover);
    // The picture, sound and subtitle rows pass an empty action and so get no click button.
    if (click) menu.addSubview(parts::clearButton({0, y, 132, 33}, std::move(click)));
    // The line falls in the gap between two strips: 181 lies between the picture strip's top edge,
    // 139.5 + 33 = 172.5, and the full-screen strip's base at 183.5.
    if (separatorY > 0) {
        auto* line = new View({10, separatorY, 112, 1});
        line->setWantsLayer(true);
        line->setBackgroundColor(Color::rgba(250 / 255.0, 250 / 255.0, 250 / 255.0, 0.2));
        menu.addSubview(line);
    }
    return row;
}
} // namespace

ZelPlayerRightClickView::ZelPlayerRightClickView(Rect frame) : View(frame) {
    parts::makeDark(*this);
    // The rows run from top to bottom, their bases 44 points apart from 183.5 down to 7.5.
    createFullScreenLabel();
    createPictureLabel();
    createSoundLabel();
    createSubtitleLabel();
    createOpenfileLabel();
}

void ZelPlayerRightClickView::createFullScreenLabel() {
    const Row row = addRow<ZelPlayerRightClickFullScreenBtn>(*this, 183.5, "进入全屏", false,
                                                             [this](View*) { fullScreenBtnClick2(); }, 181);
    fullScreenBackground = row.background;
    fullScreenLabel = row.label;
}

void ZelPlayerRightClickView::createPictureLabel() {
    const Row row = addRow<ZelPlayerRightClickPictureBtn>(*this, 139.5, "画面", true, {}, 0);
    pictureBackground = row.background;
    pictureLabel = row.label;
    pictureImage = row.arrow;
}

void ZelPlayerRightClickView::createSoundLabel() {
    const Row row = addRow<ZelPlayerRightClickSoundBtn>(*this, 95.5, "声音", true, {}, 0);
    soundBackground = row.background;
    soundLabel = row.label;
    soundImage = row.arrow;
}

void ZelPlayerRightClickView::createSubtitleLabel() {
    const Row row = addRow<ZelPlayerRightClickSubtitleBtn>(*this, 51.5, "字幕", true, {}, 0);
    subtitleBackground = row.background;
    subtitleLabel = row.label;
    subtitleImage = row.arrow;
}

void ZelPlayerRightClickView::createOpenfileLabel() {
    const Row row = addRow<ZelPlayerRightClickOpenfileBtn>(*this, 7.5, "打开文件", false,
                                                           [this](View*) { openfileBtnClick2(); }, 47);
    openfileBackground = row.background;
    openfileLabel = row.label;
}

// Returns the menu to its plain state and hides all three side panels. The rows are reset before
// the controller is looked up, so they turn plain even when it no longer exists.
void ZelPlayerRightClickView::refresh() {
    for (View* background :
         {fullScreenBackground, pictureBackground, soundBackground, subtitleBackground, openfileBackground})
        if (background) background->setHidden(true);
    for (brivano::ZelLabel* label : {fullScreenLabel, pictureLabel, soundLabel, subtitleLabel, openfileLabel})
        if (label) label->setTextColor(Color::rgba(1, 1, 1, 1));
    for (ImageView* arrow : {pictureImage, soundImage, subtitleImage})
        if (arrow) arrow->setImage(Image::named(kRightClickArrow));
    auto c = controller.lock();
    if (!c) return;
    for (auto side : {ZelPlayerRightClickSide::Picture, ZelPlayerRightClickSide::Sound, ZelPlayerRightClickSide::Subtitle})
        c->showRightClickSide(side, false);
}

// Marks one row and leaves the others alone, so callers run `refresh` first. The rows without an
// arrow pass null for it.
void ZelPlayerRightClickView::highlight(View* background, brivano::ZelLabel* label, ImageView* arrow) {
    if (background) background->setHidden(false);
    if (label) label->setTextColor(brivano::rgbColor(0, 153, 255));
    if (arrow) arrow->setImage(Image::named(kArrowSelected));
}

// Has no panel of its own, but its `refresh` still closes the one opened by the row the pointer
// came from.
void ZelPlayerRightClickView::fullScreenBtnClick() {
    refresh();
    highlight(fullScreenBackground, fullScreenLabel, nullptr);
}

void ZelPlayerRightClickView::pictureBtnClick() {
    // `refresh` has to come first: it hides all three side panels, so running it after the next
    // line would close the panel just opened.
    refresh();
    if (auto c = controller.lock()) c->showRightClickSide(ZelPlayerRightClickSide::Picture, true);
    highlight(pictureBackground, pictureLabel, pictureImage);
}

void ZelPlayerRightClickView::SoundBtnClick() {
    // Coming from the picture row, this hides the picture panel and clears that row before the
    // sound panel is requested.
    refresh();
    if (auto c = controller.lock()) c->showRightClickSide(ZelPlayerRightClickSide::Sound, true);
    highlight(soundBackground, soundLabel, soundImage);
}

void ZelPlayerRightClickView::subtitleBtnClick() {
    refresh();
    if (auto c = controller.lock()) c->showRightClickSide(ZelPlayerRightClickSide::Subtitle, true);
    highlight(subtitleBackground, subtitleLabel, subtitleImage);
}

void ZelPlayerRightClickView::openfileBtnClick() {
    refresh();
    highlight(openfileBackground, openfileLabel, nullptr);
}

// The click action, separate from the hover method above: it leaves the highlight as it is and
// only forwards to the controller.
void ZelPlayerRightClickView::fullScreenBtnClick2() {
    if (auto c = controller.lock()) c->fullScreenBtnClick();
}

void ZelPlayerRightClickView::openfileBtnClick2() {
    if (auto c = controller.lock()) c->playAddBtnClick();
}

void ZelPlayerRightClickHoverBtn::viewDidMoveToWindow() {
    // The rectangle is taken from the bounds at this moment, and nothing is added while the button
    // has no window.
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

void ZelPlayerRightClickHoverBtn::mouseEntered(const Event&) {
    // Calls the menu method held in `handler_`, so one implementation serves the hover buttons of
    // all five rows.
    if (parentView) (parentView->*handler_)();
}
