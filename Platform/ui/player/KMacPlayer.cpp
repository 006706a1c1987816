// KMacPlayer over libmpv: options before start, one event thread per playback that
// turns mpv's events into delegate callbacks and keeps a snapshot of the observed
// properties the getters answer from (never a blocking mpv call on the caller's thread),
// and the video view mpv draws into when a window was given.
#include "ui/player/KMacPlayer.hpp"

#include "ui/player/LibMpv.hpp"

#include "ui/Window.hpp"
#include "ui/View.hpp"

#include "base/LogLine.hpp"
#include "base/WorkerThread.hpp"

#include <mpv/client.h>

#include <QPointer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ui::player {
namespace {

// Reply ids of asynchronous requests and observed properties.
enum : std::uint64_t {
    kObsTimePos = 1,
    kObsDuration,
    kObsCacheTime,
    kObsTrackList,
    kObsPausedForCache,
    kObsVideoCodec,
    kObsAudioCodec,
    kObsVideoBitrate,
    kObsAudioBitrate,
    kObsCacheState,
    kObsPause,
    kObsVolume,
    kObsMute,
    kObsAudioOutput,
    kReplyIgnored = 100,
    kReplySubtitleFirst = 1000,  // sub-add requests count up from here
};

bool isRemote(const std::string& path) {
    return path.find("://") != std::string::npos;
}

std::string secondsText(double ms) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    return buf;
}

int failureCode(int mpvError) {
    switch (mpvError) {
    case MPV_ERROR_LOADING_FAILED: return kPlayFailedOpen;
    case MPV_ERROR_UNKNOWN_FORMAT: return kPlayFailedUnsupported;
    case MPV_ERROR_NOTHING_TO_PLAY: return kPlayFailedNoStreams;
    case MPV_ERROR_UNSUPPORTED: return kPlayFailedNoStreams;
    default: return kPlayFailedOther;
    }
}

const mpv_node* nodeValue(const mpv_node& map, const char* key) {
    if (map.format != MPV_FORMAT_NODE_MAP) return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::string_view(map.u.list->keys[i]) == key) return &map.u.list->values[i];
    return nullptr;
}

const char* nodeString(const mpv_node& map, const char* key) {
    const mpv_node* v = nodeValue(map, key);
    return v && v->format == MPV_FORMAT_STRING ? v->u.string : nullptr;
}

}  // namespace

struct KMacPlayer::Impl {
    Options options;

    // Set-up state (caller's thread, before prepare).
    std::string path;
    double ratio = 0;
    int channelLayout = 3;
    double initPosMs = -1;
    int volume = 128;
    Window* window = nullptr;
    std::string subtitlePosition = "100";  // mpv's sub-pos

    mpv_handle* mpv = nullptr;
    // The video view inside the window's content view (main thread). The widget may
    // go with that view first: the guard then reads null.
    QPointer<QWidget> videoWidget;
    VideoView* video = nullptr;
    std::optional<VideoRender> render;
    // Runs eventLoop(): mpv's events and the delegate callbacks.
    platform::WorkerThread events{"mpv-events"};

    // Delivery: the delegate is taken under this lock and called after it is given
    // back, so a callback may call any operation, stop() included. Once `stopped` is set
    // no callback starts; stop() returns only after the event thread has ended, so none
    // runs after it either.
    mutable std::mutex deliverMutex;
    std::weak_ptr<KMacPlayerdelegate> delegate;
    std::atomic<bool> stopped{false};

    // Snapshot of observed properties (written by the event thread, read by getters).
    struct Embedded {
        std::int64_t id;
        std::string name;
    };
    mutable std::mutex stateMutex;
    double positionMs = 0;
    double durationMs = 0;
    double cacheMs = 0;
    std::vector<Embedded> subtitles;
    // The entry of `subtitles` mpv shows (-1 none of them), and the files handed to
    // setSubtitlePath, which are no track of the source.
    int shownSubtitle = -1;
    std::vector<std::string> givenSubtitles;
    std::string videoCodec;
    std::string audioCodec;
    double videoBitrate = 0;
    double audioBitrate = 0;
    // The pause flag, mpv's volume (0..100, absent until mpv has reported it) and mute.
    bool paused = true;
    std::optional<double> volumePercent;
    bool muted = false;
    // A seek the event thread has yet to issue (seek() leaves it here and wakes that
    // thread); while one is waiting the position reads as its target.
    std::optional<double> pendingSeekMs;
    // From prepare until mpv has opened the file (or given up on it). mpv refuses a
    // subtitle added before the file is open, so one asked meanwhile waits here with
    // its reply number and is added once the file is open.
    bool fileOpening = false;
    std::vector<std::pair<std::uint64_t, std::string>> waitingSubtitles;

