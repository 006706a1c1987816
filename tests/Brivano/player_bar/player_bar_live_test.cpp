// The control bar against the libmpv player (no sound, video drawn in software) on a
// generated clip: the arrow keys and a drag on the real progress slider move mpv's
// position, read back through the player's getter; a double click on the video toggles
// full screen and the button's image; the bar over a software-drawn frame.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSliders.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "ui/Slider.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
        app().openPlayerWindow(AppDelegate::localPlayItem(path));
        auto& player = *players.back();
        ASSERT_TRUE(runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }))
            << "no frame";
        ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
        ASSERT_TRUE(runUntil([&] { return c().loadingView->isHidden(); }));
    }
};
using PlayerBarLive = PlayerBarLiveFixture;
} // namespace

TEST_F(PlayerBarLive, KeysAndTheSliderMoveMpvsPosition) {
    const std::string clip = makeClip("bar.mp4", 60);
    ASSERT_FALSE(clip.empty());
    openAndWait(clip);
    auto& p = c();
    auto& player = *players.back();
    ASSERT_TRUE(runUntil([&] { return player.duration() > 50000; }));
    Window& window = *app().playerWindow;

    const double before = player.currentPlayPosition();
    key(window, keycode::RightArrow);
    EXPECT_TRUE(runUntil([&] { return player.currentPlayPosition() >= before + 19000; }, 60s))
        << "at " << player.currentPlayPosition() << " from " << before;

    // A drag of the knob to the middle: mpv plays from half the clip on.
    const Rect bounds = p.playSlider->bounds();
    const Point from = p.playSlider->convertPoint({bounds.width * 0.1, 10}, nullptr);
    const Point to = p.playSlider->convertPoint({4 + (bounds.width - 8) * 0.5, 10}, nullptr);
    drag(window, from, to);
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

TEST_F(PlayerBarLive, ADoubleClickOnTheVideoTogglesFullScreenAndTheBarOverAFrame) {
    const std::string still = makeStill("still.mkv");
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
