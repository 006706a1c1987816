// The player's control bar on the application's screens, on the virtual clock with the
// recording player: the layout, play and pause, the time refresh, seeking by slider and
// keys, volume and mute by slider, wheel and button, clicks on the video, showing and
// hiding, full screen and the end of a live resize, the play-list slide, and the
// drawing of the sliders' cells.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerControlViews.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSliders.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Slider.hpp"
#include "ui/TableView.hpp"

#include "base/NotificationCenter.hpp"
#include "base/UserDefaults.hpp"

#include <QApplication>
#include <QPainter>
#include <QWindow>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;
using platform::ui::player::FakeKMacPlayer;

namespace {

struct PlayerBarFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        installFakePlayers();
    }
    ZelPlayerViewController& c() { return *app().playerWindow->playerViewController; }
    Window& window() { return *app().playerWindow; }
    FakeKMacPlayer& fake() { return *fakes.back(); }
    void open(const std::string& name) {
        app().openPlayerWindow(brivano::localPlayItem(makeFile(name)));
        settle();
    }
    // The recorded calls from `from` on.
    std::vector<std::string> callsSince(std::size_t from) {
        const auto& all = fake().calls();
        return {all.begin() + long(std::min(from, all.size())), all.end()};
    }
    // A position as the recording player writes it down.
    static std::string recorded(double ms) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", ms);
        return text;
    }
    // Lets a run of presses end, so the next press counts 1 again.
    void pauseBetweenClicks() { advance(std::chrono::milliseconds(QApplication::doubleClickInterval() + 1)); }
    static bool shown(const View* v) { return v && !v->isHidden(); }
};

using PlayerBar = PlayerBarFixture;

} // namespace

// Every control's frame in the bar (bottom-left origin) at 1080 x 622 and after the
// window grows to 1200 x 700: the left group stays, the right group and the slider's
// end follow the right edge.
TEST_F(PlayerBar, TheBarLaysOutItsControlsAndFollowsTheWindow) {
    open("layout.mp4");
    auto& p = c();
    auto* bar = p.bottomView;
    ASSERT_TRUE(bar && p.playBtn && p.volumeSlider && p.hiddenBtn && p.playSlider);
    auto* other = AppFixture::view<View>(window(), "otherSettingBtn");
    ASSERT_TRUE(other);
    struct Row {
        const View* v;
        Rect at1080, at1200;
    };
    const std::vector<Row> rows = {
        {bar, {0, 0, 1080, 65}, {0, 0, 1200, 65}},
        {p.playBtn, {24, 12, 22, 22}, {24, 12, 22, 22}},
        {p.nextBtn, {68, 13, 20, 20}, {68, 13, 20, 20}},
        {p.currentPlayTimeLabel, {108, 10, 60, 20}, {108, 10, 60, 20}},
        {p.durationTimeLabel, {169, 10, 60, 20}, {169, 10, 60, 20}},
        {other, {750, 13, 22, 22}, {870, 13, 22, 22}},
        {p.subtitleBtn, {800, 12, 22, 22}, {920, 12, 22, 22}},
        {p.soundBtn, {848, 12, 22, 22}, {968, 12, 22, 22}},
        {p.volumeSlider, {880, 12, 90, 22}, {1000, 12, 90, 22}},
        {p.volumeLabel, {895, 36, 45, 22}, {1015, 36, 45, 22}},
        {p.listBtn, {996, 12, 22, 22}, {1116, 12, 22, 22}},
        {p.fullScreenBtn, {1044, 12, 22, 22}, {1164, 12, 22, 22}},
        {p.playSlider, {16, 44, 1048, 20}, {16, 44, 1168, 20}},
        {p.hiddenBtn, {1066, 275, 14, 72}, {1186, 314, 14, 72}},
        {p.mouseControlView, {0, 0, 1080, 622}, {0, 0, 1200, 700}},
    };
    for (const auto& r : rows) EXPECT_EQ(r.v->frame(), r.at1080) << r.v->objectName().toStdString();
    window().setContentSize({1200, 700});
    settle();
    for (const auto& r : rows) EXPECT_EQ(r.v->frame(), r.at1200) << r.v->objectName().toStdString();

    // The look at start: playing, no next item, the tab hidden, the label hidden, the
    // time labels' placeholders; the progress cell with its first buffered value.
    EXPECT_EQ(p.isPlaying, true);
    EXPECT_EQ(p.isNext, false);
    EXPECT_EQ(p.playBtn->image().pixels(), Image::named("ic_play_pausr.png").pixels());
    EXPECT_FALSE(shown(p.hiddenBtn));
    EXPECT_FALSE(shown(p.volumeLabel));
    EXPECT_EQ(p.currentPlayTimeLabel->placeholderString(), "10:26");
    EXPECT_EQ(p.durationTimeLabel->placeholderString(), " / 88:07");
    auto* cell = dynamic_cast<ZelPlaySliderCell*>(p.playSlider->cell());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cacheValue, 0.001);
    EXPECT_TRUE(dynamic_cast<ZelVolumeSliderCell*>(p.volumeSlider->cell()));
    // The stacking: mouse layer over the video, the bar over it, the tab above the bar.
    const auto& order = p.view()->subviews();
    auto at = [&](const View* v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    EXPECT_LT(at(p.playerSubWindow->contentView()), at(p.mouseControlView));
    EXPECT_LT(at(p.mouseControlView), at(bar));
    EXPECT_LT(at(bar), at(p.errorView));
    EXPECT_LT(at(p.replayVIew), at(p.hiddenBtn));
}

