// The player controller's control bar: its layout, the play-list tab and the mouse
// layer; play, next, time and seeking; volume and mute; keys, showing and hiding the
// bar, full screen and the end of a live resize; the play-list slide.
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerControlViews.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSliders.hpp"

#include "ui/Animation.hpp"
#include "ui/Controls.hpp"
#include "ui/Slider.hpp"
#include "ui/TableView.hpp"

#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano::ZelBaseButton;

namespace {

// Shared by the tab's width constraint and the slide arithmetic in leftBarHiddenBtnClicked, which
// tests whether the tab's right edge meets the view's edge, so both must use the same number.
constexpr double kTabWidth = 14;

// Keeps the order of the names. That order matters because a button's index picks a picture by its
// position in the list.
std::vector<Image> images(std::initializer_list<const char*> names) {
    std::vector<Image> out;
    for (const char* name : names) out.push_back(Image::named(name));
    return out;
}

// Sets a bar button's index and shows the image it calls for at once.
void setIndex(ZelBaseButton* button, std::int64_t index) {
    // A null button is ignored, so the state methods can run before the bar has been built.
    if (!button) return;
    button->setIndex(index);
    button->updateImage();
}

// A bar button: made at the origin with its size, the rest images (showing the first),
// then the hover images and its action.
ZelBaseButton* makeButton(const char* name, Size size, std::initializer_list<const char*> rest,
                          std::initializer_list<const char*> hover, Button::Action action) {
    auto* button = new ZelBaseButton({0, 0, size.width, size.height});
    button->setObjectName(name);
    // The rest and hover lists run in parallel: position n in each belongs to the same state, so a
    // state added to one list needs its partner in the other.
    button->setDefaultImage(images(rest));
    button->setSelectedImage(images(hover));
    button->addTargetAndAction(std::move(action));
    // Must be off, or constraints derived from the frame at the origin would compete with the ones
    // the load methods add.
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    return button;
}

// A bar time label, 60 x 20 at the origin: clear, 12-point text in its colour and
// alignment, sized to its placeholder.
brivano::ZelLabel* makeTimeLabel(const char* name, TextAlignment alignment, Color color, const char* placeholder) {
    auto* label = new brivano::ZelLabel({0, 0, 60, 20});
    label->setObjectName(name);
    label->setBackgroundColor(Color::clear());
    label->setAlignment(alignment);
    label->setFont(Font::system(12));
    label->setTextColor(color);
    label->setPlaceholderString(placeholder);
    label->sizeToFit();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

// Adds `v` to `bar` with its size and the two edges given.
void place(View* bar, View* v, Size size, std::vector<ConstraintRef> edges) {
    // The view joins the bar before its constraints go in, because a constraint between two views
    // needs them in one hierarchy. The edges come in by value, so the two size constraints can be
    // appended without touching the caller's list.
    bar->addSubview(v);
    edges.push_back(Constraint::fixed(v, LayoutAttribute::Width, size.width));
    edges.push_back(Constraint::fixed(v, LayoutAttribute::Height, size.height));
    bar->addConstraints(edges);
}

// "HH:MM:SS" of a time in milliseconds, hours widening as needed.
std::string clockText(double ms, const char* prefix) {
    // Whole seconds, with the fraction dropped. For example 3725400 ms becomes 3725 s: 3725 / 3600
    // is 1, 62 % 60 is 2 and 3725 % 60 is 5, giving "01:02:05".
    const long long seconds = static_cast<long long>(ms / 1000);
    char text[64];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", prefix, seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    return text;
}

// Takes a level from 0 to 1 and cuts the fraction instead of rounding: 0.625 gives 62.5 and shows
// as "62%".
std::string percentText(float level) { return std::to_string(static_cast<int>(level * 100)) + "%"; }

// Writes the level under its own key, apart from the mute flag, so muting can leave the last level
// in place for soundBtnClick to read back.
void storeLevel(float level) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(kZelPlayerVolumeKey, platform::JsonValue(double(level)));
    defaults.synchronize();
}

// The flag is stored as the string "1" or "0", not as a boolean, so a reader of this key has to
// compare text.
void storeMute(bool muted) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(kZelPlayerMuteKey, platform::JsonValue(std::string(muted ? "1" : "0")));
    defaults.synchronize();
}

