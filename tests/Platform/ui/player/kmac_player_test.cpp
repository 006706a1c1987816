// The player class over libmpv, headless (no video or audio output): sources and the
// callbacks they give, failure codes, subtitles, repeated set-up and stop, and stop
// from inside each callback. Clips are made with ffmpeg when a test first needs them;
// the HTTP sources are nginx and python's http.server on 127.0.0.1, started here.
#include "ui/player/KMacPlayer.hpp"

#include "PlayerFixture.hpp"

#include "base/LogLine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// Holds the player's event thread inside the subtitle callback until released, so a
// test can act while that thread is busy.
class HoldOnSubtitle final : public KMacPlayerdelegate {
public:
    void onPlayBuffering() override { recorder.onPlayBuffering(); }
    void onPlayBufferOK() override { recorder.onPlayBufferOK(); }
    void onPlayFinished() override { recorder.onPlayFinished(); }
    void onPlayFailed(int code) override { recorder.onPlayFailed(code); }
    void onSubtitleFinished(bool ok) override {
        std::unique_lock lock(mutex_);
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        holding_ = false;
        released_ = false;
        lock.unlock();
        recorder.onSubtitleFinished(ok);
    }
    bool waitUntilHolding() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kDeadline, [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    Recorder recorder;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool released_ = false;
};

// Paused, a seek asked while the player's event thread is busy and mpv has another
// event queued for it (a volume change): mpv may fold the seek's wake-up into that
// event, and the seek must still be performed and answered with a ready at its target.
// The demuxer is left to settle first, so no cache change comes along to carry it.
TEST(KMacPlayerSources, ASeekAskedWhileTheEventThreadIsBusyIsPerformed) {
    Clips& clips = Clips::get();
    auto delegate = std::make_shared<HoldOnSubtitle>();
    KMacPlayer player(KMacPlayer::Options{true, false});
    player.setDelegate(delegate);
    player.setFilePath(clips.clip);
    player.prepare();
    ASSERT_TRUE(delegate->recorder.waitForEventOrFailure("ok")) << joined(delegate->recorder.events());
    for (const double target : {6000.0, 2000.0, 8000.0}) {
        SCOPED_TRACE(target);
        std::this_thread::sleep_for(1500ms);
        const std::size_t ready = delegate->recorder.count("ok");
        player.setSubtitlePath(clips.srt);
        ASSERT_TRUE(delegate->waitUntilHolding());
        player.seek(target);
        player.setAudioVolume(target > 5000 ? 30 : 90);
        std::this_thread::sleep_for(200ms);  // mpv queues the volume's change event
        delegate->release();
        ASSERT_TRUE(delegate->recorder.waitForEvent("ok", ready + 1)) << joined(delegate->recorder.events());
        EXPECT_NEAR(player.currentPlayPosition(), target, 50);
    }
    player.stop();
}

// The pause flag and the volume as mpv reports them: before prepare the level the
// playback will open with; opened paused at that level; then each change once mpv has
// taken it, a level of 0 muted (and back).
TEST(KMacPlayerSources, PauseAndVolumeAsMpvReportsThem) {
    Clips& clips = Clips::get();
    Playback p(KMacPlayer::Options{true, false});
    p.player.setAudioVolume(100);
    EXPECT_EQ(p.player.audioVolume(), 100);
    EXPECT_TRUE(p.player.isPaused());
    p.open(clips.clip);  // at level 64
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
    EXPECT_TRUE(eventually([&] { return p.player.audioVolume() == 64; })) << p.player.audioVolume();
    EXPECT_TRUE(p.player.isPaused());

    const struct {
        const char* step;
        std::function<void()> act;
        bool paused;
        int volume;
    } steps[] = {
        {"play", [&] { p.player.play(); }, false, 64},
        {"level 128", [&] { p.player.setAudioVolume(128); }, false, 128},
        {"pause", [&] { p.player.pause(); }, true, 128},
        {"level 1", [&] { p.player.setAudioVolume(1); }, true, 1},
        {"level 0 mutes", [&] { p.player.setAudioVolume(0); }, true, 0},
        {"level 102 unmutes", [&] { p.player.setAudioVolume(102); }, true, 102},
        {"level above the range", [&] { p.player.setAudioVolume(500); }, true, 128},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_TRUE(eventually([&] { return p.player.isPaused() == s.paused && p.player.audioVolume() == s.volume; }))
            << s.step << ": paused " << p.player.isPaused() << ", volume " << p.player.audioVolume();
    }
}

// With sound asked for and no audio output that opens (an ALSA device that does not
// exist, as on a machine without a sound device), a clip plays to its end without
// sound: a finish, not a failure, and one diagnostic line says so. A clip without an
// audio track plays the same way and opens no output, so it says nothing.
TEST(KMacPlayerSources, NoAudioOutputPlaysOnWithoutSound) {
    Clips& clips = Clips::get();
    const std::string silent = clips.dir.file("no-audio.mp4");
    Clips::run("ffmpeg -nostdin -v error -y -i '" + clips.clip + "' -an -c copy '" + silent + "'");
    const struct {
        const char* what;
        std::string path;
        bool saysSilent;
    } cases[] = {{"a clip with sound", clips.clip, true}, {"a clip without an audio track", silent, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::LogCapture log;
        Playback p(KMacPlayer::Options{.nullOutput = false, .untimed = true, .render = VideoRender::Automatic,
                                       .audioDevice = "alsa/velmora-no-such-device"});
        p.open(c.path);
        ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
        p.player.play();
        ASSERT_TRUE(p.recorder->waitForEventOrFailure("finished")) << joined(p.recorder->events());
        std::vector<std::string> lines;
        for (const auto& [module, text] : log.lines())
            if (module == "player") lines.push_back(text);
        EXPECT_EQ(lines, c.saysSilent ? std::vector<std::string>{"no audio output could be opened: playing without sound"}
                                      : std::vector<std::string>{});
    }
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
    p.player.setSubtitlePath(nginx.url("/hello.srt"));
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
    // A subtitle file loaded from a URL is no track of the source.
    EXPECT_EQ(p.player.subtitleTracks().size(), 2u);
}

// A subtitle asked while the file is still opening (as the player screen asks for
// the subtitle service's first entry a moment after it opens the file, which on a busy
// machine or a slow source comes before the file is open) loads once the file is open;
// when the file never opens, it is answered as not loaded.
TEST(KMacPlayerSubtitles, ASubtitleAskedWhileTheFileOpensLoadsOnceItIsOpen) {
    Clips& clips = Clips::get();
    const auto size = std::filesystem::file_size(clips.clip);
    support::NginxServer nginx(clips.dir.path(), "location /slow/ { alias " + clips.dir.path() +
                                                     "/; limit_rate " + std::to_string(size / 20) + "; }");
    const struct {
        const char* name;
        std::string path;
        const char* outcome;
        const char* playback;
    } sources[] = {
        {"local path", clips.clip, "subtitle:yes", "ok"},
        {"throttled nginx", nginx.url("/slow/clip.mp4"), "subtitle:yes", "ok"},
        {"a file no demuxer reads", clips.garbage, "subtitle:no", "failed:"},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        Playback p(KMacPlayer::Options{true, true});
        p.open(s.path);
        p.player.setSubtitlePath(nginx.url("/hello.srt"));
        ASSERT_TRUE(p.recorder->waitFor([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const auto& x) { return x.rfind("subtitle:", 0) == 0; });
        })) << joined(p.recorder->events());
        EXPECT_EQ(p.recorder->count(s.outcome), 1u) << joined(p.recorder->events());
        EXPECT_TRUE(p.recorder->waitFor([&](const auto& e) {
            return std::any_of(e.begin(), e.end(), [&](const auto& x) { return x.rfind(s.playback, 0) == 0; });
        })) << joined(p.recorder->events());
    }
}