// The refresh: hours, minutes and seconds cut from the milliseconds, hours widening;
// the slider only for a ratio strictly inside (0, 1).
TEST_F(PlayerBar, TheTimeRefreshWritesTheClockAndMovesTheSliderInsideTheRange) {
    open("time.mp4");
    auto& p = c();
    struct Case {
        double duration, position, playable;
        const char* total;
        const char* elapsed;
        double slider, cache; // expected afterwards
    };
    const Case cases[] = {
        {3725000, 59999, 1862500, "/01:02:05", "00:00:59", 59999.0 / 3725000, 0.5},
        {0, 1000, 500, "/00:00:00", "00:00:01", 59999.0 / 3725000, 0.5}, // untouched
        {360000000, 90000000, 360000000, "/100:00:00", "25:00:00", 0.25, 0.5},
        {360000000, 360000000, 0, "/100:00:00", "100:00:00", 0.25, 0.5}, // at the end: kept
    };
    for (const auto& k : cases) {
        fake().length = k.duration;
        fake().position = k.position;
        fake().playable = k.playable;
        p.onPlayTimer();
        EXPECT_EQ(p.durationTimeLabel->stringValue(), k.total) << k.duration;
        EXPECT_EQ(p.currentPlayTimeLabel->stringValue(), k.elapsed) << k.position;
        EXPECT_DOUBLE_EQ(p.playSlider->doubleValue(), k.slider) << k.position;
        EXPECT_DOUBLE_EQ(*static_cast<ZelPlaySliderCell*>(p.playSlider->cell())->cacheValue, k.cache);
    }
    // The one-second timer of the playback drives it.
    fake().length = 10000;
    fake().position = 2000;
    advance(1s);
    EXPECT_EQ(p.currentPlayTimeLabel->stringValue(), "00:00:02");
}

// The next button: enabled when a later entry has status 1 or 3; the rows before the
// current one and unplayable rows do not count; no current row: no next item.
TEST_F(PlayerBar, TheNextButtonLooksForALaterPlayableEntry) {
    open("next.mp4");
    auto& p = c();
    auto entry = [&](const std::string& name, int status) {
        auto item = brivano::localPlayItem(folder() + "/" + name);
        item->status = status;
        return item;
    };
    struct Case {
        std::vector<int> statuses;
        std::optional<int> current;
        bool next;
    };
    const Case cases[] = {
        {{1, 2, 3}, 0, true},  {{1, 2, 2}, 0, false}, {{3, 1, 2}, 2, false},
        {{1, 1}, 0, true},     {{1, 2, 1}, std::nullopt, false},
    };
    for (const auto& k : cases) {
        p.playListTableView->datasource.clear();
        for (std::size_t i = 0; i < k.statuses.size(); ++i)
            p.playListTableView->datasource.push_back(entry("e" + std::to_string(i) + ".mp4", k.statuses[i]));
        p.playListTableView->currentRow = k.current;
        p.updateNextBtn();
        EXPECT_EQ(p.isNext, k.next);
        EXPECT_EQ(p.nextBtn->index(), k.next ? 1 : 0);
        EXPECT_EQ(p.nextBtn->image().pixels(),
                  Image::named(k.next ? "ic_play_next.png" : "ic_play_next_disabled.png").pixels());
    }
}