// The sound button's index for a level: muted, weak, full.
std::int64_t soundIndex(std::optional<float> level) {
    // Unset counts as muted. Otherwise 0.004 gives 0, 0.3 gives 1 and exactly 0.5 already gives 2.
    // The 0.005 limit is the same one applyVolume and soundBtnClick use to call a level silent.
    if (!level || *level < 0.005f) return 0;
    return *level < 0.5f ? 1 : 2;
}

} // namespace

// ---- layout ----

void ZelPlayerViewController::loadMouseControlView() {
    View* root = view();
    mouseControlView = new ZelPlayerMouseControlView(root->bounds());
    mouseControlView->setObjectName("mouseControlView");
    // weak_from_this yields a usable pointer only once a shared_ptr owns the controller, so this
    // cannot be called from the constructor.
    mouseControlView->delegateDelegate = weak_from_this();
    mouseControlView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(mouseControlView);
    root->addConstraints({Constraint::equal(mouseControlView, LayoutAttribute::Top, root, LayoutAttribute::Top),
                          Constraint::equal(mouseControlView, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom),
                          Constraint::equal(mouseControlView, LayoutAttribute::Leading, root, LayoutAttribute::Leading),
                          Constraint::equal(mouseControlView, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing)});
}

// The order of the calls matters. The background goes in first so that it lies behind the
// controls, and some controls are pinned to earlier ones: next to play, the current time to next,
// the duration to the current time, and full screen to sound. Moving a call ahead of its anchor
// would build a constraint on a view that does not exist yet.
void ZelPlayerViewController::loadBottomBar() {
    View* root = view();
    bottomView = new ZelPlayerBottomView({0, 0, 100, 65});
    bottomView->setObjectName("bottomView");
    bottomView->controller = this;
    bottomView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(bottomView);
    root->addConstraints({Constraint::fixed(bottomView, LayoutAttribute::Height, 65),
                          Constraint::equal(bottomView, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom),
                          Constraint::equal(bottomView, LayoutAttribute::Leading, root, LayoutAttribute::Leading),
                          Constraint::equal(bottomView, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing)});
    loadBackgroundImage();
    loadPlayBtn();
    loadNextBtn();
    loadPlayTime();
    loadDurationTime();
    loadOtherBtn();
    loadSubtitleBtn();
    loadSoundBtn();
    loadListBtn();
    loadFullScreenBtn();
    loadPlaySlider();
}

void ZelPlayerViewController::loadBackgroundImage() {
    auto* background = new ImageView({0, 0, 100, 65});
    background->setObjectName("bottomBackground");
    background->setImage(Image::named("ic_play_bottom_bar.png"));
    // Width and height scale separately, so the picture stretches across the bar at whatever width
    // the window gives it.
    background->setImageScaling(ImageScaling::AxesIndependently);
    background->setTranslatesAutoresizingMaskIntoConstraints(false);
    View* bar = bottomView;
    bar->addSubview(background);
    bar->addConstraints({Constraint::fixed(background, LayoutAttribute::Height, 65),
                         Constraint::equal(background, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom),
                         Constraint::equal(background, LayoutAttribute::Leading, bar, LayoutAttribute::Leading),
                         Constraint::equal(background, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing)});
}

// Each action holds the controller weakly.
#define ZEL_ACTION(call) weakly(this, [](ZelPlayerViewController& self, View*) { self.call; })

void ZelPlayerViewController::loadPlayBtn() {
    // Agrees with the button's starting picture: index 0 is the one showPlayState uses while
    // playing.
    isPlaying = true;
    playBtn = makeButton("playBtn", {22, 22}, {"ic_play_pausr.png", "ic_play_play.png"},
                         {"ic_play_pausr_hover.png", "ic_play_play_hover.png"}, ZEL_ACTION(playBtnClick()));
    View* bar = bottomView;
    place(bar, playBtn, {22, 22},
          {Constraint::equal(playBtn, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -12),
           Constraint::equal(playBtn, LayoutAttribute::Leading, bar, LayoutAttribute::Leading, 24)});
}