// A subtitle file beside the video under its name is loaded with it: a track of the
// source, shown at first; hiding subtitles and choosing it again follow.
TEST(KMacPlayerSubtitles, AFileBesideTheVideoIsATrack) {
    Clips& clips = Clips::get();
    const std::string video = clips.dir.file("beside.mp4");
    std::filesystem::copy_file(clips.clip, video, std::filesystem::copy_options::overwrite_existing);
    support::writeFile(clips.dir.file("beside.srt"), "1\n00:00:00,000 --> 00:00:09,000\nbeside\n\n");
    Playback p(KMacPlayer::Options{true, true});
    p.open(video);
    ASSERT_TRUE(p.recorder->waitForEventOrFailure("ok")) << joined(p.recorder->events());
    ASSERT_TRUE(eventually([&] { return p.player.subtitleTracks().size() == 1; }));
    EXPECT_EQ(p.player.subtitleTracks(), std::vector<std::string>{"beside.srt"});
    EXPECT_TRUE(eventually([&] { return p.player.shownSubtitleTrack() == 0; }));
    p.player.setSubtitleIndex(-1);
    EXPECT_TRUE(eventually([&] { return p.player.shownSubtitleTrack() == -1; }));
    p.player.setSubtitleIndex(0);
    EXPECT_TRUE(eventually([&] { return p.player.shownSubtitleTrack() == 0; }));
    // A file loaded from elsewhere is shown instead, and is no track.
    p.player.setSubtitlePath(clips.srt);
    ASSERT_TRUE(p.recorder->waitForEvent("subtitle:yes"));
    EXPECT_TRUE(eventually([&] { return p.player.shownSubtitleTrack() == -1; }));
    EXPECT_EQ(p.player.subtitleTracks().size(), 1u);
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

// A delegate that calls stop() on its player from inside the first callback, once
// armed, whose event ("ok", "buffering", "finished", "failed:N", "subtitle:yes|no")
// starts with `trigger`; every callback is also recorded.
class StopInside final : public KMacPlayerdelegate {
public:
    explicit StopInside(std::string trigger) : trigger_(std::move(trigger)) {}

    void onPlayBuffering() override { handle("buffering", [](Recorder& r) { r.onPlayBuffering(); }); }
    void onPlayBufferOK() override { handle("ok", [](Recorder& r) { r.onPlayBufferOK(); }); }
    void onPlayFinished() override { handle("finished", [](Recorder& r) { r.onPlayFinished(); }); }
    void onPlayFailed(int code) override {
        handle("failed:" + std::to_string(code), [code](Recorder& r) { r.onPlayFailed(code); });
    }
    void onSubtitleFinished(bool ok) override {
        handle(ok ? "subtitle:yes" : "subtitle:no", [ok](Recorder& r) { r.onSubtitleFinished(ok); });
    }

    void arm(KMacPlayer& player) {
        std::lock_guard lock(mutex_);
        player_ = &player;
    }
    // Waits (bounded) until stop() has returned inside a callback.
    bool waitForStopInside() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kDeadline, [&] { return stoppedInside_; });
    }
    // The callbacks recorded when stop() returned inside one.
    std::size_t callbacksAtStop() {
        std::lock_guard lock(mutex_);
        return callbacksAtStop_;
    }

    Recorder recorder;

