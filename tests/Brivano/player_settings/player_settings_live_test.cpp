// The picture panel against the libmpv player (no sound, video drawn in software) on a
// generated 16:9 clip of plain grey: "4:3" chosen through the settings button and the
// popover gives a 4:3 picture in the grabbed window, bars measured on its pixels, and
// "默认" the source's own shape again, with the window's width nudged and restored.
#include "PlayerSettingsSupport.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace platform::ui;

namespace {

struct PlayerSettingsLiveFixture : brivano_test::SettingsFixture {
    void SetUp() override {
        SettingsFixture::SetUp();
        if (IsSkipped()) return;
        forgetChoices();
        launchScreens();
        installObservedPlayers();
    }
    // Runs the screens' events until `done` (mpv works on threads of its own); false
    // after a generous real-time safety bound.
    bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (;;) {
            settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A 60 s 320 x 180 clip of plain grey.
    std::string makeWideClip(const std::string& name) {
        const std::string path = folder() + "/" + name;
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i color=c=gray:size=320x180:rate=25 -t 60 "
                                "-c:v libx264 -pix_fmt yuv420p '" + path + "' </dev/null";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    // The picture's width over its height in the grabbed window, with the bar and the
    // tab hidden: the lit run across the middle row, and twice the dark band above the
    // picture taken from the window's height (mpv centres the picture).
    double pictureShape() {
        Event leave;
        c().mouseExited(leave);
        settle();
        const QImage image = shot(window());
        auto lit = [&](int x, int y) { return image.pixelColor(x, y).red() > 60; };
        const int midY = image.height() / 2, midX = image.width() / 2;
        int left = 0, right = image.width() - 1, top = 0;
        while (left < image.width() && !lit(left, midY)) ++left;
        while (right > left && !lit(right, midY)) --right;
        while (top < midY && !lit(midX, top)) ++top;
        const int height = image.height() - 2 * top;
        return height > 0 ? double(right - left + 1) / height : 0;
    }
};
using PlayerSettingsLive = PlayerSettingsLiveFixture;

} // namespace

TEST_F(PlayerSettingsLive, TheChosenRatioShapesThePictureInTheWindow) {
    const std::string clip = makeWideClip("wide.mp4");
    ASSERT_FALSE(clip.empty());
    app().openPlayerWindow(brivano::localPlayItem(clip));
    auto& player = *players.back();
    ASSERT_TRUE(waitFor([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }))
        << "no frame";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
    ASSERT_TRUE(waitFor([&] { return c().loadingView->isHidden(); }));
    double shape = 0;
    EXPECT_TRUE(waitFor([&] { return std::abs((shape = pictureShape()) - 16.0 / 9) < 0.02; })) << shape;

    const struct {
        int row;
        const char* stored;
        double width, shape;
    } choices[] = {{2, "3", 1081, 4.0 / 3}, {0, "1", 1080, 16.0 / 9}};
    for (const auto& k : choices) {
        SCOPED_TRACE(k.stored);
        clickSettings();
        moveTo(window(), pictureEntry());
        ASSERT_TRUE(c().picSettingView && !c().picSettingView->isHidden());
        click(window(), pictureRow(k.row));
        EXPECT_EQ(platform::UserDefaults::standard().string(kZelPlayerDisplayRatioKey), k.stored);
        EXPECT_EQ(window().frame().width, k.width);
        EXPECT_TRUE(c().hiddenSettingView == true && c().otherSettingView->isHidden() &&
                    c().picSettingView->isHidden() && c().soundSettingView->isHidden());
        EXPECT_TRUE(waitFor([&] { return std::abs((shape = pictureShape()) - k.shape) < 0.02; }))
            << "shape " << shape << ", expected " << k.shape;
    }
}