    // Event-thread state.
    bool silentNoted = false;  // the fall-back to no sound was logged
    bool restarted = false;
    bool buffering = false;
    std::atomic<std::uint64_t> nextSubtitleReply{kReplySubtitleFirst};

    template <typename F>
    void deliver(F&& f) {
        std::shared_ptr<KMacPlayerdelegate> d;
        {
            std::lock_guard lock(deliverMutex);
            if (stopped) return;
            d = delegate.lock();
        }
        if (d) f(*d);
    }

    void setAsync(const char* name, const std::string& value) {
        if (!mpv) return;
        const char* text = value.c_str();
        libMpv().set_property_async(mpv, kReplyIgnored, name, MPV_FORMAT_STRING, &text);
    }

    void commandAsync(std::uint64_t reply, std::initializer_list<const char*> args) {
        if (!mpv) return;
        std::vector<const char*> argv(args);
        argv.push_back(nullptr);
        libMpv().command_async(mpv, reply, argv.data());
    }

    static std::string audioFilter(int layout) {
        if (layout == 1) return "lavfi=[pan=stereo|c0=c0|c1=c0]";
        if (layout == 2) return "lavfi=[pan=stereo|c0=c1|c1=c1]";
        return "";
    }

    static std::string aspectText(double r) {
        if (r <= 0) return "-1";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", r);
        return buf;
    }

    static std::string volumeText(int v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", std::clamp(v, 0, 128) * 100.0 / 128.0);
        return buf;
    }

    void readTrackList(const mpv_node& list) {
        std::vector<Embedded> subs;
        int shown = -1;
        std::lock_guard lock(stateMutex);
        if (list.format == MPV_FORMAT_NODE_ARRAY) {
            for (int i = 0; i < list.u.list->num; ++i) {
                const mpv_node& t = list.u.list->values[i];
                const char* type = nodeString(t, "type");
                const mpv_node* external = nodeValue(t, "external");
                const mpv_node* id = nodeValue(t, "id");
                if (!type || std::string_view(type) != "sub" || !id || id->format != MPV_FORMAT_INT64) continue;
                // A file beside the video that mpv loaded with it is a track of the
                // source; a file handed to setSubtitlePath is not.
                if (external && external->format == MPV_FORMAT_FLAG && external->u.flag) {
                    const char* file = nodeString(t, "external-filename");
                    if (!file || std::find(givenSubtitles.begin(), givenSubtitles.end(), file) != givenSubtitles.end())
                        continue;
                }
                const mpv_node* selected = nodeValue(t, "selected");
                if (selected && selected->format == MPV_FORMAT_FLAG && selected->u.flag) shown = int(subs.size());
                std::string name;
                if (const char* title = nodeString(t, "title")) name = title;
                if (const char* lang = nodeString(t, "lang")) name = name.empty() ? lang : name + " (" + lang + ")";
                if (name.empty()) name = "Track " + std::to_string(subs.size() + 1);
                subs.push_back({id->u.int64, name});
            }
        }
        subtitles = std::move(subs);
        shownSubtitle = shown;
    }