private:
    template <typename Record>
    void handle(const std::string& event, Record record) {
        record(recorder);
        KMacPlayer* player = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (player_ && !stoppedInside_ && event.rfind(trigger_, 0) == 0) player = player_;
        }
        if (!player) return;
        player->stop();
        std::lock_guard lock(mutex_);
        stoppedInside_ = true;
        callbacksAtStop_ = recorder.events().size();
        cv_.notify_all();
    }

    const std::string trigger_;
    std::mutex mutex_;
    std::condition_variable cv_;
    KMacPlayer* player_ = nullptr;
    bool stoppedInside_ = false;
    std::size_t callbacksAtStop_ = 0;
};

// stop() called from inside each delegate callback, on the event thread and on the
// caller's thread, returns, ends delivery (no callback after it) and leaves the player
// to be destroyed normally.
TEST(KMacPlayerLifetime, StopFromInsideEachCallbackEnds) {
    Clips& clips = Clips::get();
    const auto size = std::filesystem::file_size(clips.clip);
    support::NginxServer throttled(clips.dir.path(),
                                   "location / { limit_rate " + std::to_string(size / 10 / 3) + "; }");
    enum class Steps { Open, OpenThenPlay, OpenThenSubtitle, SubtitleWithoutPlayback };
    const struct {
        const char* name;
        std::string path;
        Steps steps;
        const char* trigger;
    } cases[] = {
        {"ready (event thread)", clips.clip, Steps::Open, "ok"},
        {"buffering (event thread)", throttled.url("/clip.mp4"), Steps::OpenThenPlay, "buffering"},
        {"finished (event thread)", clips.clip, Steps::OpenThenPlay, "finished"},
        {"failed (event thread)", clips.garbage, Steps::Open, "failed:"},
        {"failed in prepare (caller's thread)", clips.dir.file("missing.mp4"), Steps::Open, "failed:"},
        {"subtitle loaded (event thread)", clips.clip, Steps::OpenThenSubtitle, "subtitle:"},
        {"subtitle without playback (caller's thread)", "", Steps::SubtitleWithoutPlayback, "subtitle:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<StopInside>(c.trigger);
        {
            KMacPlayer player(KMacPlayer::Options{true, true});
            player.setDelegate(delegate);
            if (c.steps == Steps::SubtitleWithoutPlayback) {
                delegate->arm(player);
                player.setSubtitlePath(clips.srt);
            } else {
                player.setFilePath(c.path);
                // Armed at once when the trigger is the first event wanted; otherwise
                // after the player is ready.
                const bool armNow = c.steps == Steps::Open;
                if (armNow) delegate->arm(player);
                player.prepare();
                if (!armNow) {
                    ASSERT_TRUE(delegate->recorder.waitForEventOrFailure("ok"))
                        << joined(delegate->recorder.events());
                    delegate->arm(player);
                    if (c.steps == Steps::OpenThenPlay) player.play();
                    if (c.steps == Steps::OpenThenSubtitle) player.setSubtitlePath(clips.srt);
                }
            }
            ASSERT_TRUE(delegate->waitForStopInside()) << joined(delegate->recorder.events());
        }
        // The player is gone (its destructor joined what the stop inside left): no
        // callback came after the stop.
        EXPECT_EQ(delegate->recorder.events().size(), delegate->callbacksAtStop())
            << joined(delegate->recorder.events());
    }
}

}  // namespace
}  // namespace platform::ui::player
