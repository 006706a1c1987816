// KMacPlayer: the player class over libmpv. libmpv stays out of this header.
// Threads: the operations and getters are called from one thread (the main thread).
// prepare() starts one event thread per playback that reads mpv's events, keeps the
// snapshot of observed properties the getters answer from and calls the delegate.
// stop() (also run by the destructor) sends "quit", waits for mpv's shutdown event and
// joins that thread: it must not be called from inside a callback (the owner moves
// callbacks to the main queue first). Output: headless (vo=null, ao=null) only; no
// video window is drawn into yet.
#pragma once

#include "ui/player/KMacPlayerInterface.hpp"

#include <memory>

namespace platform::ui::player {

class KMacPlayer final : public KMacPlayerInterface {
public:
    struct Options {
        // No video or audio output (headless runs and tests).
        bool nullOutput = true;
        // Play as fast as decoding allows (only meaningful with nullOutput).
        bool untimed = false;
    };

    KMacPlayer();
    explicit KMacPlayer(Options options);
    ~KMacPlayer() override;  // stops when still playing
    KMacPlayer(const KMacPlayer&) = delete;
    KMacPlayer& operator=(const KMacPlayer&) = delete;

    void setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) override;
    void setFilePath(const std::string& path) override;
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
    std::vector<std::string> subtitleTracks() const override;
    void setSubtitlePath(const std::string& url) override;
    void setSubtitleIndex(int index) override;
    std::string videoCodecName() const override;
    std::string audioCodecName() const override;
    double bitRate() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::player