    void onProperty(std::uint64_t id, const mpv_event_property& p) {
        const bool isDouble = p.format == MPV_FORMAT_DOUBLE;
        const double d = isDouble ? *static_cast<double*>(p.data) : 0;
        const char* s = p.format == MPV_FORMAT_STRING ? *static_cast<char**>(p.data) : nullptr;
        const bool isFlag = p.format == MPV_FORMAT_FLAG;
        const bool flag = isFlag && *static_cast<int*>(p.data) != 0;
        switch (id) {
        case kObsTimePos:
            if (isDouble) {
                std::lock_guard l(stateMutex);
                if (!pendingSeekMs) positionMs = d * 1000;
            }
            break;
        // The length of the one media this player plays, once known, stays: mpv drops
        // the property when the file has ended, and the end still has that length.
        case kObsDuration: if (isDouble) { std::lock_guard l(stateMutex); durationMs = d * 1000; } break;
        case kObsCacheTime: if (isDouble) { std::lock_guard l(stateMutex); cacheMs = d * 1000; } break;
        case kObsVideoCodec: { std::lock_guard l(stateMutex); videoCodec = s ? s : ""; } break;
        case kObsAudioCodec: { std::lock_guard l(stateMutex); audioCodec = s ? s : ""; } break;
        case kObsVideoBitrate: { std::lock_guard l(stateMutex); videoBitrate = isDouble ? d : 0; } break;
        case kObsAudioBitrate: { std::lock_guard l(stateMutex); audioBitrate = isDouble ? d : 0; } break;
        case kObsCacheState: issuePendingSeek(); break;
        case kObsPause: if (isFlag) { std::lock_guard l(stateMutex); paused = flag; } break;
        case kObsVolume: if (isDouble) { std::lock_guard l(stateMutex); volumePercent = d; } break;
        case kObsMute: if (isFlag) { std::lock_guard l(stateMutex); muted = flag; } break;
        case kObsAudioOutput:
            // mpv fell back to its null output: no audio output could be opened.
            if (s && std::string_view(s) == "null" && !options.nullOutput && !silentNoted) {
                silentNoted = true;
                platform::logLine("player", "no audio output",
                                  "no audio output could be opened: playing without sound");
            }
            break;
        case kObsTrackList:
            if (p.format == MPV_FORMAT_NODE) readTrackList(*static_cast<mpv_node*>(p.data));
            break;
        case kObsPausedForCache: {
            if (p.format != MPV_FORMAT_FLAG) break;
            const bool waiting = *static_cast<int*>(p.data) != 0;
            if (waiting && !buffering && restarted) {
                buffering = true;
                deliver([](KMacPlayerdelegate& d) { d.onPlayBuffering(); });
            } else if (!waiting && buffering) {
                buffering = false;
                deliver([](KMacPlayerdelegate& d) { d.onPlayBufferOK(); });
            }
            break;
        }
        default: break;
        }
    }

    // Refreshes position, length and the codec names straight from mpv (on the event
    // thread, where a synchronous read is safe) so the getters are current when ready
    // is reported: their change events may still be on the way then, and the owner
    // reads the codec names for its statistics on the first ready.
    void refreshSnapshot() {
        double pos = 0, len = 0;
        const bool hasPos = libMpv().get_property(mpv, "time-pos", MPV_FORMAT_DOUBLE, &pos) >= 0;
        const bool hasLen = libMpv().get_property(mpv, "duration", MPV_FORMAT_DOUBLE, &len) >= 0;
        char* vcodec = libMpv().get_property_string(mpv, "video-format");
        char* acodec = libMpv().get_property_string(mpv, "audio-codec-name");
        {
            std::lock_guard l(stateMutex);
            if (hasPos && !pendingSeekMs) positionMs = pos * 1000;
            if (hasLen) durationMs = len * 1000;
            if (vcodec) videoCodec = vcodec;
            if (acodec) audioCodec = acodec;
        }
        libMpv().free(vcodec);
        libMpv().free(acodec);
    }

    enum class SeekPlan { Now, Wait, Never };

