// The player window opened and closed again and again on the application's real
// start-up, with the program's own player (libmpv with sound, the video drawn as this
// display allows) on a 720p clip made by ffmpeg: each close gives back the window with its
// views, the controller, the player with its video view, render context and frame
// buffers, and resident memory stays where the first playback left it.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/player/KMacPlayer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_TSAN 1
#endif

#ifdef VELMORA_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

using namespace std::chrono_literals;

namespace {

// Resident memory of this process in bytes. Under AddressSanitizer the memory it keeps
// in quarantine after frees (hundreds of megabytes by default) is handed back first,
// so that what is counted is what the program still holds.
long residentBytes() {
#ifdef VELMORA_TEST_ASAN
    __sanitizer_purge_allocator();
#endif
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

constexpr long kMiB = 1024 * 1024;

} // namespace

struct PlayerMemoryFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launch();
        // The program's own player (sound asked for, the video drawn as this display
        // allows), its audio device one that never opens: every machine then plays
        // on without sound the same way, and mpv tries no other outputs (one of them,
        // SDL's, keeps a few bytes per try).
        app().playerServices.makePlayer = [] {
            return std::make_shared<platform::ui::player::KMacPlayer>(platform::ui::player::KMacPlayer::Options{
                .nullOutput = false, .untimed = false, .render = platform::ui::player::VideoRender::Automatic,
                .audioDevice = "alsa/velmora-no-such-device"});
        };
    }

    // Opens the clip in a new player window, waits for its first drawn frame, closes
    // the window as its close button does and waits until the window, its controller
    // and the player are gone. False when one of them stays.
    bool playOnce(const std::string& clip) {
        app().openPlayerWindow(brivano::localPlayItem(clip));
        std::weak_ptr<ZelPlayerWindow> window = app().playerWindow;
        std::weak_ptr<ZelPlayerViewController> controller = app().playerWindow->playerViewController;
        std::weak_ptr<ZelPlayerViewController::Player> player = controller.lock()->player;
        const bool drawn = runUntil([&] {
            auto c = controller.lock();
            auto* p = c ? dynamic_cast<platform::ui::player::KMacPlayer*>(c->player.get()) : nullptr;
            return p && !c->firstPLay && p->framesDrawn() > 0;
        }, 60s);
        EXPECT_TRUE(drawn) << "no frame drawn";
        EXPECT_TRUE(app().playerWindow->playerViewController->errorView->isHidden());
        app().playerWindow->performClose();
        const bool gone = runUntil([&] { return window.expired() && controller.expired() && player.expired(); }, 60s);
        EXPECT_TRUE(window.expired()) << "the closed window stays";
        EXPECT_TRUE(controller.expired()) << "the closed window's controller stays";
        EXPECT_TRUE(player.expired()) << "the closed window's player stays";
        return drawn && gone;
    }
};

using PlayerMemory = PlayerMemoryFixture;

// Five more plays of the same clip after the first end within 5 x 20 MB of where the
// first left resident memory (each play kept some 75 MB before).
TEST_F(PlayerMemory, ClosingThePlayerGivesItsMemoryBack) {
#ifdef VELMORA_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with what runs: resident memory says nothing here";
#endif
    // A picture of a common size, so that what a playback keeps shows in megabytes.
    const std::string clip = folder() + "/memory.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                           "sine=frequency=440 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                           clip + "' </dev/null").c_str()), 0);
    ASSERT_TRUE(playOnce(clip));
    const long first = residentBytes();
    std::printf("resident after play 1: %ld MiB\n", first / kMiB);
    long last = first;
    for (int play = 2; play <= 6; ++play) {
        ASSERT_TRUE(playOnce(clip)) << "play " << play;
        last = residentBytes();
        std::printf("resident after play %d: %ld MiB\n", play, last / kMiB);
    }
    EXPECT_LE(last - first, 5 * 20 * kMiB) << "from " << first / kMiB << " MiB to " << last / kMiB << " MiB";
}
