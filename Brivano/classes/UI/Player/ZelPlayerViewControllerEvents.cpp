// The player controller's events: the five player callbacks moved to the main queue,
// the overlays and the toast they show, the next-entry rule, and the usage reports.
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerErrorView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerReplayView.hpp"

#include "Corbelle/remote/KXReport.hpp"

#include "base/MainQueue.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {
// A span of milliseconds as the reports send it: cut to a whole number. The time
// stamps are whole microseconds held as fractional milliseconds, so the span is first
// rounded to microseconds: 2500 ms must not come out as 2499.9999 and then 2499.
std::int64_t wholeMilliseconds(double span) { return std::llround(span * 1000.0) / 1000; }
} // namespace

// Gives null when no reporter function was supplied, so each caller tests the pointer before it
// sends a report.
corbelle::KXReport* ZelPlayerViewController::reporter() const {
    return services_.reporter ? &services_.reporter() : nullptr;
}

// ---- the thread hop ----

// One player's callbacks, each tagged with that player. Held by the controller while
// its player is current; the player holds it weakly.
class ZelPlayerViewController::PlayerEvents final : public platform::ui::player::KMacPlayerdelegate {
public:
    using Work = std::function<void(ZelPlayerViewController&)>;
    // Runs a piece of work sent by a player on the main queue (a callback of weakly()).
    using Deliver = std::function<void(const std::weak_ptr<Player>& from, const Work& work)>;

    // The player is kept only as a weak pointer: the player may outlive its turn as the current
    // one, and this object must neither prolong its life nor form a cycle with it.
    PlayerEvents(Deliver deliver, std::weak_ptr<Player> player)
        : deliver_(std::move(deliver)), player_(std::move(player)) {}
    void onPlayBuffering() override { post([](ZelPlayerViewController& c) { c.playBuffering(); }); }
    void onPlayBufferOK() override { post([](ZelPlayerViewController& c) { c.playBufferOK(); }); }
    void onPlayFinished() override { post([](ZelPlayerViewController& c) { c.playFinished(); }); }
    void onPlayFailed(int code) override { post([code](ZelPlayerViewController& c) { c.playFailed(code); }); }
    void onSubtitleFinished(bool ok) override { post([ok](ZelPlayerViewController& c) { c.subtitleFinished(ok); }); }

private:
    // The closure takes its own copies of deliver_ and player_ and does not capture this object.
    // When it runs, the controller may already have let go of this PlayerEvents, so reading the
    // members at that point would be a use after free.
    void post(Work work) {
        platform::mainQueue().async(
            [deliver = deliver_, from = player_, work = std::move(work)] { deliver(from, work); });
    }
    Deliver deliver_;
    std::weak_ptr<Player> player_;
};

// Builds the delegate for one player. The identity test happens when the work runs on the main
// queue, not when the callback arrives: if player A posts its end and B becomes current before the
// queue gets to it, A's end is dropped and does not finish B.
std::shared_ptr<platform::ui::player::KMacPlayerdelegate> ZelPlayerViewController::eventsFor(
    const std::shared_ptr<Player>& p) {
    auto deliver = weakly(this, [](ZelPlayerViewController& c, const std::weak_ptr<Player>& from,
                                   const PlayerEvents::Work& work) {
        // A player replaced by a newer one, or dropped after its failure, is no longer
        // heard.
        const auto sender = from.lock();
        // The null test has to stay beside the comparison. After playFailed the controller's
        // player is null, and a sender that has died also locks to null, so the two would compare
        // equal and the work would run.
        if (!sender || sender != c.player) return;
        work(c);
    });
    return std::make_shared<PlayerEvents>(std::move(deliver), p);
}

// The controller as a player's delegate itself: each callback moves to the main queue.
void ZelPlayerViewController::onPlayBuffering() {
    // This path carries no sender, so the work applies to whichever player is current when it
    // runs, unlike the path through eventsFor.
    platform::mainQueue().async(weakly(this, [](ZelPlayerViewController& c) { c.playBuffering(); }));
}
void ZelPlayerViewController::onPlayBufferOK() {
    platform::mainQueue().async(weakly(this, [](ZelPlayerViewController& c) { c.playBufferOK(); }));
}
void ZelPlayerViewController::onPlayFinished() {
    platform::mainQueue().async(weakly(this, [](ZelPlayerViewController& c) { c.playFinished(); }));
}
void ZelPlayerViewController::onPlayFailed(int code) {
    // The code is captured by value because the callback has returned by the time the work runs.
    platform::mainQueue().async(weakly(this, [code](ZelPlayerViewController& c) { c.playFailed(code); }));
}
void ZelPlayerViewController::onSubtitleFinished(bool ok) {
    platform::mainQueue().async(weakly(this, [ok](ZelPlayerViewController& c) { c.subtitleFinished(ok); }));
}

