// A recording stand-in for KMacPlayer in the screens' tests: every operation is
// appended to calls() as text ("setFilePath:/a.mp4", "seek:7000", "play"), getters answer
// what the test set, and the test drives the delegate callbacks itself.
#pragma once

#include "ui/player/KMacPlayerInterface.hpp"

#include <string>
#include <vector>

namespace platform::ui::player {

// Single-threaded: used and driven on the test's thread.
class FakeKMacPlayer final : public KMacPlayerInterface {
public:
    // Operations, recorded.
    void setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) override;
    void setFilePath(const std::string& path) override;
    // Recorded as "setWindow:window" (or "setWindow:nil"); window() answers it.
    void setWindow(Window* window) override;
    void setDisplayRatio(double ratio) override;
    void setAudioChannelLayout(int layout) override;
    void setInitPlayPos(double ms) override;
    void setAudioVolume(int volume) override;
    void prepare() override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(double ms) override;
    void setSubtitlePath(const std::string& url) override;
    void setSubtitleIndex(int index) override;
    // Kept in subtitleBottomSpace, not in calls() (it follows the control bar).
    void setSubtitleBottomSpace(double share) override { subtitleBottomSpace = share; }

    // Getters answer the fields below.
    double currentPlayPosition() const override { return position; }
    double duration() const override { return length; }
    double playableDuration() const override { return playable; }
    // As the real player: opened paused until play(), the level last set (128 at first).
    bool isPaused() const override { return paused_; }
    int audioVolume() const override { return volume_; }
    std::vector<std::string> subtitleTracks() const override { return tracks; }
    int shownSubtitleTrack() const override { return shownTrack; }
    std::string videoCodecName() const override { return videoCodec; }
    std::string audioCodecName() const override { return audioCodec; }
    double bitRate() const override { return bits; }

    double position = 0;
    double length = 0;
    double playable = 0;
    std::vector<std::string> tracks;
    int shownTrack = -1;
    double subtitleBottomSpace = 0;
    std::string videoCodec;
    std::string audioCodec;
    double bits = 0;

    const std::vector<std::string>& calls() const { return calls_; }
    Window* window() const { return window_; }
    bool stopped() const { return stopped_; }

    // Callbacks driven by the test; none after stop(), as with the real player.
    void emitBuffering();
    void emitBufferOK();
    void emitFinished();
    void emitFailed(int code);
    void emitSubtitleFinished(bool ok);

private:
    template <typename F>
    void deliver(F&& f) {
        if (stopped_) return;
        if (auto d = delegate_.lock()) f(*d);
    }

    std::weak_ptr<KMacPlayerdelegate> delegate_;
    std::vector<std::string> calls_;
    Window* window_ = nullptr;
    bool paused_ = true;
    int volume_ = 128;
    bool stopped_ = false;
};

}  // namespace platform::ui::player
