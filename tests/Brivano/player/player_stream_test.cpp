// A download task played while it downloads: a BitTorrent task of a generated clip,
// seeded by aria2c on 127.0.0.2 (the tracker on loopback names it; the engine allows
// loopback peers), added through the task manager as the application adds it and stopped
// before its file is there. The player takes the engine's play URL of the file of that
// name, starts the task, gets its buffer-ready callback and plays on. The application's
// real start-up with the engine in process; the libmpv player without sound. An item
// whose info-hash the engine does not know plays its own play URL.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <chrono>
#include <filesystem>
#include <string>

using namespace std::chrono_literals;

struct PlayerStreamFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        brivano_test::LaunchOptions options;
        options.allowLoopbackPeers = true;
        launch(options);
        installObservedPlayers();
    }
};

using PlayerStream = PlayerStreamFixture;

TEST_F(PlayerStream, ATaskStillDownloadingPlaysFromTheEnginesPlayUrlAndIsStarted) {
    const std::string clip = makeClip("source.mp4", 20);
    ASSERT_FALSE(clip.empty());
    brivano_test::SeededClip seeded(clip, "stream.mp4");
    ASSERT_TRUE(waitListed(seeded)) << "the tracker never listed the seeder";

    // The task as the application adds a local torrent, stopped at once.
    const std::string save = folder() + "/save";
    const TaskPtr task = addStoppedLocalTorrentTask(seeded, "stream.mp4", save);
    ASSERT_TRUE(task) << "the seed query ended";
    const std::string infoHash = task->infoHash().value_or("");
    ASSERT_EQ(infoHash.size(), 40u);

    auto item = std::make_shared<platform::ui::player::BaseItem>();
    item->full_path = save + "/stream.mp4";
    item->save_path = save;
    item->file_name = "stream.mp4";
    item->file_Id = "";
    item->play_url = "";
    item->size = "";
    item->infoHash = infoHash;
    ASSERT_FALSE(std::filesystem::exists(*item->full_path)) << "the file is there before playing";
    app().openPlayerWindow(item);
    ASSERT_EQ(players.size(), 1u);
    auto& player = *players[0];
    auto& controller = *app().playerWindow->playerViewController;
    EXPECT_EQ(controller.taskType, "task");
    EXPECT_EQ(player.path.rfind("http://127.0.0.1:", 0), 0u) << player.path;
    EXPECT_NE(player.path.find("/play"), std::string::npos) << player.path;

    ASSERT_TRUE(runUntil([&] { return player.bufferOK > 0 || player.failed > 0; }, 120s)) << "no callback";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
    player.play();
    ASSERT_TRUE(runUntil([&] { return player.currentPlayPosition() > 1500; }, 120s)) << player.currentPlayPosition();
    EXPECT_TRUE(runUntil([&] { return task->downloadProgress() > 0; }, 60s)) << "the task was not started";

    // An info-hash the engine does not know: the item's own play URL, nothing started.
    auto unknown = std::make_shared<platform::ui::player::BaseItem>(*item);
    unknown->full_path = save + "/other.mp4";
    unknown->file_name = "other.mp4";
    unknown->infoHash = std::string(40, 'a');
    unknown->play_url = "http://127.0.0.1:9/play/other";
    app().openPlayerWindow(unknown);
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1]->path, "http://127.0.0.1:9/play/other");
    EXPECT_EQ(controller.taskType, "task");
}