void ZelPlayerViewController::loadNextBtn() {
    // Starts as "nothing to go to", matching the disabled picture at index 0, until updateNextBtn
    // has looked at the play list.
    isNext = false;
    nextBtn = makeButton("nextBtn", {20, 20}, {"ic_play_next_disabled.png", "ic_play_next.png"},
                         {"ic_play_next_disabled.png", "ic_play_next_hover.png"}, ZEL_ACTION(nextBtnClick()));
    View* bar = bottomView;
    // The leading edge counts from the play button, not the bar: 24 + 44 puts this button 68
    // points in. The time label then starts at 68 + 40 = 108, so moving the play button shifts the
    // whole left group.
    place(bar, nextBtn, {20, 20},
          {Constraint::equal(nextBtn, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -13),
           Constraint::equal(nextBtn, LayoutAttribute::Leading, playBtn, LayoutAttribute::Leading, 44)});
}

void ZelPlayerViewController::loadPlayTime() {
    currentPlayTimeLabel = makeTimeLabel("currentPlayTimeLabel", TextAlignment::Right, Color::white(), "10:26");
    View* bar = bottomView;
    place(bar, currentPlayTimeLabel, {60, 20},
          {Constraint::equal(currentPlayTimeLabel, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -10),
           Constraint::equal(currentPlayTimeLabel, LayoutAttribute::Leading, nextBtn, LayoutAttribute::Leading, 40)});
}

void ZelPlayerViewController::loadDurationTime() {
    durationTimeLabel = makeTimeLabel("durationTimeLabel", TextAlignment::Left, Color::rgba(0.6353, 0.6353, 0.6353, 1),
                                      " / 88:07");
    View* bar = bottomView;
    place(bar, durationTimeLabel, {60, 20},
          {Constraint::equal(durationTimeLabel, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -10),
           Constraint::equal(durationTimeLabel, LayoutAttribute::Leading, currentPlayTimeLabel,
                             LayoutAttribute::Trailing, 1)});
}

void ZelPlayerViewController::loadOtherBtn() {
    auto* other = makeButton("otherSettingBtn", {22, 22}, {"ic_play_other_setting.png"},
                             {"ic_play_other_setting_hover.png"}, ZEL_ACTION(otherBtnClick()));
    View* bar = bottomView;
    place(bar, other, {22, 22},
          {Constraint::equal(other, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -13),
           Constraint::equal(other, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -308)});
}

void ZelPlayerViewController::loadSubtitleBtn() {
    subtitleBtn = makeButton("subtitleBtn", {22, 22}, {"ic_play_subtitle.png"}, {"ic_play_subtitle_hover.png"},
                             ZEL_ACTION(subtitleBtnClick()));
    View* bar = bottomView;
    place(bar, subtitleBtn, {22, 22},
          {Constraint::equal(subtitleBtn, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -12),
           Constraint::equal(subtitleBtn, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -258)});
}

void ZelPlayerViewController::loadSoundBtn() {
    // Three pictures in the order soundIndex numbers them: 0 muted, 1 weak, 2 full.
    soundBtn = makeButton("soundBtn", {22, 22}, {"ic_play_mute.png", "ic_play_sound_weak.png", "ic_play_sound_max.png"},
                          {"ic_play_mute_hover.png", "ic_play_sound_weak_hover.png", "ic_play_sound_max_hover.png"},
                          ZEL_ACTION(soundBtnClick()));
    View* bar = bottomView;
    place(bar, soundBtn, {22, 22},
          {Constraint::equal(soundBtn, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -12),
           Constraint::equal(soundBtn, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -210)});
    setIndex(soundBtn, soundIndex(volumeData));
}