    // Where a seek to `ms` can go. On a stream that cannot seek (an HTTP server without
    // ranges) mpv seeks only inside its demuxer cache and drops any other seek without
    // a word: a target ahead of the cache waits until the download has reached it, one
    // behind what the cache still holds can never be reached.
    SeekPlan planSeek(double ms) {
        int seekable = 1;  // false: the stream itself cannot seek, only the cache can
        const int perr = libMpv().get_property(mpv, "seekable", MPV_FORMAT_FLAG, &seekable);
        if (perr < 0 || seekable)
            return SeekPlan::Now;
        mpv_node state;
        if (libMpv().get_property(mpv, "demuxer-cache-state", MPV_FORMAT_NODE, &state) < 0) return SeekPlan::Now;
        const double t = ms / 1000.0;
        const auto flag = [&](const char* key) {
            const mpv_node* v = nodeValue(state, key);
            return v && v->format == MPV_FORMAT_FLAG && v->u.flag;
        };
        const auto number = [](const mpv_node& range, const char* key, double& out) {
            const mpv_node* v = nodeValue(range, key);
            if (!v || v->format != MPV_FORMAT_DOUBLE) return false;
            out = v->u.double_;
            return true;
        };
        const bool bof = flag("bof-cached");
        const bool eof = flag("eof-cached");
        SeekPlan plan = SeekPlan::Wait;
        double first = 0, last = 0;  // the start of the first cached range, the end of the last
        bool any = false;
        const mpv_node* ranges = nodeValue(state, "seekable-ranges");
        if (ranges && ranges->format == MPV_FORMAT_NODE_ARRAY) {
            for (int i = 0; i < ranges->u.list->num; ++i) {
                double start = 0, end = 0;
                const mpv_node& r = ranges->u.list->values[i];
                if (!number(r, "start", start) || !number(r, "end", end)) continue;
                if (start <= t && t <= end) plan = SeekPlan::Now;
                first = any ? std::min(first, start) : start;
                last = any ? std::max(last, end) : end;
                any = true;
            }
        }
        if (plan == SeekPlan::Wait && any) {
            if (eof && t >= last) plan = SeekPlan::Now;         // mpv lands at the end
            else if (bof && t <= first) plan = SeekPlan::Now;   // and at the start
            else if (!bof && t < first) plan = SeekPlan::Never;
        }
        libMpv().free_node_contents(&state);
        return plan;
    }

    // Issues the waiting seek once mpv can perform it (event thread). One that never
    // can is answered at once: ready where playback stands.
    void issuePendingSeek() {
        double ms = 0;
        {
            std::lock_guard l(stateMutex);
            if (!pendingSeekMs) return;
            ms = *pendingSeekMs;
        }
        const SeekPlan plan = planSeek(ms);
        if (plan == SeekPlan::Wait) return;
        {
            std::lock_guard l(stateMutex);
            if (!pendingSeekMs || *pendingSeekMs != ms) return;  // a newer seek came: its wake-up follows
            pendingSeekMs.reset();
        }
        if (plan == SeekPlan::Now) {
            const std::string seconds = secondsText(ms);
            commandAsync(kReplyIgnored, {"seek", seconds.c_str(), "absolute+exact"});
        } else {
            refreshSnapshot();
            deliver([](KMacPlayerdelegate& d) { d.onPlayBufferOK(); });
        }
    }

    // The file is open: the subtitles asked while it opened go to mpv now, in the same
    // hold that ends the wait, so one asked right after still reaches mpv after them
    // (mpv shows the last one added). Only queued here, not waited for.
    void addWaitingSubtitles() {
        std::lock_guard l(stateMutex);
        fileOpening = false;
        for (const auto& [reply, url] : waitingSubtitles) commandAsync(reply, {"sub-add", url.c_str(), "select"});
        waitingSubtitles.clear();
    }

