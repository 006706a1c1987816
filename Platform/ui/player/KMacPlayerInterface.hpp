// The player class of the player screen: one object per playback that opens a local
// file or the engine's play URL, plays, pauses, seeks, sets volume, picture shape,
// channel layout and subtitles, and reports buffering, end, failure and subtitle
// loading to its delegate. KMacPlayer is backed by libmpv; the screens' tests put a
// recording implementation of their own in its place.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
class Window;
}

namespace platform::ui::player {

// Callbacks of a playback. Called on any thread (the mpv player calls them on its own
// event thread, except a missing file, reported from inside prepare()); the receiver
// moves them to the main queue. Never called after stop() has returned.
class KMacPlayerdelegate {
public:
    virtual ~KMacPlayerdelegate() = default;
    virtual void onPlayBuffering() = 0;     // buffering begins (cache ran dry)
    virtual void onPlayBufferOK() = 0;      // ready to play (opened, seek done, cache refilled)
    virtual void onPlayFinished() = 0;      // end of the media reached
    virtual void onPlayFailed(int code) = 0;  // see PlayFailure
    virtual void onSubtitleFinished(bool ok) = 0;  // outcome of setSubtitlePath()
};

// Codes of onPlayFailed.
enum PlayFailure : int {
    kPlayFailedFileMissing = 2,     // the local file does not exist (checked before opening)
    kPlayFailedOpen = 5,            // the source could not be opened (refused, HTTP error)
    kPlayFailedParse = 8,           // the container could not be parsed
    kPlayFailedUnsupported = 11,    // no demuxer recognises the format
    kPlayFailedNoStreams = 12,      // opened, but nothing playable in it
    kPlayFailedOther = 1,           // an error of no named kind
};

// The operations of a playback, in their set-up order: setDelegate, setFilePath,
// setWindow, setDisplayRatio, setAudioChannelLayout, setInitPlayPos (only with a saved
// position), setAudioVolume, prepare. All calls come from one thread (the main thread); getters
// never block on the decoder.
class KMacPlayerInterface {
public:
    virtual ~KMacPlayerInterface() = default;
    // Held weakly: a delegate that is gone gets no callbacks.
    virtual void setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) = 0;
    // A percent-decoded local path, possibly "file://"-prefixed, or an http(s) URL.
    virtual void setFilePath(const std::string& path) = 0;
    // The borderless video child window: the video is drawn into its content view, at
    // that view's size, below the content view's other subviews. Taken at prepare();
    // without a window no video is drawn. A content view that goes before stop() takes
    // the picture with it; the sound plays on and the end of the file then reports the
    // lost video output as a failure of no named kind.
    virtual void setWindow(Window* window) = 0;
    // 0 the source's aspect, otherwise width / height (16/9, 4/3, 2.35).
    virtual void setDisplayRatio(double ratio) = 0;
    // 1 left channel on both speakers, 2 right channel, 3 stereo.
    virtual void setAudioChannelLayout(int layout) = 0;
    virtual void setInitPlayPos(double ms) = 0;
    // 0..128 (level x 128); 0 mutes.
    virtual void setAudioVolume(int volume) = 0;
    // Opens the source, paused; callbacks follow.
    virtual void prepare() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Ends playback; no callback arrives once it has returned.
    virtual void stop() = 0;
    virtual void seek(double ms) = 0;
    virtual double currentPlayPosition() const = 0;  // ms
    virtual double duration() const = 0;             // ms, 0 while unknown
    virtual double playableDuration() const = 0;     // ms buffered from the start
    // Whether playback stands paused, as the player last reported it: a playback opens
    // paused, play() and pause() take effect when the player says so.
    virtual bool isPaused() const = 0;
    // The volume the player last reported, 0..128 as setAudioVolume takes it (0 while
    // muted); before prepare(), the volume it will open with.
    virtual int audioVolume() const = 0;
    // The subtitle tracks the source opened with: those inside the file and the
    // subtitle files beside it that the player loaded by itself (not the files given
    // by setSubtitlePath).
    virtual std::vector<std::string> subtitleTracks() const = 0;
    // The track of subtitleTracks() shown now; -1 for none of them (subtitles hidden,
    // or a file given by setSubtitlePath shown).
    virtual int shownSubtitleTrack() const = 0;
    // Room kept free under the subtitles, as a share (0..1) of the picture's height:
    // the height of what lies over the bottom of the video (a control bar), 0 for the
    // player's own place.
    virtual void setSubtitleBottomSpace(double share) = 0;
    // URL (remote or local) of a subtitle file: loads and shows it; onSubtitleFinished.
    virtual void setSubtitlePath(const std::string& url) = 0;
    // -1 hides subtitles; k >= 0 shows embedded track k of subtitleTracks().
    virtual void setSubtitleIndex(int index) = 0;
    virtual std::string videoCodecName() const = 0;
    virtual std::string audioCodecName() const = 0;
    virtual double bitRate() const = 0;  // bits per second, audio and video together
};

}  // namespace platform::ui::player