void ZelPlayerViewController::loadListBtn() {
    listBtn = makeButton("listBtn", {22, 22}, {"ic_play_list_show.png"}, {"ic_play_list_show_hover.png"},
                         ZEL_ACTION(listBtnClick()));
    View* bar = bottomView;
    place(bar, listBtn, {22, 22},
          {Constraint::equal(listBtn, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -12),
           Constraint::equal(listBtn, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -62)});
}

void ZelPlayerViewController::loadFullScreenBtn() {
    fullScreenBtn = makeButton("fullScreenBtn", {22, 22}, {"ic_play_fullscreen.png", "ic_play_smallscreen.png"},
                               {"ic_play_fullscreen_hover.png", "ic_play_smallscreen_hover.png"},
                               ZEL_ACTION(fullScreenBtnClick()));
    View* bar = bottomView;
    // Pinned to the sound button, whose trailing edge is at -210, so this one ends at -210 + 196 =
    // -14 from the bar's edge. Moving the sound button moves it too.
    place(bar, fullScreenBtn, {22, 22},
          {Constraint::equal(fullScreenBtn, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -12),
           Constraint::equal(fullScreenBtn, LayoutAttribute::Trailing, soundBtn, LayoutAttribute::Trailing, 196)});
}

void ZelPlayerViewController::loadPlaySlider() {
    playSlider = new Slider({0, 0, 100, 20});
    playSlider->setObjectName("playSlider");
    // The cell is set up before it is moved into the slider, since the local pointer is empty
    // afterwards. onPlayTimer later gets it back through playSlider->cell() to update the buffered
    // share.
    auto cell = std::make_unique<ZelPlaySliderCell>();
    cell->cacheValue = 0.001;
    playSlider->setCell(std::move(cell));
    // The downcast holds because this action is installed on a Slider, which arrives as the
    // sender.
    playSlider->setAction(weakly(
        this, [](ZelPlayerViewController& self, View* sender) { self.seekTime(static_cast<Slider*>(sender)); }));
    playSlider->setTranslatesAutoresizingMaskIntoConstraints(false);
    View* bar = bottomView;
    bar->addSubview(playSlider);
    bar->addConstraints({Constraint::fixed(playSlider, LayoutAttribute::Height, 20),
                         Constraint::equal(playSlider, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -44),
                         Constraint::equal(playSlider, LayoutAttribute::Leading, bar, LayoutAttribute::Leading, 16),
                         Constraint::equal(playSlider, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -16)});
}

void ZelPlayerViewController::loadHiddenBtn() {
    View* root = view();
    // The returned tag is kept because the rectangle is fixed at the present bounds; resizeScreen
    // needs the tag to replace it after a size change.
    hiddernBtnTrack = root->addTrackingRect(root->bounds(), nullptr, false, this);
    hiddenBtn = makeButton("hiddenBtn", {kTabWidth, 72}, {"diaplaybtn_bar.png", "hiddenbtn_bar.png"},
                           {"diaplaybtn_bar_hover.png", "hiddenbtn_bar_hover.png"}, ZEL_ACTION(leftBarHiddenBtnClicked()));
    root->addSubview(hiddenBtn);
    hiddenBtnConstraints = Constraint::equal(hiddenBtn, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing, 0);
    root->addConstraints({Constraint::fixed(hiddenBtn, LayoutAttribute::Width, kTabWidth),
                          Constraint::fixed(hiddenBtn, LayoutAttribute::Height, 72),
                          Constraint::equal(hiddenBtn, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY),
                          hiddenBtnConstraints});
    // Starts hidden and appears together with the bar through showBottomBar.
    hiddenBtn->setHidden(true);
}