    void eventLoop() {
        for (;;) {
            mpv_event* ev = libMpv().wait_event(mpv, -1);
            switch (ev->event_id) {
            case MPV_EVENT_SHUTDOWN:
                return;
            case MPV_EVENT_PROPERTY_CHANGE:
                onProperty(ev->reply_userdata, *static_cast<mpv_event_property*>(ev->data));
                break;
            case MPV_EVENT_PLAYBACK_RESTART:
                // Ready after opening and after each seek; a refill after a stall is
                // reported by paused-for-cache instead.
                refreshSnapshot();
                restarted = true;
                if (!buffering) deliver([](KMacPlayerdelegate& d) { d.onPlayBufferOK(); });
                break;
            case MPV_EVENT_NONE:  // woken by seek(); the seek is looked at below
                break;
            case MPV_EVENT_FILE_LOADED:
                addWaitingSubtitles();
                break;
            case MPV_EVENT_END_FILE: {
                std::vector<std::pair<std::uint64_t, std::string>> neverAdded;
                {
                    std::lock_guard l(stateMutex);
                    pendingSeekMs.reset();
                    fileOpening = false;
                    neverAdded.swap(waitingSubtitles);
                }
                // The file never opened: the subtitles that waited for it cannot load.
                for (std::size_t i = 0; i < neverAdded.size(); ++i)
                    deliver([](KMacPlayerdelegate& d) { d.onSubtitleFinished(false); });
                const auto* end = static_cast<mpv_event_end_file*>(ev->data);
                if (end->reason == MPV_END_FILE_REASON_EOF) {
                    deliver([](KMacPlayerdelegate& d) { d.onPlayFinished(); });
                } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
                    const int code = failureCode(end->error);
                    deliver([code](KMacPlayerdelegate& d) { d.onPlayFailed(code); });
                }
                break;
            }
            case MPV_EVENT_COMMAND_REPLY:
                if (ev->reply_userdata >= kReplySubtitleFirst) {
                    const bool ok = ev->error >= 0;
                    deliver([ok](KMacPlayerdelegate& d) { d.onSubtitleFinished(ok); });
                }
                break;
            default:
                break;
            }
            // seek() wakes this thread, but mpv drops the wake-up's own empty event
            // when other events are already queued (and once this thread has taken
            // one of those, the wake-up is spent): a waiting seek is looked at after
            // every event, so none is left behind.
            issuePendingSeek();
        }
    }

    bool start() {
        mpv = libMpv().create();
        if (!mpv) return false;
        // The player's own configuration only: no user files, scripts, controller,
        // key bindings or terminal; opened paused (the owner calls play).
        const std::pair<const char*, std::string> opts[] = {
            {"config", "no"}, {"load-scripts", "no"}, {"osc", "no"},
            {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"}, {"terminal", "no"},
            {"ytdl", "no"}, {"idle", "yes"}, {"keep-open", "no"}, {"pause", "yes"},
            {"cache", "auto"}, {"cache-pause", "yes"}, {"network-timeout", "30"},
            {"volume", volumeText(volume)}, {"mute", volume == 0 ? "yes" : "no"},
            {"video-aspect-override", aspectText(ratio)}, {"af", audioFilter(channelLayout)},
            {"start", initPosMs >= 0 ? "+" + secondsText(initPosMs) : std::string("none")},
            {"sub-pos", subtitlePosition},
        };
        for (const auto& [name, value] : opts) libMpv().set_option_string(mpv, name, value.c_str());
        // Video only through the render API into the window; never a window of mpv's own.
        libMpv().set_option_string(mpv, "vo", window ? "libmpv" : "null");
        // Software decoding: the OpenGL renderer probes no hardware decoder interop.
        libMpv().set_option_string(mpv, "gpu-hwdec-interop", "no");
        if (options.nullOutput) {
            libMpv().set_option_string(mpv, "ao", "null");
        } else {
            // The picture is the point: without a working audio output mpv plays on
            // through its null output instead of ending the file with an error.
            libMpv().set_option_string(mpv, "audio-fallback-to-null", "yes");
            if (!options.audioDevice.empty())
                libMpv().set_option_string(mpv, "audio-device", options.audioDevice.c_str());
        }
        if (options.untimed) {
            libMpv().set_option_string(mpv, "untimed", "yes");
            libMpv().set_option_string(mpv, "ao-null-untimed", "yes");
        }
        if (libMpv().initialize(mpv) < 0) {
            libMpv().terminate_destroy(mpv);
            mpv = nullptr;
            return false;
        }
        libMpv().observe_property(mpv, kObsTimePos, "time-pos", MPV_FORMAT_DOUBLE);
        libMpv().observe_property(mpv, kObsDuration, "duration", MPV_FORMAT_DOUBLE);
        libMpv().observe_property(mpv, kObsCacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
        libMpv().observe_property(mpv, kObsTrackList, "track-list", MPV_FORMAT_NODE);
        libMpv().observe_property(mpv, kObsPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
        libMpv().observe_property(mpv, kObsVideoCodec, "video-format", MPV_FORMAT_STRING);
        libMpv().observe_property(mpv, kObsAudioCodec, "audio-codec-name", MPV_FORMAT_STRING);
        libMpv().observe_property(mpv, kObsVideoBitrate, "video-bitrate", MPV_FORMAT_DOUBLE);
        libMpv().observe_property(mpv, kObsAudioBitrate, "audio-bitrate", MPV_FORMAT_DOUBLE);
        libMpv().observe_property(mpv, kObsCacheState, "demuxer-cache-state", MPV_FORMAT_NONE);
        libMpv().observe_property(mpv, kObsPause, "pause", MPV_FORMAT_FLAG);
        libMpv().observe_property(mpv, kObsVolume, "volume", MPV_FORMAT_DOUBLE);
        libMpv().observe_property(mpv, kObsMute, "mute", MPV_FORMAT_FLAG);
        libMpv().observe_property(mpv, kObsAudioOutput, "current-ao", MPV_FORMAT_STRING);
        if (!events.start([this] { eventLoop(); })) {
            libMpv().terminate_destroy(mpv);
            mpv = nullptr;
            return false;
        }
        return true;
    }

    // Opens the source once the video view can take frames (at once without one).
    void load(const std::string& target) {
        if (!window) {
            commandAsync(kReplyIgnored, {"loadfile", target.c_str(), "replace"});
            return;
        }
        QWidget* content = window->contentView() ? static_cast<QWidget*>(window->contentView()) : window->widget();
        video = VideoView::create(content, options.render);
        videoWidget = video->widget();
        render = video->render();
        video->attach(mpv, [this, target](bool made) {
            // Without a render context there is no picture; the sound still plays.
            if (!made) setAsync("vo", "null");
            commandAsync(kReplyIgnored, {"loadfile", target.c_str(), "replace"});
        });
    }

    void shutdown() {
        {
            std::lock_guard lock(deliverMutex);
            stopped = true;
        }
        if (events.isCurrent()) {
            // stop() from a callback on the event thread, which cannot join itself: mpv
            // is told to quit, the loop ends at its shutdown event, and the owner's next
            // stop (the destructor's at the latest) joins it and frees the rest.
            commandAsync(kReplyIgnored, {"quit"});
            return;
        }
        // The render context goes first: it must not outlive the core, and mpv's video
        // output would otherwise wait for frames this thread no longer draws.
        if (videoWidget) video->freeRenderContext();
        if (mpv) {
            commandAsync(kReplyIgnored, {"quit"});
            events.join();  // returns on mpv's shutdown event
            libMpv().terminate_destroy(mpv);
            mpv = nullptr;
            delete videoWidget.data();
            video = nullptr;
#if defined(__GLIBC__)
            // What the playback's threads freed in their arenas goes back to the system.
            ::malloc_trim(0);
#endif
            return;
        }
        delete videoWidget.data();
        video = nullptr;
    }
};

KMacPlayer::KMacPlayer() : KMacPlayer(Options{}) {}

KMacPlayer::KMacPlayer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
}

KMacPlayer::~KMacPlayer() { impl_->shutdown(); }

void KMacPlayer::setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) {
    std::lock_guard lock(impl_->deliverMutex);
    impl_->delegate = std::move(delegate);
}