// ---- the events ----

void ZelPlayerViewController::playBuffering() {
    if (loadingView) loadingView->showLoading(); // a shown overlay keeps its animation
    // Marks a stall as open; reportStuck closes it. A second buffering event before the buffer-OK
    // moves the start time, so the stall is measured from the latest event.
    stuckInd = true;
    stuckStartBufferTime = nowMilliseconds();
}

void ZelPlayerViewController::playBufferOK() {
    if (loadingView) loadingView->hideLoading();
    // Playback resumes only if it was meant to be running. An item that buffers while paused stays
    // paused, and an unset isPlaying counts as paused.
    if (isPlaying.value_or(false) && player) player->play();
    // The stall report first: the first buffering of an item ends while firstPLay is
    // still set, so it is never a stall.
    reportStuck("0");
    // Runs once per item, on its first buffer-OK, and reports the start-up time with code "0".
    // With a start at 1000 and an end at 3500.25 the span is 2500.25, sent as 2500. endBufferTime
    // stays set afterwards because playFailed reads it.
    if (firstPLay) {
        firstPLay = false;
        endBufferTime = nowMilliseconds();
        const PlaybackValues v = playbackValues();
        if (corbelle::KXReport* const r = reporter())
            r->player(v.infoHash, v.fileName, v.extension, "0", v.videoCodec, v.audioCodec, v.bitRate, v.taskType,
                      wholeMilliseconds(endBufferTime - startBufferTime));
    }
}

void ZelPlayerViewController::playFinished() {
    // A finish already queued when the window closed must not start the next entry.
    if (windowClosed_) return;
    if (isNext.value_or(false)) {
        // nextBtnClick returns nothing, so the playback number tells whether it started an entry.
        // If it did, the steps below must be skipped, since they would stop the timer and show the
        // paused state for the new item. If it did not, nextBtnClick has already shown the replay
        // overlay.
        const std::uint64_t playing = playbackNumber_;
        nextBtnClick();
        if (playbackNumber_ != playing) return; // the next entry plays
    } else {
        if (replayVIew) replayVIew->setHidden(false);
        if (loadingView) loadingView->hideLoading();
    }
    playedToEnd_ = true;
    showPlayState(false);
    stopTimer();
    closeSubtitleAndSettings();
}

// Looks only at rows after the current one and takes the first with status 1 or 3, passing over
// null entries. With row 2 current, row 3 at status 0 and row 4 at status 3, row 4 plays. When
// none is found isNext becomes false, so further clicks return at once.
void ZelPlayerViewController::nextBtnClick() {
    if (!isNext.value_or(false) || windowClosed_) return;
    if (playListTableView && playListTableView->currentRow && *playListTableView->currentRow >= 0) {
        const auto& entries = playListTableView->datasource;
        for (std::size_t i = std::size_t(*playListTableView->currentRow) + 1; i < entries.size(); ++i) {
            const BaseItemRef& entry = entries[i];
            if (!entry || (entry->status != 1 && entry->status != 3)) continue;
            // The item being left must be saved before fileName is overwritten, as play() takes no
            // argument.
            oldPlayItem = fileName;
            fileName = entry;
            play();
            return;
        }
    }
    // Nothing playable follows (or the list has no current row).
    isNext = false;
    if (replayVIew) replayVIew->setHidden(false);
}

// These texts are for the error overlay only; the usage report sends the number itself, so codes
// that share a text here stay distinct there.
std::string ZelPlayerViewController::failureReason(int code) {
    switch (code) {
    case 2: return "文件不存在";
    case 5: return "打开文件失败";
    case 8:
    case 9: return "解析文件失败";
    case 11:
    case 12: return "不支持该文件格式";
    default: return "未知错误";
    }
}