// Needs loadBottomBar to have run, as both views are added to bottomView. The label is made before
// the slider because the slider is handed a pointer to it.
void ZelPlayerViewController::loadVolumeSlider() {
    volumeLabel = makeHint({0, 0, 45, 22}, "volumeLabel", Color::rgba(0, 0, 0, 0.6), "42%");

    volumeSlider = new ZelPlayerVolumeSlider({0, 0, 90, 22});
    volumeSlider->setObjectName("volumeSlider");
    volumeSlider->volumeLabel = volumeLabel;
    volumeSlider->setCell(std::make_unique<ZelVolumeSliderCell>());
    volumeSlider->setAction(weakly(
        this, [](ZelPlayerViewController& self, View* sender) { self.changeVolume(static_cast<Slider*>(sender)); }));
    volumeSlider->setTranslatesAutoresizingMaskIntoConstraints(false);

    View* bar = bottomView;
    place(bar, volumeLabel, {45, 22},
          {Constraint::equal(volumeLabel, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -36),
           Constraint::equal(volumeLabel, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -140)});
    // A width of 90 ending at -110 makes the slider start at -200, ten points to the right of the
    // sound button, which ends at -210.
    place(bar, volumeSlider, {90, 22},
          {Constraint::equal(volumeSlider, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, -12),
           Constraint::equal(volumeSlider, LayoutAttribute::Trailing, bar, LayoutAttribute::Trailing, -110)});

    // While muted, the slider and label show zero but volumeData keeps its level, so the picture
    // of silence does not overwrite the level to return to.
    if (isMute.value_or(false)) {
        volumeSlider->setFloatValue(0);
        volumeLabel->setStringValue("0%");
    } else {
        const float level = volumeData.value_or(0);
        volumeSlider->setFloatValue(level);
        volumeLabel->setStringValue(percentText(level));
    }
}

// ---- showing and hiding ----

void ZelPlayerViewController::hiddenBottomView() {
    // The bar goes away only while the play list, subtitle panel and settings are all closed. An
    // unset flag counts as closed. Direct calls to showBottomBar(false), as in mouseExited, do not
    // consult these flags.
    if (hiddenListView.value_or(true) && subtitleViewHidden.value_or(true) && hiddenSettingView.value_or(true))
        showBottomBar(false);
}

void ZelPlayerViewController::mouseMoved(const Event&) { showBottomBar(true); }

void ZelPlayerViewController::mouseExited(const Event&) { showBottomBar(false); }

void ZelPlayerViewController::showBottomBar(bool shown) {
    if (hiddenBtn) hiddenBtn->setHidden(!shown);
    if (bottomView) bottomView->setHidden(!shown);
    // Must come after the visibility change, because it reads bottomView->isHidden() to decide how
    // much room the subtitles need.
    keepSubtitlesClearOfBar();
}

void ZelPlayerViewController::keepSubtitlesClearOfBar() {
    if (!player) return;
    const double height = view() ? view()->frame().height : 0;
    const bool barUp = bottomView && !bottomView->isHidden() && height > 0;
    // The space is passed as a share of the view's height, not in points, so it has to be worked
    // out again whenever the height changes; the full-screen and resize handlers do so. A height
    // of 0 counts as no bar, which also avoids dividing by zero.
    player->setSubtitleBottomSpace(barUp ? kBottomBarHeight / height : 0);
}

// ---- play, next, time, seeking ----

void ZelPlayerViewController::showPlayState(bool playing) {
    // Changes the flag and the icon without commanding the player, for reflecting a state that
    // already holds. playBtnClick is the one that also pauses or plays.
    isPlaying = playing;
    setIndex(playBtn, playing ? 0 : 1);
}

void ZelPlayerViewController::playBtnClick() {
    // An unset state counts as not playing, so a press then starts playback. The flag and icon
    // change before the player is called, so code reached from that call already finds the new
    // state.
    if (isPlaying.value_or(false)) {
        isPlaying = false;
        setIndex(playBtn, 1);
        if (player) player->pause();
    } else {
        isPlaying = true;
        setIndex(playBtn, 0);
        if (player) player->play();
    }
}

