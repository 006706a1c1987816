// The control bar against the libmpv player (no sound, video drawn in software) on a
// generated clip: clicks, drags, wheel notches and keys on the real bar change mpv's
// pause, volume and position, read back through the player's getters; a double click
// on the video toggles full screen and the button's image; the bar over a
// software-drawn frame.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSliders.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Slider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {
struct PlayerBarLiveFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launch();
        installObservedPlayers();
    }
    ZelPlayerViewController& c() { return *app().playerWindow->playerViewController; }
    // Opens `path` and waits for its first drawn frame.
    void openAndWait(const std::string& path) {
        app().openPlayerWindow(brivano::localPlayItem(path));
        auto& player = *players.back();
        ASSERT_TRUE(runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }))
            << "no frame";
        ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
        ASSERT_TRUE(runUntil([&] { return c().loadingView->isHidden(); }));
    }
    // A 60 s clip made and opened, its first frame drawn and its length known.
    void openClip(const std::string& name) {
        const std::string clip = makeClip(name, 60);
        ASSERT_FALSE(clip.empty());
        ASSERT_NO_FATAL_FAILURE(openAndWait(clip));
        auto& player = *players.back();
        ASSERT_TRUE(runUntil([&] { return player.duration() > 50000; }));
    }
    // A point of the window on a slider's track for a value (the knob travels W - 8
    // from x 4).
    static Point on(const Slider& s, double value) {
        return s.convertPoint({4 + (s.bounds().width - 8) * value, s.bounds().height / 2}, nullptr);
    }
};
using PlayerBarLive = PlayerBarLiveFixture;
} // namespace

TEST_F(PlayerBarLive, KeysAndTheSliderMoveMpvsPosition) {
    ASSERT_NO_FATAL_FAILURE(openClip("bar.mp4"));
    auto& p = c();
    auto& player = *players.back();
    Window& window = *app().playerWindow;

    const double before = player.currentPlayPosition();
    key(window, keycode::RightArrow);
    EXPECT_TRUE(runUntil([&] { return player.currentPlayPosition() >= before + 19000; }, 60s))
        << "at " << player.currentPlayPosition() << " from " << before;

    // A drag of the knob to the middle: mpv plays from half the clip on.
    drag(window, on(*p.playSlider, 0.1), on(*p.playSlider, 0.5));
    EXPECT_NEAR(p.playSlider->doubleValue(), 0.5, 0.01);
    EXPECT_TRUE(runUntil([&] {
        const double at = player.currentPlayPosition();
        return at >= player.duration() * 0.49 && at <= player.duration() * 0.6;
    }, 60s)) << "at " << player.currentPlayPosition();

    const double mid = player.currentPlayPosition();
    key(window, keycode::LeftArrow);
    EXPECT_TRUE(runUntil([&] { return player.currentPlayPosition() <= mid - 15000; }, 60s))
        << "at " << player.currentPlayPosition() << " from " << mid;
}

// Each input on the real bar, then mpv's state through the player's getters once mpv
// has taken it: the play button, space and a click on the video pause and resume; a
// drag of the volume knob, wheel notches over the video and the sound button set the
// level (0..128, the level x 128 cut to a whole number); paused, a drag of the progress
// knob and the arrow keys move the position, read after mpv's ready for the seek.
TEST_F(PlayerBarLive, TheBarsInputChangesMpvsPauseVolumeAndPosition) {
    ASSERT_NO_FATAL_FAILURE(openClip("input.mp4"));
    auto& p = c();
    auto& player = *players.back();
    Window& window = *app().playerWindow;
    // Playing after the first ready, at the level of a new home (0.49).
    EXPECT_TRUE(runUntil([&] { return !player.isPaused() && player.audioVolume() == 62; }, 60s))
        << "paused " << player.isPaused() << ", volume " << player.audioVolume();

    const Point video{300, 400};
    const struct {
        const char* step;
        std::function<void()> act;
        bool paused;
        int volume;
    } steps[] = {
        {"play button", [&] { click(*p.playBtn); }, true, 62},
        {"space", [&] { key(window, keycode::Space); }, false, 62},
        {"click on the video", [&] { click(window, video); }, true, 62},
        {"play button again", [&] { click(*p.playBtn); }, false, 62},
        {"volume knob to the middle", [&] { drag(window, on(*p.volumeSlider, 0.1), on(*p.volumeSlider, 0.5)); }, false, 64},
        {"five notches up", [&] { wheel(window, video, 5); }, false, 70},
        {"ten notches down", [&] { wheel(window, video, -10); }, false, 57},
        {"mute", [&] { click(*p.soundBtn); }, false, 0},
        {"unmute", [&] { click(*p.soundBtn); }, false, 57},
        {"space pauses for the seeks", [&] { key(window, keycode::Space); }, true, 57},
    };
    for (const auto& s : steps) {
        Event move;
        p.mouseMoved(move); // the bar shown, as a pointer move shows it
        s.act();
        EXPECT_TRUE(runUntil([&] { return player.isPaused() == s.paused && player.audioVolume() == s.volume; }, 60s))
            << s.step << ": paused " << player.isPaused() << ", volume " << player.audioVolume();
    }

    const double d = player.duration();
    const struct {
        const char* step;
        std::function<void()> act;
        double position;
    } seeks[] = {
        {"progress knob to the middle", [&] { drag(window, on(*p.playSlider, 0.1), on(*p.playSlider, 0.5)); }, d / 2},
        {"right arrow", [&] { key(window, keycode::RightArrow); }, d / 2 + 20000},
        {"left arrow", [&] { key(window, keycode::LeftArrow); }, d / 2},
    };
    for (const auto& s : seeks) {
        Event move;
        p.mouseMoved(move);
        const int ready = player.bufferOK;
        s.act();
        EXPECT_TRUE(runUntil([&] {
            return player.bufferOK > ready && std::abs(player.currentPlayPosition() - s.position) < 100;
        }, 60s)) << s.step << ": at " << player.currentPlayPosition() << ", expected " << s.position;
        EXPECT_TRUE(player.isPaused()) << s.step;
    }
}

TEST_F(PlayerBarLive, ADoubleClickOnTheVideoTogglesFullScreenAndTheBarOverAFrame) {
    // Held long enough that the double click below still finds it playing: at its end a
    // clip stops the bar and shows the play glyph.
    const std::string still = makeHeldStill("still.mkv", 120);
    ASSERT_FALSE(still.empty());
    openAndWait(still);
    auto& p = c();
    Window& window = *app().playerWindow;

    // The bar as it shows with fixed values: half played, three quarters buffered.
    p.stopTimer();
    p.playSlider->setDoubleValue(0.5);
    static_cast<ZelPlaySliderCell*>(p.playSlider->cell())->cacheValue = 0.75;
    p.currentPlayTimeLabel->setStringValue("00:00:01");
    p.durationTimeLabel->setStringValue("/00:00:02");
    Event move;
    p.mouseMoved(move);
    settle();
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/player_bar/golden/bar_over_frame.png"));

    doubleClick(window, {300, 400});
    EXPECT_TRUE(runUntil([&] { return window.isFullScreen(); }, 30s));
    EXPECT_TRUE(p.fullScreenInd);
    EXPECT_EQ(p.fullScreenBtn->image().pixels(), Image::named("ic_play_smallscreen.png").pixels());
    EXPECT_EQ(p.isPlaying, true); // toggled twice
}
