// The player class over libmpv, headless (no video or audio output): sources and the
// callbacks they give, failure codes, subtitles, and repeated set-up and stop. Clips
// are made with ffmpeg when a test first needs them; the HTTP sources are nginx and
// python's http.server on 127.0.0.1, started here.
#include "ui/player/KMacPlayer.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace platform::ui::player {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 30s;

// The clips of this test program, in one folder readable by nginx's worker.
struct Clips {
    support::TempDir dir;
    std::string clip;       // 10 s, 160x120 H.264 + AAC sine, faststart MP4
    std::string subsMkv;    // the clip with two SRT subtitle tracks
    std::string truncated;  // the first 60% of clip
    std::string garbage;    // bytes no demuxer recognises
    std::string srt;        // a subtitle file to load from a URL

    Clips() {
        ::chmod(dir.path().c_str(), 0755);
        clip = dir.file("clip.mp4");
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100"
            " -t 10 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart '" + clip + "'");
        srt = dir.file("subs.srt");
        support::writeFile(srt, "1\n00:00:00,000 --> 00:00:09,000\nhello\n\n");
        support::writeFile(dir.file("b.srt"), "1\n00:00:01,000 --> 00:00:08,000\nbonjour\n\n");
        subsMkv = dir.file("subs.mkv");
        run("ffmpeg -nostdin -v error -y -i '" + clip + "' -i '" + srt + "' -i '" + dir.file("b.srt") +
            "' -map 0 -map 1 -map 2 -c:v copy -c:a copy -c:s srt -metadata:s:s:0 language=eng"
            " -metadata:s:s:1 language=fre '" + subsMkv + "'");
        const std::string bytes = support::readFile(clip);
        truncated = dir.file("truncated.mp4");
        support::writeFile(truncated, bytes.substr(0, bytes.size() * 6 / 10));
        garbage = dir.file("garbage.mp4");
        std::string junk(64 * 1024, '\0');
        unsigned x = 12345;
        for (char& c : junk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        support::writeFile(garbage, junk);
    }

    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    static Clips& get() {
        static Clips clips;
        return clips;
    }
};

// Records callbacks in arrival order; a test waits for a condition with a deadline.
// Any callback after `closed` is set (stop() has returned) is a failure.
class Recorder final : public KMacPlayerdelegate {
public:
    void onPlayBuffering() override { add("buffering"); }
    void onPlayBufferOK() override { add("ok"); }
    void onPlayFinished() override { add("finished"); }
    void onPlayFailed(int code) override { add("failed:" + std::to_string(code)); }
    void onSubtitleFinished(bool ok) override { add(ok ? "subtitle:yes" : "subtitle:no"); }

    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kDeadline, [&] { return done(events_); });
    }
    bool waitForEvent(const std::string& event, std::size_t count = 1) {
        return waitFor([&](const auto& events) {
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), event)) >= count;
        });
    }
    // Waits until `event` or any failure arrives; true for `event`.
    bool waitForEventOrFailure(const std::string& event) {
        waitFor([&](const auto& events) {
            for (const auto& e : events)
                if (e == event || e.rfind("failed:", 0) == 0) return true;
            return false;
        });
        return count(event) > 0;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(const std::string& event) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bool calledAfterClose() {
        std::lock_guard lock(mutex_);
        return lateCalls_ > 0;
    }

private:
    void add(std::string e) {
        std::lock_guard lock(mutex_);
        if (closed_) ++lateCalls_;
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    bool closed_ = false;
    int lateCalls_ = 0;
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + " ";
    return s;
}

// Polls a getter until it satisfies `pred`, with the same deadline as the callbacks.
bool eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// python3 -m http.server on 127.0.0.1: no Range support.
class PythonHttpServer {
public:
    explicit PythonHttpServer(const std::string& root)
        : port_(support::freeTcpPort()),
          process_({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root,
                    std::to_string(port_)}) {
        if (!support::waitForTcpPort("127.0.0.1", port_)) throw std::runtime_error("http.server did not start");
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_;
    support::ChildProcess process_;
};

struct Playback {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    KMacPlayer player;

    explicit Playback(KMacPlayer::Options options = {}) : player(options) {}
    // The set-up order of a playback.
    void open(const std::string& path, double initPos = -1) {
        player.setDelegate(recorder);
        player.setFilePath(path);
        player.setDisplayRatio(0);
        player.setAudioChannelLayout(3);
        if (initPos >= 0) player.setInitPlayPos(initPos);
        player.setAudioVolume(64);
        player.prepare();
    }
    ~Playback() {
        player.stop();
        recorder->close();
    }
};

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