void ZelPlayerViewController::updateNextBtn() {
    isNext = false;
    // The row must be checked for a negative value before the cast to an unsigned type: -1 would
    // wrap round to a start of 0 and scan the whole list.
    if (playListTableView && playListTableView->currentRow && *playListTableView->currentRow >= 0) {
        const auto& entries = playListTableView->datasource;
        // Looks only at rows after the current one and stops at the first with status 1 or 3. With
        // five entries and row 2 current it tests rows 3 and 4; on the last row the loop does not
        // run and the button shows as disabled.
        for (std::size_t i = std::size_t(*playListTableView->currentRow) + 1; i < entries.size(); ++i)
            if (entries[i] && (entries[i]->status == 1 || entries[i]->status == 3)) {
                isNext = true;
                break;
            }
    }
    setIndex(nextBtn, *isNext ? 1 : 0);
}

void ZelPlayerViewController::onPlayTimer() {
    if (!player) return;
    const double duration = player->duration();
    const double playable = player->playableDuration();
    const double position = player->currentPlayPosition();
    if (durationTimeLabel) durationTimeLabel->setStringValue(clockText(duration, "/"));
    if (currentPlayTimeLabel) currentPlayTimeLabel->setStringValue(clockText(position, ""));
    // A duration of 0 gives no ratio inside (0, 1): the slider stays.
    const double played = position / duration;
    if (playSlider && played > 0 && played < 1) playSlider->setDoubleValue(played);
    // Same strict limits as for the played share: 300000 of 600000 ms gives 0.5 and is drawn,
    // while a result of 0, 1 or beyond leaves the last cacheValue standing. The cell is a plain
    // value holder here, so the slider has to be told to redraw.
    const double buffered = playable / duration;
    if (playSlider && buffered > 0 && buffered < 1)
        if (auto* cell = dynamic_cast<ZelPlaySliderCell*>(playSlider->cell())) {
            cell->cacheValue = buffered;
            playSlider->setNeedsDisplay();
        }
}

void ZelPlayerViewController::seekTime(Slider* sender) {
    if (!player || !sender) return;
    const double v = sender->doubleValue();
    const double duration = player->duration();
    // Set before the seek is issued, so it already holds if the seek leads back into this
    // controller.
    seekStuck = true;
    // The slider holds a share of the duration, as onPlayTimer writes it, so 0.25 of a 600000 ms
    // film seeks to 150000 ms.
    player->seek(v * duration);
}

// ---- volume ----

void ZelPlayerViewController::applyVolume(float level) {
    // The common path for slider and wheel: it keeps level, stored values, player, slider, label
    // and icon in step. Mute follows from the level, so dragging to zero mutes and raising the
    // level from there unmutes.
    volumeData = level;
    storeLevel(level);
    // The player takes whole steps up to 128 for a full level, with the fraction cut: 0.5 gives 64
    // and 0.3 gives 38.
    if (player) player->setAudioVolume(static_cast<int>(level * 128));
    if (volumeSlider) volumeSlider->setFloatValue(level);
    if (volumeLabel) volumeLabel->setStringValue(percentText(level));
    const bool muted = level < 0.005f;
    setIndex(soundBtn, soundIndex(level));
    isMute = muted;
    storeMute(muted);
}

void ZelPlayerViewController::changeVolume(Slider* sender) {
    if (!sender) return;
    applyVolume(sender->floatValue());
    // Only a change through the slider reveals the percentage; scrollWheelAction updates its text
    // but leaves its visibility alone.
    if (volumeLabel) volumeLabel->setHidden(false);
}

void ZelPlayerViewController::scrollWheelAction(double deltaY) {
    if (!player) return;
    // A delta of 10 moves the level by 0.1, and the clamp holds 0.95 + 0.1 at 1. Muting leaves
    // volumeData as it was, so a scroll while muted starts from the earlier level, not from zero.
    const float level = std::clamp(volumeData.value_or(0) + float(deltaY / 100), 0.0f, 1.0f);
    applyVolume(level);
}

