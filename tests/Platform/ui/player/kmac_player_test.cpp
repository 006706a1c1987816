// The player class over libmpv, headless (no video or audio output): sources and the
// callbacks they give, failure codes, subtitles, and repeated set-up and stop. Clips
// are made with ffmpeg when a test first needs them; the HTTP sources are nginx and
// python's http.server on 127.0.0.1, started here.
#include "ui/player/KMacPlayer.hpp"

#include "PlayerFixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform::ui::player {
namespace {

using namespace fixture;
using namespace std::chrono_literals;

// Each source opens, is ready at the initial position with the clip's length, holds
// its position while paused, answers a seek, and finishes at the end.
TEST(KMacPlayerSources, OpenSeekAndFinish) {
    Clips& clips = Clips::get();
    PythonHttpServer python(clips.dir.path());
    support::NginxServer nginx(clips.dir.path(), "location / { limit_rate 2m; }");
    const struct {
        const char* name;
        std::string path;
        double initPos;
    } sources[] = {
        {"local path", clips.clip, -1},
        {"file:// path at 3000 ms", "file://" + clips.clip, 3000},
        {"python http.server", python.url("/clip.mp4"), -1},
        {"nginx with Range and limit_rate", nginx.url("/clip.mp4"), 2000},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        Playback p(KMacPlayer::Options{true, true});
        p.open(s.path, s.initPos);
        ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
        EXPECT_NEAR(p.player.duration(), 10000, 100);
        EXPECT_NEAR(p.player.currentPlayPosition(), s.initPos < 0 ? 0 : s.initPos, 100);
        EXPECT_EQ(p.player.videoCodecName(), "h264");
        EXPECT_EQ(p.player.audioCodecName(), "aac");

        // Opened paused: a seek completes (ready again) and the position stays there.
        p.player.seek(7000);
        EXPECT_EQ(p.player.currentPlayPosition(), 7000);
        ASSERT_TRUE(p.recorder->waitForEvent("ok", 2)) << joined(p.recorder->events());
        EXPECT_NEAR(p.player.currentPlayPosition(), 7000, 50);
        EXPECT_EQ(p.recorder->count("finished"), 0u);
        // Paused, the demuxer reads ahead: the buffered time is reported as it grows
        // (after the end of the file mpv may report the cache as empty again).
        EXPECT_TRUE(eventually([&] { return p.player.playableDuration() > 0; }));

        p.player.play();
        ASSERT_TRUE(p.recorder->waitForEventOrFailure("finished")) << joined(p.recorder->events());
    }
}

// Playing, then paused: the position no longer moves (checked after a seek that lands
// behind the pause, so the pause has taken effect when the position is read again).
TEST(KMacPlayerSources, PauseHoldsThePosition) {
    Clips& clips = Clips::get();
    Playback p(KMacPlayer::Options{true, false});
    p.open(clips.clip);
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok"));
    p.player.play();
    ASSERT_TRUE(eventually([&] { return p.player.currentPlayPosition() >= 300; }));
    p.player.pause();
    p.player.seek(1000);
    ASSERT_TRUE(p.recorder->waitForEvent("ok", 2)) << joined(p.recorder->events());
    const double held = p.player.currentPlayPosition();
    EXPECT_NEAR(held, 1000, 50);
    // A further round trip through the player: it answers the seek to the same spot,
    // and the position is still where the pause left it.
    p.player.seek(1000);
    ASSERT_TRUE(p.recorder->waitForEvent("ok", 3));
    EXPECT_NEAR(p.player.currentPlayPosition(), held, 1);
}

// A truncated file plays to where it ends: a finish, not a failure.
TEST(KMacPlayerSources, TruncatedFileFinishes) {
    Clips& clips = Clips::get();
    Playback p(KMacPlayer::Options{true, true});
    p.open(clips.truncated);
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
    p.player.play();
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("finished")) << joined(p.recorder->events());
}