// Seeks: the slider's value times the duration, marked as a seek; the arrows 20 s
// either way only inside the media, never marked; space toggles playback.
TEST_F(PlayerBar, TheSliderAndTheKeysSeek) {
    open("seek.mp4");
    auto& p = c();
    const double d = 7200000;
    fake().length = d;
    std::size_t from = fake().calls().size();
    p.playSlider->setDoubleValue(0.5);
    p.playSlider->sendAction();
    EXPECT_EQ(callsSince(from), std::vector<std::string>{"seek:" + recorded(3600000)});
    EXPECT_TRUE(p.seekStuck);
    p.seekStuck = false;

    struct Key {
        int code;
        double position;
        std::vector<std::string> calls;
    };
    const Key keys[] = {
        {keycode::RightArrow, d - 10000, {}},
        {keycode::RightArrow, d - 20000, {}}, // the end itself is no target
        {keycode::RightArrow, d - 20001, {"seek:" + recorded(d - 1)}},
        {keycode::LeftArrow, 15000, {}},
        {keycode::LeftArrow, 20000, {}}, // no jump to the start
        {keycode::LeftArrow, 20001, {"seek:1"}},
        {keycode::Space, 0, {"pause"}},
        {keycode::Space, 0, {"play"}},
    };
    for (const auto& k : keys) {
        fake().position = k.position;
        from = fake().calls().size();
        key(window(), k.code);
        EXPECT_EQ(callsSince(from), k.calls) << k.code << " at " << k.position;
        EXPECT_FALSE(p.seekStuck);
    }
    // Without a player the keys and the slider change nothing but the play button.
    p.player.reset();
    key(window(), keycode::Space);
    EXPECT_EQ(p.isPlaying, false);
    EXPECT_EQ(p.playBtn->index(), 1);
    p.playSlider->sendAction();
    EXPECT_FALSE(p.seekStuck);
}

// Dragging the real slider seeks at every step with the value under the pointer.
TEST_F(PlayerBar, DraggingTheProgressSliderSeeksAlongTheWay) {
    open("drag.mp4");
    auto& p = c();
    fake().length = 1040; // one millisecond per point of knob travel
    const Point start = p.playSlider->convertPoint({4 + 100, 10}, nullptr);
    const Point end = p.playSlider->convertPoint({4 + 500, 10}, nullptr);
    const std::size_t from = fake().calls().size();
    drag(window(), start, end, 2);
    const auto calls = callsSince(from);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "seek:100");
    EXPECT_EQ(calls.back(), "seek:500");
    EXPECT_TRUE(p.seekStuck);
}

// Levels applied by the slider's action: icon, label, player, stored keys.
TEST_F(PlayerBar, TheVolumeSliderAppliesALevel) {
    open("volume.mp4");
    auto& p = c();
    auto& defaults = platform::UserDefaults::standard();
    struct Case {
        float level;
        std::int64_t icon;
        const char* label;
        int sent;
        const char* muted;
    };
    const Case cases[] = {
        {0.004f, 0, "0%", 0, "1"}, {0.005f, 1, "0%", 0, "0"},     {0.5f, 2, "50%", 64, "0"},
        {0.555f, 2, "55%", 71, "0"}, {1.0f, 2, "100%", 128, "0"}, {0.425f, 1, "42%", 54, "0"},
    };
    for (const auto& k : cases) {
        const std::size_t from = fake().calls().size();
        p.volumeSlider->setFloatValue(k.level);
        p.volumeSlider->sendAction();
        EXPECT_EQ(p.soundBtn->index(), k.icon) << k.level;
        EXPECT_EQ(p.volumeLabel->stringValue(), k.label) << k.level;
        EXPECT_TRUE(shown(p.volumeLabel));
        EXPECT_EQ(callsSince(from), std::vector<std::string>{"setAudioVolume:" + std::to_string(k.sent)}) << k.level;
        EXPECT_EQ(defaults.string(kZelPlayerMuteKey), std::optional<std::string>(k.muted)) << k.level;
        EXPECT_FLOAT_EQ(float(*defaults.real(kZelPlayerVolumeKey)), k.level);
        EXPECT_EQ(p.isMute, k.muted == std::string("1"));
    }
    // The pointer leaving the slider hides the label; entering does not show it.
    const Point inside = AppFixture::centreOf(*p.volumeSlider);
    moveTo(window(), inside);
    moveTo(window(), {inside.x, inside.y + 200});
    EXPECT_FALSE(shown(p.volumeLabel));
    moveTo(window(), inside);
    EXPECT_FALSE(shown(p.volumeLabel));
}