void ZelPlayerViewController::soundBtnClick() {
    if (isMute.value_or(false)) {
        isMute = false;
        storeMute(false);
        // Unmuting goes back to the stored level, which the mute branch below leaves untouched.
        float level = float(platform::UserDefaults::standard().real(kZelPlayerVolumeKey).value_or(0));
        // A stored level that is itself silent, as after dragging the slider to zero, would make
        // unmuting inaudible. It is replaced by 0.49, which shows as "49%" with the weak icon and
        // reaches the player as 62.
        if (level < 0.005f) {
            level = 0.49f;
            storeLevel(level);
        }
        volumeData = level;
        setIndex(soundBtn, level < 0.5f ? 1 : 2);
        if (volumeSlider) volumeSlider->setFloatValue(level);
        if (volumeLabel) volumeLabel->setStringValue(percentText(level));
        if (player) player->setAudioVolume(static_cast<int>(level * 128));
    } else {
        // Silences the player and the display but leaves volumeData and the stored level alone;
        // without that there would be nothing to return to.
        isMute = true;
        storeMute(true);
        setIndex(soundBtn, 0);
        if (volumeSlider) volumeSlider->setFloatValue(0);
        if (volumeLabel) volumeLabel->setStringValue("0%");
        if (player) player->setAudioVolume(0);
    }
}

// ---- the mouse layer ----

void ZelPlayerViewController::closeSubtitleAndSettings() {
    // Comparing the optional with false is true only when it is set and false, so a panel whose
    // flag was never set counts as closed and is skipped.
    if (subtitleViewHidden == false) {
        subtitleViewHidden = true;
        if (tableViewScrollView) tableViewScrollView->setHidden(true);
    }
    if (hiddenSettingView == false) hideSettingViews();
}

void ZelPlayerViewController::closePanels() {
    // leftBarHiddenBtnClicked is a toggle, so it may be called only when the list is known to be
    // open; otherwise this would open it. It closes the other panels itself, and the next call
    // covers the case where the list was already closed.
    if (hiddenListView == false) leftBarHiddenBtnClicked();
    closeSubtitleAndSettings();
}

void ZelPlayerViewController::leftMouseClicked(int clickCount) {
    // With the right-click menu up, the click is used to dismiss it and must not also pause the
    // film or switch the screen.
    if (rightClicking) {
        cancelRightClickView();
        return;
    }
    // Runs for each click. If a double-click arrives as a count of 1 and then of 2, the two
    // toggles cancel out and playback goes on as before while the window changes size.
    playBtnClick();
    if (clickCount == 1) closePanels();
    else if (clickCount >= 2 && playerWindow) playerWindow->toggleFullScreen();
}

// ---- full screen and resizing ----

void ZelPlayerViewController::fullScreenBtnClick() {
    if (rightClicking) {
        cancelRightClickView();
        // The menu gets 200 ms to go away before the window starts to change. The delayed call
        // holds the controller weakly, so closing the player within that time is harmless to it.
        platform::mainQueue().after(200ms,
                                    weakly(this, [](ZelPlayerViewController& self) { self.changeFullScreen(); }));
        return;
    }
    changeFullScreen();
}

void ZelPlayerViewController::changeFullScreen() {
    if (playerWindow) playerWindow->toggleFullScreen();
}

namespace {
// Compares the sender so that notifications from other windows are ignored; a null window matches
// nothing.
bool fromWindow(const platform::Notification& n, const Window* window) { return window && n.sender == window; }
} // namespace

void ZelPlayerViewController::enterFullScreen(const platform::Notification& n) {
    if (!fromWindow(n, playerWindow)) return;
    // The icon follows the window's notification, not the click, so it also comes out right when a
    // double-click on the picture did the switching.
    setIndex(fullScreenBtn, 1);
    fullScreenInd = true;
    keepSubtitlesClearOfBar();
    fitVideoWindow();
}

void ZelPlayerViewController::exitFullScreen(const platform::Notification& n) {
    if (!fromWindow(n, playerWindow)) return;
    setIndex(fullScreenBtn, 0);
    fullScreenInd = false;
    keepSubtitlesClearOfBar();
    fitVideoWindow();
}

