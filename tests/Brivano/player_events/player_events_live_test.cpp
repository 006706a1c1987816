// The player's events end to end: the application's real start-up with the engine in
// process, the libmpv player (no sound, video drawn in software), the usage reports
// arriving at the statistics stand-in. A clip served by nginx slower than it plays and a
// torrent task seeded by aria2c slower than it plays both stall after their start; a
// missing file fails with its reason and plays once it is there; a short clip's end
// plays the next list entry; the three overlays over a frame drawn in software.
#include "PlayerEventsSupport.hpp"
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerErrorView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerReplayView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "base/Clock.hpp"

#include "support/LoopbackServer.hpp"

#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano_test::queryOf;

struct PlayerEventsLiveFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        brivano_test::LaunchOptions options;
        options.allowLoopbackPeers = true; // the seeder is on 127.0.0.2
        launch(options);
        installObservedPlayers();
    }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
    // A 20 s clip of about 80 kB/s (noisy 320 x 240 picture at 600 kbit/s, a 64 kbit/s
    // tone), its index first so that it plays while it arrives.
    std::string makeRatedClip(const std::string& name) {
        const std::string path = folder() + "/" + name;
        const std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
            "-t 20 -vf noise=alls=40:allf=t -c:v libx264 -preset ultrafast -b:v 600k -minrate 600k -maxrate 600k "
            "-bufsize 300k -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -movflags +faststart '" +
            path + "' </dev/null";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    // The values of the reports at `path` that reached the statistics stand-in.
    std::vector<std::map<std::string, std::string>> reportsAt(const std::string& path) {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& target : statisticsTargets(path + "?")) out.push_back(queryOf(target));
        return out;
    }
    // Waits until the item started and a pause after its start ended in a stall report;
    // true when the loading overlay was up, animated, during such a pause.
    bool waitForAStall(const std::function<bool()>& started) {
        auto& c = controller();
        bool loadingSeen = false;
        const bool stalled = runUntil([&] {
            if (started() && c.stuckInd && !c.firstPLay && !c.loadingView->isHidden() &&
                !c.loadingView->imageView->animationKeys().empty())
                loadingSeen = true;
            return !reportsAt("/Tiko/stuck").empty();
        }, 180s);
        EXPECT_TRUE(stalled) << "no stall report";
        return loadingSeen;
    }
};

using PlayerEventsLive = PlayerEventsLiveFixture;

TEST_F(PlayerEventsLive, AClipServedSlowerThanItPlaysStallsUnderTheLoadingOverlay) {
    const std::string clip = makeRatedClip("rated.mp4");
    ASSERT_FALSE(clip.empty());
    support::NginxServer nginx(folder(), "limit_rate 40k;");
    auto item = brivano::localPlayItem(folder() + "/elsewhere/rated.mp4");
    item->play_url = nginx.url("/rated.mp4");
    app().openPlayerWindow(item);
    auto& c = controller();
    c.isPlaying = true; // as the control bar's play state starts
    ASSERT_EQ(players.size(), 1u);
    auto& player = *players[0];
    EXPECT_EQ(player.path, *item->play_url);
    EXPECT_TRUE(waitForAStall([&] { return player.bufferOK > 0; })) << "the loading overlay was not seen in a pause";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure;

    const auto stalls = reportsAt("/Tiko/stuck");
    ASSERT_FALSE(stalls.empty());
    EXPECT_EQ(stalls[0].at("otype"), "stuck");
    EXPECT_EQ(stalls[0].at("result"), "0");
    EXPECT_EQ(stalls[0].at("ttype"), "task");
    EXPECT_EQ(stalls[0].at("fname"), "rated.mp4");
    EXPECT_EQ(stalls[0].at("extname"), "mp4");
    EXPECT_GT(std::stoll(stalls[0].at("ctime")), 0);
    const auto starts = reportsAt("/Tiko/play");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("result"), "0");
    EXPECT_EQ(starts[0].at("vcode"), "h264");
    EXPECT_EQ(starts[0].at("acode"), "aac");
}

TEST_F(PlayerEventsLive, ATorrentTaskSeededSlowerThanItPlaysReportsItsStartThenAStall) {
    const std::string clip = makeRatedClip("source.mp4");
    ASSERT_FALSE(clip.empty());
    brivano_test::SeededClip seeded(clip, "stream.mp4", 40000);
    ASSERT_TRUE(waitListed(seeded)) << "the tracker never listed the seeder";
    const std::string save = folder() + "/save";
    const TaskPtr task = addStoppedLocalTorrentTask(seeded, "stream.mp4", save);
    ASSERT_TRUE(task) << "the seed query ended";
    const std::string infoHash = task->infoHash().value_or("");
    ASSERT_EQ(infoHash.size(), 40u);

    auto item = brivano::localPlayItem(save + "/stream.mp4");
    item->infoHash = infoHash;
    app().openPlayerWindow(item);
    auto& c = controller();
    c.isPlaying = true;
    ASSERT_EQ(players.size(), 1u);
    auto& player = *players[0];
    EXPECT_NE(player.path.find("/play"), std::string::npos) << player.path;
    EXPECT_TRUE(waitForAStall([&] { return player.bufferOK > 0; })) << "the loading overlay was not seen in a pause";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure;

    // Both reports of this item, the start first.
    const auto targets = statisticsTargets("/Tiko/");
    std::vector<std::string> kinds;
    for (const auto& t : targets)
        if (t.rfind("/Tiko/play?", 0) == 0 || t.rfind("/Tiko/stuck?", 0) == 0) kinds.push_back(t.substr(0, t.find('?')));
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "/Tiko/play");
    EXPECT_EQ(kinds[1], "/Tiko/stuck");
    const auto start = reportsAt("/Tiko/play").at(0);
    EXPECT_EQ(start.at("result"), "0");
    EXPECT_EQ(start.at("ih"), infoHash);
    EXPECT_EQ(start.at("param1"), "task");
    EXPECT_GT(std::stoll(start.at("param2")), 0);
    const auto stall = reportsAt("/Tiko/stuck").at(0);
    EXPECT_EQ(stall.at("otype"), "stuck");
    EXPECT_EQ(stall.at("ih"), infoHash);
    EXPECT_GT(std::stoll(stall.at("ctime")), 0);
}