// The wheel over the video: a notch is 0.01, held to 0 ... 1; muting and unmuting by
// the sound button keep the level to come back to.
TEST_F(PlayerBar, TheWheelAndTheSoundButtonChangeTheVolume) {
    open("wheel.mp4");
    auto& p = c();
    auto& defaults = platform::UserDefaults::standard();
    const Point video{300, 400};
    p.applyVolume(0.98f);
    std::size_t from = fake().calls().size();
    wheel(window(), video, 5);
    EXPECT_FLOAT_EQ(*p.volumeData, 1.0f);
    EXPECT_EQ(p.volumeLabel->stringValue(), "100%");
    EXPECT_EQ(callsSince(from).back(), "setAudioVolume:128");

    p.applyVolume(0.014f);
    wheel(window(), video, -1);
    EXPECT_NEAR(*p.volumeData, 0.004f, 1e-6);
    EXPECT_EQ(p.soundBtn->index(), 0);
    EXPECT_EQ(p.isMute, true);
    EXPECT_EQ(defaults.string(kZelPlayerMuteKey), std::optional<std::string>("1"));
    EXPECT_EQ(fake().calls().back(), "setAudioVolume:0");

    // Unmute with a stored level of 0: 0.49.
    p.applyVolume(0.0f);
    p.soundBtnClick();
    EXPECT_FLOAT_EQ(*p.volumeData, 0.49f);
    EXPECT_EQ(p.volumeLabel->stringValue(), "49%");
    EXPECT_EQ(p.soundBtn->index(), 1);
    EXPECT_EQ(fake().calls().back(), "setAudioVolume:62");
    EXPECT_FLOAT_EQ(float(*defaults.real(kZelPlayerVolumeKey)), 0.49f);

    // Mute and unmute at 0.8.
    p.applyVolume(0.8f);
    click(*p.soundBtn);
    EXPECT_EQ(p.isMute, true);
    EXPECT_EQ(p.soundBtn->index(), 0);
    EXPECT_EQ(p.volumeLabel->stringValue(), "0%");
    EXPECT_FLOAT_EQ(p.volumeSlider->floatValue(), 0);
    EXPECT_EQ(fake().calls().back(), "setAudioVolume:0");
    EXPECT_FLOAT_EQ(float(*defaults.real(kZelPlayerVolumeKey)), 0.8f);
    pauseBetweenClicks();
    click(*p.soundBtn);
    EXPECT_EQ(p.isMute, false);
    EXPECT_EQ(p.soundBtn->index(), 2);
    EXPECT_EQ(p.volumeLabel->stringValue(), "80%");
    EXPECT_EQ(fake().calls().back(), "setAudioVolume:102");

    // After a mute one notch up starts from the level before it and unmutes.
    pauseBetweenClicks();
    click(*p.soundBtn);
    wheel(window(), video, 1);
    EXPECT_FLOAT_EQ(*p.volumeData, 0.81f);
    EXPECT_EQ(p.isMute, false);
    EXPECT_EQ(defaults.string(kZelPlayerMuteKey), std::optional<std::string>("0"));
    EXPECT_EQ(fake().calls().back(), "setAudioVolume:103");

    // No player: the wheel does nothing.
    p.player.reset();
    wheel(window(), video, 3);
    EXPECT_FLOAT_EQ(*p.volumeData, 0.81f);
}

// Clicks on the video: one toggles playback, a double click toggles it twice and full
// screen once, the third press of a triple click sends nothing; with the right-click
// menu open a click only closes it.
TEST_F(PlayerBar, ClicksOnTheVideoToggleAndADoubleClickGoesFullScreen) {
    open("clicks.mp4");
    auto& p = c();
    const Point video{300, 400};
    std::size_t from = fake().calls().size();
    click(window(), video);
    EXPECT_EQ(callsSince(from), std::vector<std::string>{"pause"});
    pauseBetweenClicks();

    from = fake().calls().size();
    doubleClick(window(), video);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"play", "pause"}));
    EXPECT_TRUE(window().isFullScreen());
    EXPECT_TRUE(p.fullScreenInd);
    EXPECT_EQ(p.fullScreenBtn->index(), 1);
    EXPECT_EQ(p.fullScreenBtn->image().pixels(), Image::named("ic_play_smallscreen.png").pixels());
    pauseBetweenClicks();

    from = fake().calls().size();
    doubleClick(window(), video);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"play", "pause"}));
    EXPECT_FALSE(window().isFullScreen());
    EXPECT_EQ(p.fullScreenBtn->index(), 0);
    pauseBetweenClicks();

    p.rightClicking = true;
    from = fake().calls().size();
    click(window(), video);
    EXPECT_TRUE(callsSince(from).empty());
    p.rightClicking = false;
}

// Keys go where the window system sends them: to the focused window. Once the video
// window has joined the player window under it (half a second after the opening), a
// click on the picture leaves the keyboard with the player: Space and the arrows reach
// it through the focused window, after a click as before it.
TEST_F(PlayerBar, KeysReachThePlayerAfterAClickOnThePicture) {
    open("focus.mp4");
    advance(1s); // the video window is attached below the player window
    ASSERT_EQ(window().childWindows(), std::vector<Window*>{c().playerSubWindow.get()});
    fake().length = 3600000;
    const Point picture{300, 400};
    struct Step {
        const char* what;
        int keyCode;
        std::vector<std::string> calls;
    } steps[] = {
        {"space", keycode::Space, {"play"}},
        {"right arrow", keycode::RightArrow, {"seek:" + recorded(1820000)}},
        {"left arrow", keycode::LeftArrow, {"seek:" + recorded(1780000)}},
    };
    for (const auto& step : steps) {
        pauseBetweenClicks();
        std::size_t from = fake().calls().size();
        click(window(), picture);
        EXPECT_EQ(callsSince(from), std::vector<std::string>{"pause"}) << step.what;
        QWindow* focused = QGuiApplication::focusWindow();
        ASSERT_NE(focused, nullptr) << step.what;
        EXPECT_EQ(focused, window().widget()->windowHandle()) << step.what << ": the keyboard left the player window";
        if (step.keyCode != keycode::Space) key(window(), keycode::Space); // playing again before the jump
        fake().position = 1800000;
        from = fake().calls().size();
        ASSERT_TRUE(keyToFocusedWindow(step.keyCode)) << step.what;
        EXPECT_EQ(callsSince(from), step.calls) << step.what;
    }
}