void ZelPlayerViewController::resizeScreen(const platform::Notification& n) {
    if (!fromWindow(n, playerWindow) || !view()) return;
    keepSubtitlesClearOfBar();
    View* root = view();
    // The old rectangle and area still describe the former bounds, so each is removed before its
    // replacement is added; otherwise they would pile up with every resize. The new tag and area
    // are kept for the next round.
    if (hiddernBtnTrack) root->removeTrackingRect(*hiddernBtnTrack);
    hiddernBtnTrack = root->addTrackingRect(root->bounds(), nullptr, false, this);
    if (trackingArea) root->removeTrackingArea(trackingArea);
    trackingArea = std::make_shared<TrackingArea>(root->bounds(), TrackingMouseMoved | TrackingActiveInKeyWindow, this);
    root->addTrackingArea(trackingArea);
    if (playerSubWindow) {
        // The video window is fitted first, then detached and attached again, which puts it back
        // in order below the player window.
        fitVideoWindow();
        playerWindow->removeChildWindow(playerSubWindow.get());
        playerWindow->addChildWindow(playerSubWindow.get(), WindowOrdering::Below);
    }
}

// ---- keys ----

void ZelPlayerViewController::keyDown(const Event& e) {
    switch (e.keyCode) {
    case keycode::Space: playBtnClick(); return;
    case keycode::Escape:
        // The right-click menu first, as a press on its backdrop closes it.
        if (rightClicking) {
            cancelRightClickView();
            return;
        }
        // One press closes whichever panels are open and stops there. Only with no menu and no
        // panel does Escape reach the base class.
        if (hiddenListView == false || subtitleViewHidden == false || hiddenSettingView == false) {
            closePanels();
            return;
        }
        ViewController::keyDown(e);
        return;
    case keycode::RightArrow:
        if (player) {
            // Positions are in milliseconds, so this is a 20-second step. At 590000 of 600000 the
            // target of 610000 lies past the end and no seek is made; the key still counts as
            // handled.
            const double target = player->currentPlayPosition() + 20000;
            if (player->duration() > target) player->seek(target);
        }
        return;
    case keycode::LeftArrow:
        if (player) {
            const double target = player->currentPlayPosition() - 20000;
            // Only targets above zero are sought: at 15000 the target is -5000 and the position
            // stays. The key does not jump to the start instead.
            if (target > 0) player->seek(target);
        }
        return;
    default: ViewController::keyDown(e);
    }
}

// ---- the play-list slide ----

void ZelPlayerViewController::leftBarHiddenBtnClicked() {
    if (!view() || !hiddenBtn || !playListView) return;
    const double width = view()->frame().width;
    // Runs before the slide in both directions, so the list never opens alongside the subtitle or
    // settings panel.
    closeSubtitleAndSettings();
    Rect panel = playListView->frame();
    // The panel's own position decides the direction. Closed means parked with its left edge
    // exactly on the view's width, so code that places the closed panel must use that same value;
    // at another position it counts as open and slides out.
    if (panel.x == width) {
        panel.x = width - kPlayListWidth - kPlayListGap;
        hiddenListView = false;
        setIndex(hiddenBtn, 1);
    } else {
        panel.x = width;
        hiddenListView = true;
        setIndex(hiddenBtn, 0);
    }
    Rect tab = hiddenBtn->frame();
    // The tab is judged by its own right edge. In a view 1000 wide it rests at 986, as 986 + 14 is
    // 1000, and moves to 1000 - 14 less the list's width and gap. That is 14 left of the panel's
    // new x, so the tab stays attached to the panel's edge.
    tab.x = tab.x + kTabWidth == width ? width - kTabWidth - kPlayListWidth - kPlayListGap : width - kTabWidth;
    // The slide runs on the main run loop (timers and player callbacks go on meanwhile);
    // adjustFrame follows 0.25 s after it ends.
    auto adjust = weakly(this, [](ZelPlayerViewController& self) { self.adjustFrame(); });
    animateFrame(playListView, panel, 0.25, {}, TimingFunction::EaseIn);
    // Both slides take the same time and curve so that tab and panel move as one, and the
    // follow-up therefore hangs on the tab's slide alone.
    animateFrame(
        hiddenBtn, tab, 0.25, [adjust] { platform::mainQueue().after(250ms, adjust); }, TimingFunction::EaseIn);
}