// A stream throttled below the clip's bit rate runs dry and refills: paired
// buffering / ready callbacks.
TEST(KMacPlayerSources, ThrottledStreamBuffers) {
    Clips& clips = Clips::get();
    const auto size = std::filesystem::file_size(clips.clip);
    const auto rate = size / 10 / 3;  // a third of the clip's mean byte rate
    support::NginxServer nginx(clips.dir.path(), "location / { limit_rate " + std::to_string(rate) + "; }");
    Playback p(KMacPlayer::Options{true, true});
    p.open(nginx.url("/clip.mp4"));
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
    p.player.play();
    ASSERT_TRUE(p.recorder->waitForEvent("buffering")) << joined(p.recorder->events());
    ASSERT_TRUE(p.recorder->waitFor([&](const auto& events) {
        // every "buffering" after the first ready is followed by an "ok"
        int open = 0;
        for (const auto& e : events) {
            if (e == "buffering") ++open;
            if (e == "ok" && open > 0) --open;
        }
        return open == 0;
    })) << joined(p.recorder->events());
}

// Failure codes: each source fails with its code and nothing else is reported.
TEST(KMacPlayerFailures, Codes) {
    Clips& clips = Clips::get();
    support::NginxServer nginx(clips.dir.path());
    const struct {
        const char* name;
        std::string path;
        int code;
    } cases[] = {
        {"missing local file", clips.dir.file("missing.mp4"), kPlayFailedFileMissing},
        {"missing file:// path", "file://" + clips.dir.file("missing.mp4"), kPlayFailedFileMissing},
        {"refused port", "http://127.0.0.1:" + std::to_string(support::freeTcpPort()) + "/clip.mp4", kPlayFailedOpen},
        {"HTTP 404", nginx.url("/missing.mp4"), kPlayFailedOpen},
        {"garbage file", clips.garbage, kPlayFailedUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Playback p(KMacPlayer::Options{true, true});
        p.open(c.path);
        const std::string expected = "failed:" + std::to_string(c.code);
        ASSERT_TRUE(p.recorder->waitFor([](const auto& events) { return !events.empty(); }));
        EXPECT_EQ(p.recorder->events(), std::vector<std::string>{expected});
    }
}

// The MKV's embedded tracks are listed and chosen by index; a subtitle URL loads (YES)
// or not (NO).
TEST(KMacPlayerSubtitles, EmbeddedTracksAndSubtitleUrls) {
    Clips& clips = Clips::get();
    support::NginxServer nginx(clips.dir.path());
    Playback p(KMacPlayer::Options{true, true});
    p.open(clips.subsMkv);
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
    ASSERT_TRUE(eventually([&] { return p.player.subtitleTracks().size() == 2; }));
    EXPECT_EQ(p.player.subtitleTracks(), (std::vector<std::string>{"eng", "fre"}));
    p.player.setSubtitleIndex(1);
    p.player.setSubtitleIndex(-1);

    p.player.setSubtitleIndex(0);
    p.player.setSubtitlePath(nginx.url("/subs.srt"));
    ASSERT_TRUE(p.recorder->waitFor([](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](const auto& s) { return s.rfind("subtitle:", 0) == 0; }) >= 1;
    }));
    p.player.setSubtitlePath(nginx.url("/missing.srt"));
    ASSERT_TRUE(p.recorder->waitFor([](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](const auto& s) { return s.rfind("subtitle:", 0) == 0; }) >= 2;
    }));
    std::vector<std::string> outcomes;
    for (const auto& e : p.recorder->events())
        if (e.rfind("subtitle:", 0) == 0) outcomes.push_back(e);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"subtitle:yes", "subtitle:no"}));
    // A loaded subtitle file is not an embedded track.
    EXPECT_EQ(p.player.subtitleTracks().size(), 2u);
}

// Create, prepare and stop again and again, at different moments of the start-up: no
// callback arrives once stop() has returned (the sanitizers see leaks and races).
TEST(KMacPlayerLifetime, RepeatedPrepareAndStop) {
    Clips& clips = Clips::get();
    for (int i = 0; i < 100; ++i) {
        auto recorder = std::make_shared<Recorder>();
        {
            KMacPlayer player(KMacPlayer::Options{true, true});
            player.setDelegate(recorder);
            player.setFilePath(clips.clip);
            player.prepare();
            if (i % 3 == 1) {
                ASSERT_TRUE(recorder->waitForEventOrFailure("ok"));
            }
            if (i % 3 == 2) player.play();
            player.stop();
            recorder->close();
        }
        EXPECT_FALSE(recorder->calledAfterClose()) << "cycle " << i;
    }
}

}  // namespace
}  // namespace platform::ui::player