void KMacPlayer::setFilePath(const std::string& path) {
    // A local path may come "file://"-prefixed; it is already percent-decoded.
    impl_->path = path.compare(0, 7, "file://") == 0 ? path.substr(7) : path;
}

void KMacPlayer::setWindow(Window* window) {
    if (!impl_->mpv) impl_->window = window;
}

void KMacPlayer::setDisplayRatio(double ratio) {
    impl_->ratio = ratio;
    impl_->setAsync("video-aspect-override", Impl::aspectText(ratio));
}

void KMacPlayer::setAudioChannelLayout(int layout) {
    impl_->channelLayout = layout;
    impl_->setAsync("af", Impl::audioFilter(layout));
}

void KMacPlayer::setInitPlayPos(double ms) { impl_->initPosMs = ms; }

void KMacPlayer::setAudioVolume(int volume) {
    impl_->volume = std::clamp(volume, 0, 128);
    impl_->setAsync("volume", Impl::volumeText(impl_->volume));
    impl_->setAsync("mute", impl_->volume == 0 ? "yes" : "no");
}

void KMacPlayer::prepare() {
    if (impl_->mpv || impl_->stopped) return;
    const std::string& path = impl_->path;
    if (!isRemote(path)) {
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
            impl_->deliver([](KMacPlayerdelegate& d) { d.onPlayFailed(kPlayFailedFileMissing); });
            return;
        }
    }
    if (!impl_->start()) {
        impl_->deliver([](KMacPlayerdelegate& d) { d.onPlayFailed(kPlayFailedOther); });
        return;
    }
    {
        std::lock_guard l(impl_->stateMutex);
        impl_->fileOpening = true;
    }
    // A local name that looks like an option or a URL is passed as a path.
    impl_->load(isRemote(path) || path.front() == '/' ? path : "./" + path);
}