// The mouse layer passes presses of counts 1 and 2 (a triple click's third press
// sends nothing), the wheel's line delta (0 too) and a right press's place in the
// window; with its delegate gone it does nothing.
TEST(PlayerMouseLayer, PressesWheelAndRightPressesReachTheDelegate) {
    struct Recorder : ZelPlayerMouseControlViewDelegate {
        std::vector<std::string> heard;
        void leftMouseClicked(int count) override { heard.push_back("click" + std::to_string(count)); }
        void scrollWheelAction(double d) override { heard.push_back("wheel" + std::to_string(int(d * 100))); }
        void rightMouseClicked(double x, double y) override {
            heard.push_back("right" + std::to_string(int(x)) + "," + std::to_string(int(y)));
        }
    };
    auto recorder = std::make_shared<Recorder>();
    ZelPlayerMouseControlView layer({0, 0, 100, 100});
    layer.delegateDelegate = recorder;
    for (int count : {1, 2, 3, 4}) {
        Event press;
        press.type = EventType::LeftMouseDown;
        press.clickCount = count;
        layer.mouseDown(press);
    }
    for (double lines : {1.0, -2.5, 0.0}) {
        Event wheel;
        wheel.type = EventType::ScrollWheel;
        wheel.lineDeltaY = lines;
        wheel.deltaY = lines * 10; // the points are not what moves the volume
        layer.scrollWheel(wheel);
    }
    Event right;
    right.type = EventType::RightMouseDown;
    right.locationInWindow = {40, 70};
    layer.rightMouseDown(right);
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"click1", "click2", "wheel100", "wheel-250", "wheel0",
                                                         "right40,70"}));
    recorder.reset();
    Event press;
    press.clickCount = 1;
    layer.mouseDown(press); // no delegate: nothing
}

// Full screen from the button and the preference; notifications of other windows
// change nothing.
TEST_F(PlayerBar, TheFullScreenButtonFollowsThePlayerWindowOnly) {
    open("full.mp4");
    auto& p = c();
    Window other({0, 0, 200, 100}, WindowStyleTitled);
    other.toggleFullScreen();
    settle();
    EXPECT_EQ(p.fullScreenBtn->index(), 0);
    EXPECT_FALSE(p.fullScreenInd);
    click(*p.fullScreenBtn);
    EXPECT_TRUE(window().isFullScreen());
    EXPECT_EQ(p.fullScreenBtn->index(), 1);
    pauseBetweenClicks();
    click(*p.fullScreenBtn);
    EXPECT_FALSE(window().isFullScreen());
    EXPECT_EQ(p.fullScreenBtn->index(), 0);
    other.toggleFullScreen();
    settle();
    EXPECT_EQ(p.fullScreenBtn->index(), 0);

    // With the right-click menu open the button toggles 0.2 s later.
    p.rightClicking = true;
    pauseBetweenClicks();
    click(*p.fullScreenBtn);
    EXPECT_FALSE(window().isFullScreen());
    advance(200ms);
    EXPECT_TRUE(window().isFullScreen());
    p.rightClicking = false;
}

TEST_F(PlayerBar, TheFullScreenPreferenceOpensInFullScreenHalfASecondLater) {
    for (const int preference : {1, 0}) {
        platform::UserDefaults::standard().set(MENU_PREFERENCE_FULLSCREEN_INFO, platform::JsonValue(preference));
        open("pref" + std::to_string(preference) + ".mp4");
        EXPECT_FALSE(window().isFullScreen());
        advance(500ms);
        EXPECT_EQ(window().isFullScreen(), preference == 1) << preference;
        window().close();
        advance(1s);
    }
}

// A move shows the bar and the tab; leaving hides them even with a panel open; the
// ten-second tick hides them only when nothing is open.
TEST_F(PlayerBar, TheBarShowsOnAMoveAndHidesOnLeavingOrTheTick) {
    open("hide.mp4");
    auto& p = c();
    Event move;
    move.type = EventType::MouseMoved;
    p.mouseMoved(move);
    EXPECT_TRUE(shown(p.bottomView) && shown(p.hiddenBtn));
    p.hiddenListView = false; // the play list open
    advance(10s);
    EXPECT_TRUE(shown(p.bottomView) && shown(p.hiddenBtn));
    p.mouseExited(move);
    EXPECT_FALSE(shown(p.bottomView) || shown(p.hiddenBtn));
    p.mouseMoved(move);
    p.hiddenListView = true;
    advance(10s);
    EXPECT_FALSE(shown(p.bottomView) || shown(p.hiddenBtn));
    // Through the window: a pointer move over the video of the key window.
    moveTo(window(), {300, 300});
    moveTo(window(), {310, 300});
    EXPECT_TRUE(shown(p.bottomView) && shown(p.hiddenBtn));
}

