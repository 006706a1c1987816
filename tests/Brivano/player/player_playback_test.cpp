// Playback end to end: the application's real start-up with the engine in process, the
// libmpv player (no sound, video drawn in software) on clips made by ffmpeg, the watch
// positions in the database file, and files handed over by a second `brivano`.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace platform::ui;
using namespace std::chrono_literals;

struct PlayerPlaybackFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launch();
        installObservedPlayers();
    }
    ZelPlayerWindow* window() { return app().playerWindow.get(); }
    // Runs `brivano <path>` as a second instance and waits until it handed over and
    // the item plays in the window.
    void handOver(const std::string& path) {
        std::atomic<bool> done{false};
        int exitCode = -1;
        std::string output;
        std::thread second([&] {
            output = support::runCommand(std::string(BRIVANO_PROGRAM) + " '" + path + "' 2>&1", &exitCode);
            done = true;
        });
        const bool handed = runUntil([&] {
            return done.load() && window() && window()->playerViewController->fileName &&
                   window()->playerViewController->fileName->full_path == path;
        });
        second.join();
        ASSERT_TRUE(handed) << output;
        EXPECT_EQ(exitCode, 0) << output;
    }
};

using PlayerPlayback = PlayerPlaybackFixture;

// Closing at position P saves P under the path in the database; opening the item again
// starts the player at P.
TEST_F(PlayerPlayback, ClosingSavesThePositionAndReopeningStartsThere) {
    const std::string clip = makeClip("resume.mp4", 20);
    ASSERT_FALSE(clip.empty());
    app().openPlayerWindow(brivano::localPlayItem(clip));
    ASSERT_EQ(players.size(), 1u);
    auto& first = *players[0];
    ASSERT_TRUE(runUntil([&] { return first.bufferOK > 0 || first.failed > 0; })) << "no callback";
    ASSERT_EQ(first.failed, 0) << "failure " << first.failure;
    first.play(); // the play state's own call, which the control bar makes
    ASSERT_TRUE(runUntil([&] { return first.currentPlayPosition() > 1500; })) << first.currentPlayPosition();

    auto keep = app().playerWindow;
    keep->performClose();
    ASSERT_TRUE(runUntil([&] { return keep->playerViewController->player == nullptr; }));
    corbelle::ZelPlayHistoryManager::shareInstance()->waitForStoreWrites();
    const std::string saved = positionsInStore(clip);
    ASSERT_NE(saved, "<none>");
    const double p = std::stod(saved);
    EXPECT_GT(p, 1500);
    EXPECT_LT(p, 17000);
    keep.reset();

    app().openPlayerWindow(brivano::localPlayItem(clip));
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1]->initPos, p);
    ASSERT_TRUE(runUntil([&] { return players[1]->bufferOK > 0 || players[1]->failed > 0; }));
    EXPECT_GE(players[1]->currentPlayPosition(), p - 1000);
}

// `brivano clip.mp4`, then `brivano clip2.mp4`: one window, titled after the second
// clip, the first clip's position saved.
TEST_F(PlayerPlayback, ASecondFileHandedOverReplacesThePlayingOneInTheSameWindow) {
    const std::string clip = makeClip("clip.mp4", 20);
    const std::string clip2 = makeClip("clip2.mp4", 5);
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(clip2.empty());
    handOver(clip);
    ZelPlayerWindow* opened = window();
    ASSERT_EQ(players.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return players[0]->bufferOK > 0 || players[0]->failed > 0; }));
    ASSERT_EQ(players[0]->failed, 0) << "failure " << players[0]->failure;
    players[0]->play();
    ASSERT_TRUE(runUntil([&] { return players[0]->currentPlayPosition() > 1500; }));

    handOver(clip2);
    EXPECT_EQ(window(), opened);
    EXPECT_EQ(window()->title(), "clip2.mp4");
    int playerWindows = 0;
    for (Window* w : Window::allWindows())
        if (dynamic_cast<ZelPlayerWindow*>(w)) ++playerWindows;
    EXPECT_EQ(playerWindows, 1);
    corbelle::ZelPlayHistoryManager::shareInstance()->waitForStoreWrites();
    const std::string saved = positionsInStore(clip);
    ASSERT_NE(saved, "<none>");
    EXPECT_GT(std::stod(saved), 1500);
    ASSERT_TRUE(runUntil([&] { return players[1]->bufferOK > 0 || players[1]->failed > 0; }));
    EXPECT_EQ(players[1]->failed, 0);
}

// A missing local file whose task the engine does not know, with no play URL of its
// own: the player is given the decoded path as a file and reports the missing file
// (failure 2).
TEST_F(PlayerPlayback, AMissingFileWithNeitherTaskNorPlayUrlFailsAsMissing) {
    auto item = brivano::localPlayItem("file://" + folder() + "/gone%20away.mp4");
    item->infoHash = std::string(40, 'b');
    item->play_url = "";
    app().openPlayerWindow(item);
    ASSERT_EQ(players.size(), 1u);
    auto& player = *players[0];
    EXPECT_EQ(player.path, "file://" + folder() + "/gone away.mp4");
    EXPECT_EQ(window()->playerViewController->taskType, "file");
    ASSERT_TRUE(runUntil([&] { return player.bufferOK > 0 || player.failed > 0; })) << "no callback";
    EXPECT_EQ(player.failed, 1);
    EXPECT_EQ(player.failure, platform::ui::player::kPlayFailedFileMissing);
    EXPECT_EQ(player.bufferOK, 0);
}

// The player window over a frame the player drew in software: the picture fills the
// black view at its aspect, under everything of the screen.
TEST_F(PlayerPlayback, TheWindowShowsTheSoftwareDrawnFrame) {
    const std::string still = makeStill("still.mkv");
    ASSERT_FALSE(still.empty());
    app().openPlayerWindow(brivano::localPlayItem(still));
    ASSERT_EQ(players.size(), 1u);
    auto& player = *players[0];
    ASSERT_TRUE(runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }))
        << "no frame";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
    // The control bar, whose time and slider follow the clock, has a golden of its own.
    window()->playerViewController->bottomView->setHidden(true);
    EXPECT_TRUE(matchesGolden(*window(), "tests/Brivano/player/golden/player_window.png"));
}