namespace {

// Notes when the widget it watches is first shown (made not hidden), as that happens.
struct FirstShown : QObject {
    std::optional<platform::Clock::steady_time> at;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent && !at) at = platform::clock().now();
        return false;
    }
};

} // namespace

TEST_F(PlayerEventsLive, AMissingFileShowsItsReasonAndReloadPlaysItOnceThere) {
    const std::string path = folder() + "/late.mp4";
    app().openPlayerWindow(brivano::localPlayItem(path));
    auto& c = controller();
    ASSERT_EQ(players.size(), 1u);
    FirstShown errorShown;
    c.errorView->installEventFilter(&errorShown);
    ASSERT_TRUE(runUntil([&] { return c.player == nullptr; })) << "the failure was not handled";
    EXPECT_EQ(players[0]->failure, platform::ui::player::kPlayFailedFileMissing);
    EXPECT_EQ(c.errorView->reasonLabel->stringValue(), "错误原因：文件不存在");
    EXPECT_TRUE(c.loadingView->isHidden());
    ASSERT_TRUE(runUntil([&] { return !c.errorView->isHidden(); }));
    // Timed from the moments themselves (the failure's handling stops the player), not
    // from when this thread looks: a loaded machine only lengthens the half second.
    ASSERT_TRUE(players[0]->stoppedAt && errorShown.at);
    EXPECT_GE(*errorShown.at - *players[0]->stoppedAt, 500ms) << "shown half a second after the failure";
    ASSERT_TRUE(runUntil([&] { return !reportsAt("/Tiko/play").empty(); }, 60s));
    const auto failure = reportsAt("/Tiko/play")[0];
    EXPECT_EQ(failure.at("result"), "2");
    EXPECT_EQ(failure.at("fname"), "late.mp4");
    EXPECT_EQ(failure.at("vcode"), "");
    EXPECT_EQ(failure.at("abr"), "0.0");

    ASSERT_FALSE(makeClip("late.mp4", 3).empty());
    click(*c.errorView->replayBtn); // "重新加载"
    ASSERT_EQ(players.size(), 2u);
    EXPECT_TRUE(c.errorView->isHidden());
    ASSERT_TRUE(runUntil([&] { return players[1]->bufferOK > 0 || players[1]->failed > 0; }));
    EXPECT_EQ(players[1]->failed, 0) << "failure " << players[1]->failure;
    EXPECT_TRUE(c.errorView->isHidden());
}

TEST_F(PlayerEventsLive, AShortClipsEndPlaysTheNextPlayableEntry) {
    const std::string first = makeClip("first.mp4", 2);
    const std::string second = makeClip("second.mp4", 4);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    auto a = brivano::localPlayItem(first);
    auto gone = brivano::localPlayItem(folder() + "/gone.mp4");
    auto b = brivano::localPlayItem(second);
    a->status = 1;
    gone->status = 2;
    b->status = 1;
    app().openPlayerWindow(a);
    auto& c = controller();
    c.isPlaying = true;
    c.playListTableView->datasource = {a, gone, b};
    c.playListTableView->currentRow = 0;
    c.isNext = true;
    ASSERT_TRUE(runUntil([&] { return players.size() == 2 && (players[1]->bufferOK > 0 || players[1]->failed > 0); }, 120s))
        << "the next entry did not start";
    EXPECT_EQ(players[0]->failed, 0);
    EXPECT_EQ(c.fileName, b);
    EXPECT_EQ(players[1]->path, second);
    EXPECT_EQ(players[1]->failed, 0);
    EXPECT_TRUE(c.replayVIew->isHidden());
}

// The loading (its first picture), error and replay overlays over the software-drawn
// frame of a still picture.
TEST_F(PlayerEventsLive, TheOverlaysOverTheSoftwareDrawnFrame) {
    const std::string still = makeStill("still.mkv");
    ASSERT_FALSE(still.empty());
    app().openPlayerWindow(brivano::localPlayItem(still));
    auto& c = controller();
    auto& player = *players[0];
    ASSERT_TRUE(runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }))
        << "no frame";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure;
    ASSERT_TRUE(runUntil([&] { return c.loadingView->isHidden(); }));
    Window& window = *app().playerWindow;
    // The control bar, whose time and slider follow the clock, has a golden of its own.
    c.bottomView->setHidden(true);

    c.loadingView->setHidden(false); // no animation: its first picture
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/player_events/golden/overlay_loading.png"));
    c.loadingView->setHidden(true);

    c.errorView->refresh("解析文件失败");
    c.errorView->setHidden(false);
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/player_events/golden/overlay_error.png"));
    c.errorView->setHidden(true);

    c.replayVIew->setHidden(false);
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/player_events/golden/overlay_replay.png"));
}
