// KMacPlayer: the player class over libmpv. libmpv stays out of this header.
// Threads: the operations and getters are called from one thread (the main thread).
// prepare() starts one event thread per playback ("mpv-events") that reads mpv's
// events, keeps the snapshot of observed properties the getters answer from and calls
// the delegate (no lock of the player held during a callback). stop() (also run by the
// destructor) ends the video drawing, sends "quit", waits for mpv's shutdown event and
// joins that thread; no callback runs after it returns. Called from inside a callback
// on the event thread, stop() ends delivery and sends "quit" only: the owner's next
// stop or the destructor joins the thread (the owner moves callbacks to the main queue
// first anyway). Video: with a window
// (setWindow) mpv draws into it through its render API on the main thread (OpenGL or
// software, see VideoView.hpp), which the main thread's event loop must run; with
// OpenGL the source opens once the window has been shown (the view's GL context exists
// from then). Without a window no video is drawn (vo=null).
#pragma once

#include "ui/player/KMacPlayerInterface.hpp"
#include "ui/player/VideoView.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui::player {

class KMacPlayer final : public KMacPlayerInterface {
public:
    struct Options {
        // No audio output (headless runs and tests). Video is drawn only into the
        // window given by setWindow, with or without this.
        bool nullOutput = true;
        // Play as fast as decoding allows (only meaningful with nullOutput).
        bool untimed = false;
        // How the video is drawn into the window.
        VideoRender render = VideoRender::Automatic;
        // With sound: mpv's audio device ("" lets mpv choose, as the program does). When
        // no audio output opens (a machine without a sound device, a device that is
        // gone) the playback goes on without sound and says so in the diagnostic log.
        std::string audioDevice;
    };

    KMacPlayer();
    explicit KMacPlayer(Options options);
    ~KMacPlayer() override;  // stops when still playing
    KMacPlayer(const KMacPlayer&) = delete;
    KMacPlayer& operator=(const KMacPlayer&) = delete;

    void setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) override;
    void setFilePath(const std::string& path) override;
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
    double currentPlayPosition() const override;
    double duration() const override;
    double playableDuration() const override;
    bool isPaused() const override;
    int audioVolume() const override;
    std::vector<std::string> subtitleTracks() const override;
    int shownSubtitleTrack() const override;
    void setSubtitleBottomSpace(double share) override;
    void setSubtitlePath(const std::string& url) override;
    void setSubtitleIndex(int index) override;
    std::string videoCodecName() const override;
    std::string audioCodecName() const override;
    double bitRate() const override;

    // Video frames drawn into the window so far (0 without one); main thread.
    std::uint64_t framesDrawn() const;
    // How the video of this playback is drawn, once prepared with a window.
    std::optional<VideoRender> videoRender() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::player