// The subtitles keep out from under the bar: while it is up the player keeps the bar's
// share of the picture's height free under them (65 of 622 points, then of the taller
// window), and gives them their own place again when the bar hides.
TEST_F(PlayerBar, SubtitlesSitAboveTheBarWhileItIsUp) {
    open("subtitle room.mp4");
    auto& p = c();
    EXPECT_DOUBLE_EQ(fake().subtitleBottomSpace, 65.0 / 622) << "the bar is up when the playback starts";
    Event move;
    move.type = EventType::MouseMoved;
    p.mouseExited(move);
    EXPECT_DOUBLE_EQ(fake().subtitleBottomSpace, 0);
    p.mouseMoved(move);
    EXPECT_DOUBLE_EQ(fake().subtitleBottomSpace, 65.0 / 622);
    advance(10s); // the tick hides the bar
    EXPECT_FALSE(shown(p.bottomView));
    EXPECT_DOUBLE_EQ(fake().subtitleBottomSpace, 0);
    p.mouseMoved(move);
    window().setContentSize({1200, 700});
    platform::NotificationCenter::defaultCenter().post(notification::WindowDidEndLiveResize,
                                                       static_cast<Window*>(&window()));
    EXPECT_DOUBLE_EQ(fake().subtitleBottomSpace, 65.0 / 700);
    // The next playback starts with the bar where it is.
    p.mouseExited(move);
    app().openPlayerWindow(brivano::localPlayItem(makeFile("subtitle room 2.mp4")));
    EXPECT_DOUBLE_EQ(fakes.back()->subtitleBottomSpace, 0);
}

// The end of a live resize renews the tracking and re-attaches the video window below;
// another window's changes nothing.
TEST_F(PlayerBar, TheEndOfALiveResizeRenewsTrackingAndTheVideoWindow) {
    open("resize.mp4");
    auto& p = c();
    advance(500ms); // the video window attached
    const auto tag = p.hiddernBtnTrack;
    const auto area = p.trackingArea;
    Window other({0, 0, 200, 100}, WindowStyleTitled);
    platform::NotificationCenter::defaultCenter().post(notification::WindowDidEndLiveResize, &other);
    EXPECT_EQ(p.hiddernBtnTrack, tag);
    EXPECT_EQ(p.trackingArea, area);

    window().setContentSize({1200, 700});
    platform::NotificationCenter::defaultCenter().post(notification::WindowDidEndLiveResize,
                                                       static_cast<Window*>(&window()));
    ASSERT_TRUE(p.hiddernBtnTrack);
    EXPECT_NE(p.hiddernBtnTrack, tag);
    ASSERT_NE(p.trackingArea, area);
    EXPECT_EQ(p.trackingArea->rect(), (Rect{0, 0, 1200, 700}));
    EXPECT_EQ(p.trackingArea->owner(), static_cast<Responder*>(&p));
    const auto& areas = p.view()->trackingAreas();
    EXPECT_EQ(std::count(areas.begin(), areas.end(), area), 0);
    EXPECT_EQ(p.playerSubWindow->frame(), window().frame());
    EXPECT_EQ(window().childWindows(), std::vector<Window*>{p.playerSubWindow.get()});
}

// The play-list slide of the 250 x 474 panel just outside the right edge: two slides
// open and close it, the tab ending where it started; open panels close first.
TEST_F(PlayerBar, TwoSlidesOpenAndCloseThePanel) {
    open("slide.mp4");
    auto& p = c();
    auto* panel = p.playListView;
    ASSERT_TRUE(panel);
    auto* scroll = p.tableViewScrollView;
    p.subtitleBtnClick();
    ASSERT_FALSE(scroll->isHidden());
    p.leftBarHiddenBtnClicked();
    EXPECT_EQ(p.subtitleViewHidden, true);
    EXPECT_TRUE(scroll->isHidden());
    EXPECT_EQ(panel->frame(), (Rect{818, 74, 250, 474}));
    EXPECT_EQ(p.hiddenBtn->frame().x, 1080 - 14 - 250 - 12);
    EXPECT_EQ(p.hiddenListView, false);
    EXPECT_EQ(p.hiddenBtn->index(), 1);
    advance(250ms);
    EXPECT_FALSE(panel->presentationFrame());
    // A click on the video closes the open list.
    click(window(), {300, 400});
    EXPECT_EQ(panel->frame(), (Rect{1080, 74, 250, 474}));
    EXPECT_EQ(p.hiddenBtn->frame().x, 1066);
    EXPECT_EQ(p.hiddenListView, true);
    EXPECT_EQ(p.hiddenBtn->index(), 0);
    advance(1s);
}

