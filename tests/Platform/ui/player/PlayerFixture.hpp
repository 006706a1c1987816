// Fixtures of the player class's tests: the clips (made with ffmpeg when a test first
// needs them), a delegate that records the callbacks, python's http.server on
// 127.0.0.1 and one playback set up in the order the player screen uses.
#pragma once

#include "ui/player/KMacPlayer.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace platform::ui::player::fixture {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = 30s;

// The clips of this test program, in one folder readable by nginx's worker.
struct Clips {
    support::TempDir dir;
    std::string clip;       // 10 s, 160x120 H.264 + AAC sine, faststart MP4
    std::string subsMkv;    // the clip with two SRT subtitle tracks
    std::string truncated;  // the first 60% of clip
    std::string garbage;    // bytes no demuxer recognises
    std::string srt;        // a subtitle file to load from a URL (beside no clip of its name)
    std::string still;      // 2 s of testsrc at 1 frame/s, 160x120, losslessly coded RGB

    Clips() {
        ::chmod(dir.path().c_str(), 0755);
        clip = dir.file("clip.mp4");
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100"
            " -t 10 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart '" + clip + "'");
        srt = dir.file("hello.srt");  // named after no clip: no track of one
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
        still = dir.file("still.mkv");
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=1 -t 2 -c:v ffv1 -pix_fmt bgr0 '" +
            still + "'");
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

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + " ";
    return s;
}

// Polls a getter until it satisfies `pred`, with the same deadline as the callbacks.
inline bool eventually(const std::function<bool()>& pred) {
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

}  // namespace platform::ui::player::fixture