void ZelPlayerViewController::playFailed(int code) {
    // The start time of the item when a buffer-OK came, else the time until now.
    double span = endBufferTime - startBufferTime;
    // An end that is not after the start does not belong to this attempt. With start 9000, end
    // 4000 and now 9800 the difference is -5000, so the span becomes 800.
    if (span <= 0) span = nowMilliseconds() - startBufferTime;
    // Collected before the player is dropped below, because the codec names and the bit rate are
    // read from it.
    const PlaybackValues v = playbackValues();
    if (corbelle::KXReport* const r = reporter())
        r->player(v.infoHash, v.fileName, v.extension, std::to_string(code), v.videoCodec, v.audioCodec, v.bitRate,
                  v.taskType, wholeMilliseconds(span));
    const std::string reason = failureReason(code);
    stopTimer();
    if (player) {
        player->stop();
        // With the player null, events it has already queued through eventsFor no longer match and
        // are ignored.
        player.reset();
    }
    if (loadingView) loadingView->hideLoading();
    // The text is set at once, but the overlay appears half a second later. Cancelling the earlier
    // timer keeps a single showing pending when failures follow each other closely.
    if (errorView) errorView->refresh(reason);
    if (errorViewTimer_) errorViewTimer_->cancel();
    errorViewTimer_ =
        platform::mainQueue().after(500ms, weakly(this, [](ZelPlayerViewController& self) { self.showErrorView(); }));
}

void ZelPlayerViewController::subtitleFinished(bool ok) {
    if (!ok) showToast("字幕加载失败", 90);
}

// ---- overlays and the toast ----

void ZelPlayerViewController::showErrorView() {
    if (errorView) errorView->setHidden(false);
    // The toast goes as the error overlay comes up, so the two messages do not stand together.
    if (subtitleErrorView) subtitleErrorView->setHidden(true);
}

void ZelPlayerViewController::showClickErrorView() { showToast("文件不存在，无法播放", 150); }

void ZelPlayerViewController::hideSubtitleErrorView() {
    if (subtitleErrorView) subtitleErrorView->setHidden(true);
}

void ZelPlayerViewController::showToast(const std::string& text, double width) {
    if (!subtitleErrorView) return;
    subtitleErrorView->setStringValue(text);
    Rect frame = subtitleErrorView->frame();
    frame.width = width;
    // Centres the toast for its new width: in a view 1080 wide, a toast of 150 starts at 465.
    // Without a view the width counts as 0 and x is negative.
    frame.x = ((view() ? view()->frame().width : 0) - width) * 0.5;
    subtitleErrorView->setFrame(frame);
    subtitleErrorView->setHidden(false);
    // Each toast hides 3 s later; an earlier toast's hide also ends a later one.
    platform::mainQueue().after(3s, weakly(this, [](ZelPlayerViewController& self) { self.hideSubtitleErrorView(); }));
}

// Restarts the current item, so oldPlayItem and fileName refer to the same entry, whereas
// nextBtnClick leaves them different.
void ZelPlayerViewController::errorReplay() {
    oldPlayItem = fileName;
    play();
}

void ZelPlayerViewController::endReplay() {
    oldPlayItem = fileName;
    play();
}

namespace {
// Pins `overlay` to the four edges of `root`.
void fill(View* root, View* overlay) {
    // Otherwise the overlay's initial frame would be turned into constraints of its own, which
    // would clash with the four edges once the window is resized.
    overlay->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints({Constraint::equal(overlay, LayoutAttribute::Top, root, LayoutAttribute::Top),
                          Constraint::equal(overlay, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom),
                          Constraint::equal(overlay, LayoutAttribute::Leading, root, LayoutAttribute::Leading),
                          Constraint::equal(overlay, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing)});
}
} // namespace

// Needs view() to exist, as it is used without a test.
void ZelPlayerViewController::loadErrorView() {
    errorView = new ZelPlayerErrorView(view()->bounds());
    errorView->setObjectName("errorView");
    // A weak pointer keeps the overlay from holding the controller alive. It also means the
    // controller must already be owned by a shared_ptr here, or the delegate would be empty.
    errorView->delegateDelegate = weak_from_this();
    view()->addSubview(errorView);
    // The overlay must already be a subview: constraints can only join views within one tree.
    fill(view(), errorView);
}

void ZelPlayerViewController::loadReplayView() {
    replayVIew = new ZelPlayerReplayView(view()->bounds());
    replayVIew->setObjectName("replayVIew");
    replayVIew->delegateDelegate = weak_from_this();
    view()->addSubview(replayVIew);
    fill(view(), replayVIew);
}

// The field comes back hidden and without a parent; the caller has to add it to a view and
// constrain it.
brivano::ZelBaseTextField* ZelPlayerViewController::makeHint(Rect frame, const char* name, Color background,
                                                             const std::string& text) {
    auto* hint = new brivano::ZelBaseTextField(frame);
    hint->setObjectName(name);
    hint->setWantsLayer(true);
    hint->setBackgroundColor(background);
    hint->setAlignment(TextAlignment::Center);
    hint->setFont(Font::system(12));
    hint->setTextColor(Color::white());
    hint->setStringValue(text);
    hint->setHidden(true);
    // The control's own bezel and border are switched off so that the thin half-transparent one
    // set next is the only outline.
    hint->setBezeled(false);
    hint->setBordered(false);
    hint->setBorder(1, Color::rgba(1, 1, 1, 0.5));
    hint->setCornerRadius(2);
    hint->setTranslatesAutoresizingMaskIntoConstraints(false);
    return hint;
}