void KMacPlayer::play() { impl_->setAsync("pause", "no"); }

void KMacPlayer::pause() { impl_->setAsync("pause", "yes"); }

void KMacPlayer::stop() { impl_->shutdown(); }

void KMacPlayer::seek(double ms) {
    if (!impl_->mpv) return;
    {
        std::lock_guard l(impl_->stateMutex);
        impl_->positionMs = ms;
        impl_->pendingSeekMs = ms;
    }
    // The event thread decides when mpv can perform it (see planSeek).
    libMpv().wakeup(impl_->mpv);
}

double KMacPlayer::currentPlayPosition() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->positionMs;
}

double KMacPlayer::duration() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->durationMs;
}

double KMacPlayer::playableDuration() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->cacheMs;
}

bool KMacPlayer::isPaused() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->paused;
}

int KMacPlayer::audioVolume() const {
    std::lock_guard l(impl_->stateMutex);
    if (!impl_->volumePercent) return impl_->volume;  // not opened yet: the level it opens with
    if (impl_->muted) return 0;
    // setAudioVolume's percentage carries three decimals: the level comes back whole.
    return std::clamp(static_cast<int>(std::lround(*impl_->volumePercent * 128.0 / 100.0)), 0, 128);
}

std::vector<std::string> KMacPlayer::subtitleTracks() const {
    std::lock_guard l(impl_->stateMutex);
    std::vector<std::string> names;
    for (const auto& s : impl_->subtitles) names.push_back(s.name);
    return names;
}

int KMacPlayer::shownSubtitleTrack() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->shownSubtitle;
}

void KMacPlayer::setSubtitleBottomSpace(double share) {
    // mpv's subtitle position: the percentage of the picture's height where the
    // subtitles' bottom sits (100 at the bottom, above mpv's own margin); unlike the
    // margin it also moves subtitles already shown. Rounded so the space is kept whole.
    char text[32];
    std::snprintf(text, sizeof text, "%d", 100 - int(std::ceil(std::clamp(share, 0.0, 1.0) * 100 - 1e-9)));
    impl_->subtitlePosition = text;
    impl_->setAsync("sub-pos", text);
}

void KMacPlayer::setSubtitlePath(const std::string& url) {
    if (!impl_->mpv) {
        impl_->deliver([](KMacPlayerdelegate& d) { d.onSubtitleFinished(false); });
        return;
    }
    const std::uint64_t reply = impl_->nextSubtitleReply++;
    {
        std::lock_guard l(impl_->stateMutex);
        impl_->givenSubtitles.push_back(url);
        if (impl_->fileOpening) {
            impl_->waitingSubtitles.emplace_back(reply, url);
            return;
        }
    }
    impl_->commandAsync(reply, {"sub-add", url.c_str(), "select"});
}

void KMacPlayer::setSubtitleIndex(int index) {
    std::string sid = "no";
    {
        std::lock_guard l(impl_->stateMutex);
        if (index >= 0 && static_cast<std::size_t>(index) < impl_->subtitles.size())
            sid = std::to_string(impl_->subtitles[static_cast<std::size_t>(index)].id);
    }
    impl_->setAsync("sid", sid);
}

std::string KMacPlayer::videoCodecName() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->videoCodec;
}

std::string KMacPlayer::audioCodecName() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->audioCodec;
}

double KMacPlayer::bitRate() const {
    std::lock_guard l(impl_->stateMutex);
    return impl_->videoBitrate + impl_->audioBitrate;
}

std::uint64_t KMacPlayer::framesDrawn() const {
    return impl_->videoWidget ? impl_->video->framesDrawn() : 0;
}

std::optional<VideoRender> KMacPlayer::videoRender() const { return impl_->render; }

}  // namespace platform::ui::player