// The cells' drawing on grabbed pixels of a 408-wide slider: the played and buffered
// widths come from W − 8; the volume cell draws at y 13, 2 high.
TEST(PlayerSliders, TheCellsDrawTrackBufferedAndPlayedParts) {
    auto grab = [](Slider& s) {
        QImage image(s.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        s.render(&image);
        return image;
    };
    // The first column of `row` whose pixel differs from the one at `x0`, from x0 on.
    auto edge = [](const QImage& image, int x0, int row) {
        const QColor first = image.pixelColor(x0, row);
        int x = x0;
        while (x < image.width() && image.pixelColor(x, row) == first) ++x;
        return x;
    };
    // The knob drawn elsewhere, so that the bar's parts show whole.
    struct NoKnob : ZelPlaySliderCell {
        void drawKnob(Rect) override {}
    };
    Slider play({0, 0, 408, 20});
    auto cell = std::make_unique<NoKnob>();
    auto* playCell = cell.get();
    play.setCell(std::move(cell));
    play.setDoubleValue(0.5);
    playCell->cacheValue = 0.75;
    QImage image = grab(play);
    const Rect bar = playCell->barRectFor(play.bounds());
    const int row = int(bar.y + bar.height / 2);
    // The rounded ends take part of their last column.
    EXPECT_NEAR(edge(image, int(bar.x) + 3, row), bar.x + 200, 1);   // played
    EXPECT_NEAR(edge(image, int(bar.x) + 210, row), bar.x + 300, 1); // buffered
    EXPECT_EQ(image.pixelColor(int(bar.x) + 100, row), QColor(0, 153, 255)); // opaque blue
    const QColor buffered = image.pixelColor(int(bar.x) + 250, row), track = image.pixelColor(int(bar.x) + 350, row);
    EXPECT_GT(buffered.red(), track.red());
    EXPECT_GT(track.red(), 0);

    // A value below the minimum: no track, the buffered part still.
    play.setMinValue(0.6);
    QImage below = grab(play);
    EXPECT_EQ(below.pixelColor(int(bar.x) + 300, row), QColor(Qt::black));
    // A fresh cell: 0.001 of 400 is 0.4 wide: part of the first column only, against a
    // cell with no buffered value.
    auto render = [&](std::optional<double> cache) {
        Slider s({0, 0, 408, 20});
        auto c = std::make_unique<NoKnob>();
        c->cacheValue = cache;
        s.setCell(std::move(c));
        return grab(s);
    };
    const QImage fresh = render(0.001), none = render(std::nullopt);
    EXPECT_GT(fresh.pixelColor(int(bar.x), row).red(), none.pixelColor(int(bar.x), row).red());
    EXPECT_EQ(fresh.pixelColor(int(bar.x) + 1, row), none.pixelColor(int(bar.x) + 1, row));
    EXPECT_EQ(fresh.pixelColor(int(bar.x) + 1, row), fresh.pixelColor(int(bar.x) + 100, row));

    ZelPlayerVolumeSlider volume({0, 0, 90, 22});
    volume.setCell(std::make_unique<ZelVolumeSliderCell>());
    for (const double v : {0.0, 1.0}) {
        volume.setDoubleValue(v);
        const QImage vi = grab(volume);
        // The row under y 13: the track's faint white, or blue up to W − 8 = 82.
        EXPECT_EQ(vi.pixelColor(10, 13).blue() == 255, v == 1.0) << v;
        EXPECT_EQ(vi.pixelColor(10, 10), QColor(Qt::black)) << v;
    }
    // At the maximum, without the knob over it, the blue part runs W − 8 = 82 from the
    // bar's start: its rounded end is the mirror image of its rounded start.
    struct VolumeNoKnob : ZelVolumeSliderCell {
        void drawKnob(Rect) override {}
    };
    auto volumeCell = std::make_unique<VolumeNoKnob>();
    auto* bareVolumeCell = volumeCell.get();
    volume.setCell(std::move(volumeCell));
    volume.setDoubleValue(1.0);
    const QImage full = grab(volume);
    const int start = int(bareVolumeCell->barRectFor(volume.bounds()).x);
    EXPECT_EQ(full.pixelColor(start + 41, 13), QColor(0, 153, 255));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(full.pixelColor(start + 81 - i, 13), full.pixelColor(start + i, 13)) << i;
    EXPECT_EQ(full.pixelColor(start + 82, 13), full.pixelColor(start - 1, 13));
}

// Full screen left with Escape, however it was entered (the preference half a second
// into the playback, the bar's button, a double click on the video): the player window
// is back at its place and size, and the video window lies right under it, as it does
// in full screen: a window system without a compositor shows it (a grey rectangle)
// wherever the player window does not cover it.
TEST_F(PlayerBar, LeavingFullScreenRestoresTheWindowWithTheVideoWindowUnderIt) {
    struct Way {
        const char* name;
        bool preference;
        std::function<void(ZelPlayerViewController&)> enter;
    } ways[] = {
        {"preference", true, nullptr},
        {"button", false, [](ZelPlayerViewController& p) { p.fullScreenBtnClick(); }},
        {"double click", false, [](ZelPlayerViewController& p) { p.leftMouseClicked(2); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        platform::UserDefaults::standard().set(MENU_PREFERENCE_FULLSCREEN_INFO, platform::JsonValue(way.preference ? 1 : 0));
        open(std::string("leave_") + (way.preference ? "pref" : way.name[0] == 'b' ? "button" : "double") + ".mp4");
        const Rect placed = window().frame();
        advance(500ms);
        if (way.enter) way.enter(c());
        ASSERT_TRUE(window().isFullScreen());
        Window* video = c().playerSubWindow.get();
        EXPECT_EQ(video->parentWindow(), &window());
        EXPECT_EQ(video->frame(), window().frame());
        ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
        EXPECT_FALSE(window().isFullScreen());
        EXPECT_EQ(window().frame(), placed);
        EXPECT_EQ(video->frame(), placed);
        EXPECT_EQ(video->parentWindow(), &window());
        EXPECT_EQ(video->orderingInParent(), WindowOrdering::Below);
        window().close();
        advance(1s);
    }
}

// The end of the media with no next entry: the replay overlay over a stopped bar: the
// play glyph, the total time kept although the player no longer knows the length, the
// subtitle panel and the settings closed. "重播" plays again with the pause glyph and
// closes a subtitle panel opened meanwhile (its list is the last playback's).
TEST_F(PlayerBar, TheEndStopsTheBarOnTheLengthAndClosesThePanels) {
    open("ending.mp4");
    auto& p = c();
    fake().length = 3725000;
    fake().position = 3724000;
    advance(1s);
    ASSERT_EQ(p.durationTimeLabel->stringValue(), "/01:02:05");
    ASSERT_EQ(p.playBtn->index(), 0);
    p.subtitleBtnClick();
    ASSERT_TRUE(shown(p.tableViewScrollView));

    p.isNext = false;
    fake().emitFinished();
    settle();
    fake().length = 0; // the player forgets the length once its media has ended
    fake().position = 0;
    advance(3s);
    EXPECT_TRUE(shown(p.replayVIew));
    EXPECT_EQ(p.durationTimeLabel->stringValue(), "/01:02:05");
    EXPECT_EQ(p.playBtn->index(), 1);
    EXPECT_EQ(p.isPlaying, false);
    EXPECT_FALSE(shown(p.tableViewScrollView));
    EXPECT_EQ(p.subtitleViewHidden, true);

    p.subtitleBtnClick();
    ASSERT_TRUE(shown(p.tableViewScrollView));
    click(*p.replayVIew->replayBtn);
    EXPECT_FALSE(shown(p.replayVIew));
    EXPECT_FALSE(shown(p.tableViewScrollView));
    EXPECT_EQ(p.playBtn->index(), 0);
    EXPECT_EQ(p.isPlaying, true);
    fake().length = 10000;
    fake().position = 2000;
    advance(1s);
    EXPECT_EQ(p.durationTimeLabel->stringValue(), "/00:00:10");
}

// Escape, where the window system sends keys, closes the open panel (the subtitle
// panel, the settings, the play list) and leaves the playback alone; with none open it
// goes on to the window (out of full screen).
TEST_F(PlayerBar, EscapeClosesTheOpenPanel) {
    open("escape_panels.mp4");
    auto& p = c();
    struct Panel {
        const char* name;
        std::function<void()> open;
        std::function<bool()> isOpen;
    } panels[] = {
        {"subtitles", [&] { p.subtitleBtnClick(); }, [&] { return shown(p.tableViewScrollView); }},
        {"settings", [&] { p.otherBtnClick(); }, [&] { return shown(p.otherSettingView); }},
        {"play list", [&] { p.leftBarHiddenBtnClicked(); }, [&] { return p.hiddenListView == false; }},
    };
    p.fullScreenBtnClick();
    ASSERT_TRUE(window().isFullScreen());
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        panel.open();
        advance(600ms); // a slide ends
        ASSERT_TRUE(panel.isOpen());
        ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
        advance(600ms);
        EXPECT_FALSE(panel.isOpen());
        EXPECT_TRUE(window().isFullScreen());
        EXPECT_EQ(p.isPlaying, true);
    }
    ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
    EXPECT_FALSE(window().isFullScreen());
}