// The one field serves every toast. The text given here is a starting value that showToast
// replaces.
void ZelPlayerViewController::loadSubtitleErrorView() {
    subtitleErrorView = makeHint({0, 0, 250, 28}, "subtitleErrorView", brivano::rgbColor(0, 0, 0), "字幕加载失败");
    View* root = view();
    root->addSubview(subtitleErrorView);
    // The negative constant lifts the field 130 points above the bottom edge.
    root->addConstraints({Constraint::fixed(subtitleErrorView, LayoutAttribute::Width, 250),
                          Constraint::fixed(subtitleErrorView, LayoutAttribute::Height, 28),
                          Constraint::equal(subtitleErrorView, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom, -130),
                          Constraint::equal(subtitleErrorView, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX)});
}

void ZelPlayerViewController::loadLoadingView() {
    loadingView = new ZelPlayerLoadingView({0, 0, 230, 228});
    loadingView->setObjectName("loadingView");
    loadingView->setTranslatesAutoresizingMaskIntoConstraints(false);
    View* root = view();
    root->addSubview(loadingView);
    // The offsets place the overlay 30 points above and 21 points left of the exact centre.
    root->addConstraints({Constraint::fixed(loadingView, LayoutAttribute::Width, 230),
                          Constraint::fixed(loadingView, LayoutAttribute::Height, 228),
                          Constraint::equal(loadingView, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY, -30),
                          Constraint::equal(loadingView, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX, -21)});
}

// ---- usage reports ----

std::string ZelPlayerViewController::extensionOf(const std::string& fileName) {
    // Cuts at the last dot: "a.tar.gz" gives "gz", while "movie." and "movie" both give an empty
    // string.
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string ZelPlayerViewController::bitRateText(double bitRate) {
    // Written as a negated comparison so that NaN also becomes 0, along with negative rates.
    if (!(bitRate > 0)) bitRate = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", bitRate);
    std::string out(text);
    // A whole number gets a decimal part: 1500 becomes "1500.0" and 0 becomes "0.0". Text that
    // already has a point or an exponent, such as "1e+20", is left alone, and the "n" in the
    // search set does the same for "inf".
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// Works without an item or a player: the names and codecs are then empty and the bit rate is
// "0.0", so a report can still be sent.
ZelPlayerViewController::PlaybackValues ZelPlayerViewController::playbackValues() const {
    PlaybackValues v;
    if (fileName) {
        v.infoHash = fileName->infoHash.value_or("");
        v.fileName = fileName->file_name.value_or("");
    }
    v.extension = extensionOf(v.fileName);
    if (player) {
        v.videoCodec = player->videoCodecName();
        v.audioCodec = player->audioCodecName();
    }
    v.bitRate = bitRateText(player ? player->bitRate() : 0);
    v.taskType = taskType;
    return v;
}

void ZelPlayerViewController::reportStuck(const std::string& errorCode) {
    // A stall opened at 10000 and closed at 12500 is sent as 2500. The first buffering of an item
    // is not sent, yet the flags below are cleared all the same, so it cannot count towards a
    // later stall or pass on its seek mark.
    if (stuckInd && !firstPLay) {
        stuckEndBufferTime = nowMilliseconds();
        const PlaybackValues v = playbackValues();
        if (corbelle::KXReport* const r = reporter())
            r->stuck(v.infoHash, v.fileName, v.extension, errorCode, v.videoCodec, v.audioCodec, v.bitRate, v.taskType,
                     wholeMilliseconds(stuckEndBufferTime - stuckStartBufferTime), seekStuck ? "seek" : "stuck");
    }
    stuckInd = false;
    seekStuck = false;
}

// Expects one call per timer tick. Ticks while paused are not counted, so the report goes out
// after 180 ticks of actual playing.
void ZelPlayerViewController::reportSubtitleCount() {
    if (!isPlaying.value_or(false)) return;
    // Only the tick that reaches 180 reports: a count held at 180 by a pause does not
    // report again every second.
    if (++subtitleReportTime == 180) reportSubtitle();
}

void ZelPlayerViewController::reportSubtitle() {
    // The report is sent even without an item, with an empty file name.
    if (corbelle::KXReport* const r = reporter())
        r->subtitle(fileName ? fileName->file_name.value_or("") : "", fileID, sName, sid);
}
