// The player's events on the application's screens without the engine: the VirtualClock
// moved by the test, the recording player in place of the libmpv one driving the five
// callbacks, and the recording reporter keeping the usage reports as they would go on
// the wire. The overlays and their place, the failure reasons and the delayed error
// overlay, the toast, the next play-list entry, the start, failure, stall and subtitle
// reports.
#include "PlayerEventsSupport.hpp"
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerErrorView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerReplayView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Animation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano_test::RecordingReporter;
using platform::ui::player::BaseItemRef;
using platform::ui::player::FakeKMacPlayer;

struct PlayerEventsFixture : brivano_test::PlayerScreenFixture {
    std::unique_ptr<RecordingReporter> reports = std::make_unique<RecordingReporter>();

    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        installFakePlayers();
        app().playerServices.reporter = [r = reports.get()]() -> corbelle::KXReport& { return *r; };
    }
    void TearDown() override {
        PlayerScreenFixture::TearDown(); // the window's close may still report
    }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
    FakeKMacPlayer& fake() { return *fakes.back(); }
    // Opens (or switches to) a file of that name in the media folder.
    BaseItemRef open(const std::string& name) {
        auto item = brivano::localPlayItem(makeFile(name));
        app().openPlayerWindow(item);
        return item;
    }
    // An entry of the play list with a status.
    BaseItemRef entry(const std::string& name, int status) {
        auto item = brivano::localPlayItem(folder() + "/" + name);
        item->status = status;
        return item;
    }
    bool shown(const View* v) { return v && !v->isHidden(); }
};

using PlayerEvents = PlayerEventsFixture;

// The overlay rows of the layout, in the view's 1080 x 622 frame: the error and replay
// overlays fill it, the loading overlay sits left of and above the centre, the toast
// 130 points above the bottom; the overlays lie over the video, the toast and the
// loading overlay over the others. A playback hides the error and replay overlays and
// the toast and shows the loading overlay.
TEST_F(PlayerEvents, TheOverlaysTakeTheirPlacesAndAPlaybackResetsThem) {
    open("placed.mp4");
    auto& c = controller();
    ASSERT_TRUE(c.errorView && c.replayVIew && c.loadingView && c.subtitleErrorView);
    EXPECT_EQ(c.errorView->frame(), (Rect{0, 0, 1080, 622}));
    EXPECT_EQ(c.replayVIew->frame(), (Rect{0, 0, 1080, 622}));
    EXPECT_EQ(c.loadingView->frame(), (Rect{404, 227, 230, 228}));
    EXPECT_EQ(c.subtitleErrorView->frame(), (Rect{415, 130, 250, 28}));
    const auto& order = c.view()->subviews();
    auto at = [&](const View* v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    EXPECT_LT(at(c.playerSubWindow->contentView()), at(c.errorView));
    EXPECT_LT(at(c.errorView), at(c.replayVIew));
    EXPECT_LT(at(c.replayVIew), at(c.subtitleErrorView));
    EXPECT_LT(at(c.subtitleErrorView), at(c.loadingView));
    EXPECT_EQ(c.subtitleErrorView->stringValue(), "字幕加载失败");
    EXPECT_TRUE(shown(c.loadingView)) << "the first playback shows it";
    EXPECT_EQ(c.loadingView->imageView->animationKeys(), std::vector<std::string>{"imageAnimation"});

    // The window grows: the overlays follow.
    app().playerWindow->setContentSize({1280, 720});
    settle();
    EXPECT_EQ(c.errorView->frame(), (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(c.loadingView->frame(), (Rect{504, 276, 230, 228}));

    for (View* v : {static_cast<View*>(c.errorView), static_cast<View*>(c.replayVIew),
                    static_cast<View*>(c.subtitleErrorView)})
        v->setHidden(false);
    fake().emitBufferOK();
    settle();
    EXPECT_FALSE(shown(c.loadingView));
    open("next.mp4");
    EXPECT_FALSE(shown(c.errorView));
    EXPECT_FALSE(shown(c.replayVIew));
    EXPECT_FALSE(shown(c.subtitleErrorView));
    EXPECT_TRUE(shown(c.loadingView));
}

// The loading overlay: twice shown is one animation; hidden, no animation is left and a
// second hide changes nothing; a pass through the frames found takes one second.
TEST_F(PlayerEvents, TheLoadingOverlayRunsOneAnimationOverItsFramesOnceASecond) {
    ZelPlayerLoadingView loading({0, 0, 230, 228});
    EXPECT_TRUE(loading.isHidden());
    EXPECT_EQ(loading.imageArray.size(), 20u);
    EXPECT_EQ(loading.imageView->frame(), (Rect{0, 42, 230, 163}));
    EXPECT_EQ(loading.label->frame().x, 46);
    EXPECT_EQ(loading.label->stringValue(), "视频加载中，请稍后...");
    loading.showLoading();
    const auto first = loading.imageView->animationForKey("imageAnimation");
    ASSERT_TRUE(first);
    loading.showLoading();
    EXPECT_EQ(loading.imageView->animationForKey("imageAnimation"), first);
    EXPECT_EQ(loading.imageView->animationKeys().size(), 1u);
    EXPECT_EQ(first->keyPath(), "contents");
    EXPECT_EQ(first->duration(), 1.0);
    EXPECT_EQ(first->repeatCount(), 1e13f);
    auto frameAt = [&](std::chrono::milliseconds t) {
        return std::get<Image>(first->valueAt(t)).pixels();
    };
    EXPECT_EQ(frameAt(0ms), loading.imageArray[0].pixels());
    EXPECT_EQ(frameAt(525ms), loading.imageArray[10].pixels()); // 20 frames, 50 ms each
    EXPECT_EQ(frameAt(1525ms), loading.imageArray[10].pixels());
    advance(10s);
    EXPECT_TRUE(first->isRunning()) << "it runs until hidden";
    loading.hideLoading();
    EXPECT_TRUE(loading.isHidden());
    EXPECT_TRUE(loading.imageView->animationKeys().empty());
    loading.hideLoading();
    EXPECT_TRUE(loading.isHidden());

    // A frame the resources do not hold is left out; one pass still takes a second.
    const Image kept = Image::named("loading7");
    Image::registerNamed("loading7", Image());
    ZelPlayerLoadingView gap({0, 0, 230, 228});
    Image::registerNamed("loading7", kept);
    ASSERT_EQ(gap.imageArray.size(), 19u);
    EXPECT_EQ(gap.imageArray[6].pixels(), Image::named("loading8").pixels());
    gap.showLoading();
    const auto pass = gap.imageView->animationForKey("imageAnimation");
    EXPECT_EQ(std::get<Image>(pass->valueAt(990ms)).pixels(), gap.imageArray[18].pixels());
    EXPECT_EQ(std::get<Image>(pass->valueAt(1010ms)).pixels(), gap.imageArray[0].pixels());
    gap.hideLoading();
}

namespace {
struct Replays : ZelPlayerErrorViewDelegate, ZelPlayerReplayViewDelegate {
    int errors = 0, ends = 0;
    void errorReplay() override { ++errors; }
    void endReplay() override { ++ends; }
};
} // namespace

// The error and replay overlays: their texts, an empty reason, and their buttons, which
// tell a delegate that is there and do nothing without one.
TEST_F(PlayerEvents, TheErrorAndReplayOverlaysTellTheirDelegateWhileItLives) {
    ZelPlayerErrorView error({0, 0, 1080, 622});
    ZelPlayerReplayView replay({0, 0, 1080, 622});
    EXPECT_TRUE(error.isHidden());
    EXPECT_TRUE(replay.isHidden());
    EXPECT_EQ(error.reasonLabel->stringValue(), "错误原因：api_error");
    EXPECT_EQ(error.titleLabel->stringValue(), "抱歉！出错了，该视频无法播放");
    EXPECT_EQ(error.replayBtn->title(), "重新加载");
    EXPECT_EQ(replay.titleLabel->stringValue(), "视频已播完，点击重新播放");
    // Around the centre (540, 311): the icon 170 left of and 90 above it, the title
    // level with it, the reason and the button below the icon's top.
    EXPECT_EQ(error.imageView->frame(), (Rect{359, 381, 22, 40}));
    EXPECT_EQ(error.titleLabel->frame(), (Rect{395, 386, 400, 30}));
    EXPECT_EQ(error.reasonLabel->frame(), (Rect{340, 334, 400, 20}));
    EXPECT_EQ(error.replayBtn->frame(), (Rect{475, 251, 130, 38}));
    EXPECT_EQ(replay.replayBox->frame(), (Rect{479, 292, 122, 38}));
    EXPECT_EQ(replay.titleLabel->frame(), (Rect{340, 366, 400, 30}));
    error.refresh("");
    EXPECT_EQ(error.reasonLabel->stringValue(), "错误原因：");
    error.refresh("打开文件失败");
    EXPECT_EQ(error.reasonLabel->stringValue(), "错误原因：打开文件失败");

    error.replayBtn->performClick(); // no delegate
    replay.replayBtn->performClick();
    auto delegate = std::make_shared<Replays>();
    error.delegateDelegate = delegate;
    replay.delegateDelegate = delegate;
    error.replayBtn->performClick();
    replay.replayBtn->performClick();
    replay.replayBtn->performClick();
    EXPECT_EQ(delegate->errors, 1);
    EXPECT_EQ(delegate->ends, 2);
    auto keep = delegate;
    delegate.reset();
    keep.reset(); // the controller is gone: held weakly, nothing is called
    error.replayBtn->performClick();
    replay.replayBtn->performClick();
}

// A failure: the report with the code and the buffer time, the player stopped and
// dropped with its timer, the loading overlay hidden, the reason set at once and the
// error overlay shown 0.5 s later (not before), the toast hidden then.
TEST_F(PlayerEvents, AFailureNamesItsReasonAndShowsTheErrorOverlayHalfASecondLater) {
    struct Case {
        int code;
        const char* reason;
        bool bufferedFirst; // a buffer-OK came 800 ms in: that is the buffer time
    } cases[] = {
        {2, "文件不存在", false},      {5, "打开文件失败", false},     {8, "解析文件失败", true},
        {9, "解析文件失败", false},    {11, "不支持该文件格式", true}, {12, "不支持该文件格式", false},
        {3, "未知错误", false},        {0, "未知错误", true},          {-1, "未知错误", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "fail" + std::to_string(n++) + ".mkv";
        open(name);
        auto& ctl = controller();
        FakeKMacPlayer& p = fake();
        p.videoCodec = "h264";
        p.bits = 96000;
        advance(800ms);
        if (c.bufferedFirst) {
            p.emitBufferOK();
            settle();
        }
        advance(1700ms);
        ctl.subtitleErrorView->setHidden(false);
        const auto before = reports->to("/Tiko/play").size();
        p.emitFailed(c.code);
        settle();
        const auto played = reports->to("/Tiko/play");
        ASSERT_EQ(played.size(), before + 1) << c.code;
        EXPECT_EQ(played.back().values.at("result"), std::to_string(c.code));
        EXPECT_EQ(played.back().values.at("param2"), c.bufferedFirst ? "800" : "2500") << c.code;
        EXPECT_EQ(played.back().values.at("fname"), name);
        EXPECT_EQ(played.back().values.at("vcode"), "h264") << "read before the player goes";
        EXPECT_EQ(played.back().values.at("abr"), "96000.0");
        EXPECT_TRUE(p.stopped());
        EXPECT_EQ(ctl.player, nullptr);
        EXPECT_FALSE(ctl.playTimer);
        EXPECT_FALSE(shown(ctl.loadingView));
        EXPECT_EQ(ctl.errorView->reasonLabel->stringValue(), std::string("错误原因：") + c.reason);
        advance(499ms);
        EXPECT_FALSE(shown(ctl.errorView)) << c.code;
        EXPECT_TRUE(shown(ctl.subtitleErrorView));
        advance(1ms);
        EXPECT_TRUE(shown(ctl.errorView)) << c.code;
        EXPECT_FALSE(shown(ctl.subtitleErrorView));
    }
    // A failed item reports nothing more: no timer, no player.
    const auto total = reports->sent.size();
    advance(5s);
    EXPECT_EQ(reports->sent.size(), total);
}

// A failure in full screen: the error overlay covers the whole screen, with no title
// bar, no control bar and no right-click menu over it. Escape, pressed where the window
// system sends keys (the focused window, after a click on the overlay), leaves full
// screen, which brings the window's title bar with its close button back; a second
// Escape changes nothing, and the window then closes as its button closes it.
TEST_F(PlayerEvents, EscapeLeavesFullScreenOverTheErrorOverlay) {
    open("escape.mp4");
    auto& c = controller();
    auto& window = *app().playerWindow;
    advance(1s); // the video window is attached below the player window
    c.fullScreenBtnClick();
    ASSERT_TRUE(window.isFullScreen());
    fake().emitFailed(1);
    advance(500ms);
    ASSERT_TRUE(shown(c.errorView));
    EXPECT_EQ(c.errorView->reasonLabel->stringValue(), "错误原因：未知错误");
    click(window, {300, 400});
    ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_FALSE(c.fullScreenInd);
    EXPECT_TRUE(shown(c.errorView));
    ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_TRUE(window.isVisible());
    window.performClose();
    EXPECT_FALSE(window.isVisible());
}

// "重新加载" and "重播" play the current item again: the old item is the current one, a
// new player, the overlays reset.
TEST_F(PlayerEvents, TheReplayButtonsPlayTheCurrentItemAgain) {
    const auto item = open("again.mp4");
    auto& c = controller();
    fake().emitFailed(5);
    advance(500ms);
    ASSERT_TRUE(shown(c.errorView));
    click(*c.errorView->replayBtn);
    ASSERT_EQ(fakes.size(), 2u);
    EXPECT_EQ(c.fileName, item);
    EXPECT_EQ(c.oldPlayItem, item);
    EXPECT_EQ(c.player, fakes[1]);
    EXPECT_FALSE(shown(c.errorView));
    EXPECT_TRUE(shown(c.loadingView));

    c.isNext = false;
    fakes[1]->emitBufferOK();
    fakes[1]->emitFinished();
    settle();
    ASSERT_TRUE(shown(c.replayVIew));
    EXPECT_FALSE(shown(c.loadingView));
    EXPECT_FALSE(fakes[1]->stopped()) << "the end does not stop the player";
    click(*c.replayVIew->replayBtn);
    ASSERT_EQ(fakes.size(), 3u);
    EXPECT_TRUE(fakes[1]->stopped());
    EXPECT_EQ(c.fileName, item);
    EXPECT_FALSE(shown(c.replayVIew));
}

// A failure followed by another item within the half second: the new playback shows no
// error overlay.
TEST_F(PlayerEvents, AnItemOpenedWithinTheHalfSecondShowsNoErrorOverlay) {
    open("broken.mp4");
    fake().emitFailed(8);
    settle();
    advance(300ms);
    open("fine.mp4");
    advance(1s);
    EXPECT_FALSE(shown(controller().errorView));
}

// Callbacks a replaced player queued before the switch are dropped: a stale failure
// does not stop the new player, a stale end does not skip to the next entry, a stale
// buffer-OK sends no start report for the new item.
TEST_F(PlayerEvents, CallbacksQueuedByAReplacedPlayerAreDropped) {
    open("old.mp4");
    auto& c = controller();
    FakeKMacPlayer& old = fake();
    old.emitBufferOK();
    settle();
    const auto starts = reports->to("/Tiko/play").size();
    c.playListTableView->datasource = {entry("old.mp4", 1), entry("new.mp4", 1), entry("later.mp4", 1)};
    c.playListTableView->currentRow = 1;
    c.isNext = true;
    std::thread([&] {
        old.emitBufferOK();
        old.emitFailed(2);
        old.emitFinished();
    }).join();
    // The switch runs before the main queue gets to them.
    c.oldPlayItem = c.fileName;
    c.fileName = brivano::localPlayItem(makeFile("new.mp4"));
    c.play();
    ASSERT_EQ(fakes.size(), 2u);
    settle();
    advance(1s);
    EXPECT_EQ(c.player, fakes[1]);
    EXPECT_FALSE(fakes[1]->stopped());
    EXPECT_EQ(fakes.size(), 2u) << "no skip to the next entry";
    EXPECT_FALSE(shown(c.errorView));
    EXPECT_TRUE(c.firstPLay);
    EXPECT_EQ(reports->to("/Tiko/play").size(), starts);
    // The current player is heard.
    fakes[1]->emitBufferOK();
    settle();
    EXPECT_EQ(reports->to("/Tiko/play").size(), starts + 1);
}

// The next-entry rule at the end of playback.
TEST_F(PlayerEvents, TheEndPlaysTheNextPlayableEntryOrShowsTheReplayOverlay) {
    struct Case {
        const char* what;
        std::vector<int> after; // statuses of the entries after the current row
        std::optional<int> row; // the current row (the entries before it are status 1)
        int plays;              // index into `after` that plays; -1 none
    } cases[] = {
        {"3, 2, 1: the 3 plays", {3, 2, 1}, 1, 0},
        {"2, 1: the 1 plays", {2, 1}, 0, 1},
        {"2, 2: none", {2, 2}, 2, -1},
        {"0 and 4 are not playable", {0, 4}, 0, -1},
        {"the last row", {}, 3, -1},
        {"no current row", {1, 1}, std::nullopt, -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        open("end" + std::to_string(n++) + ".mp4");
        auto& ctl = controller();
        std::vector<BaseItemRef> list;
        const int row = c.row.value_or(0);
        for (int i = 0; i <= row; ++i) list.push_back(entry("before" + std::to_string(i) + ".mp4", 1));
        for (std::size_t i = 0; i < c.after.size(); ++i) list.push_back(entry("after" + std::to_string(i) + ".mp4", c.after[i]));
        ctl.playListTableView->datasource = list;
        ctl.playListTableView->currentRow = c.row;
        ctl.isNext = true;
        const BaseItemRef current = ctl.fileName;
        const auto players = fakes.size();
        fake().emitBufferOK();
        fake().emitFinished();
        settle();
        if (c.plays >= 0) {
            const BaseItemRef next = list[std::size_t(row + 1 + c.plays)];
            EXPECT_EQ(ctl.fileName, next) << c.what;
            EXPECT_EQ(ctl.oldPlayItem, next) << c.what; // play ends with the new item as the old one
            EXPECT_EQ(fakes.size(), players + 1) << c.what;
            EXPECT_FALSE(shown(ctl.replayVIew)) << c.what;
        } else {
            EXPECT_EQ(ctl.fileName, current) << c.what;
            EXPECT_EQ(fakes.size(), players) << c.what;
            EXPECT_TRUE(shown(ctl.replayVIew)) << c.what;
            EXPECT_EQ(ctl.isNext, false) << c.what;
        }
    }
    // Without a next entry flagged the end shows the replay overlay at once and leaves
    // the flag.
    open("alone.mp4");
    controller().isNext = false;
    fake().emitFinished();
    settle();
    EXPECT_TRUE(shown(controller().replayVIew));
    EXPECT_EQ(controller().isNext, false);
}

// The toast: a failed subtitle shows "字幕加载失败" 90 wide, a missing file "文件不存在，
// 无法播放" 150 wide, each centred; every toast hides 3 s after it came, so the first
// one's hide also ends a second shown meanwhile. A subtitle that loads shows nothing.
TEST_F(PlayerEvents, ToastsAreCentredAndTheFirstHideEndsThemAll) {
    open("toast.mp4");
    auto& c = controller();
    fake().emitSubtitleFinished(true);
    settle();
    EXPECT_FALSE(shown(c.subtitleErrorView));
    fake().emitSubtitleFinished(false);
    settle();
    EXPECT_TRUE(shown(c.subtitleErrorView));
    EXPECT_EQ(c.subtitleErrorView->stringValue(), "字幕加载失败");
    EXPECT_EQ(c.subtitleErrorView->frame(), (Rect{495, 130, 90, 28}));
    advance(2s);
    c.showClickErrorView();
    EXPECT_EQ(c.subtitleErrorView->stringValue(), "文件不存在，无法播放");
    EXPECT_EQ(c.subtitleErrorView->frame(), (Rect{465, 130, 150, 28}));
    advance(999ms);
    EXPECT_TRUE(shown(c.subtitleErrorView));
    advance(1ms);
    EXPECT_FALSE(shown(c.subtitleErrorView)) << "the first toast's hide";
    advance(3s); // the second toast's own hide passes
    c.showClickErrorView();
    advance(2999ms);
    EXPECT_TRUE(shown(c.subtitleErrorView));
    advance(1ms);
    EXPECT_FALSE(shown(c.subtitleErrorView));
}

// Buffering: the loading overlay shown once (a shown one keeps its animation) and the
// stall clock restarted each time; buffer-OK hides it and resumes a playing player.
TEST_F(PlayerEvents, BufferingShowsTheLoadingOverlayAndBufferOkResumesPlay) {
    open("buffer.mp4");
    auto& c = controller();
    c.isPlaying = true;
    fake().emitBufferOK();
    settle();
    EXPECT_FALSE(shown(c.loadingView));
    EXPECT_EQ(fake().calls().back(), "play");
    advance(1s);
    fake().emitBuffering();
    settle();
    ASSERT_TRUE(shown(c.loadingView));
    const auto animation = c.loadingView->imageView->animationForKey("imageAnimation");
    EXPECT_EQ(c.stuckStartBufferTime, ZelPlayerViewController::nowMilliseconds());
    advance(700ms);
    fake().emitBuffering();
    settle();
    EXPECT_EQ(c.loadingView->imageView->animationForKey("imageAnimation"), animation);
    EXPECT_EQ(c.stuckStartBufferTime, ZelPlayerViewController::nowMilliseconds()) << "the stall clock restarts";
    advance(500ms);
    c.isPlaying = false;
    const auto calls = fake().calls().size();
    fake().emitBufferOK();
    settle();
    EXPECT_FALSE(shown(c.loadingView));
    EXPECT_TRUE(c.loadingView->imageView->animationKeys().empty());
    EXPECT_EQ(fake().calls().size(), calls) << "paused by the user: not resumed";
    const auto stalls = reports->to("/Tiko/stuck");
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0].values.at("ctime"), "500");
}

// Start and stall reports with their values.
TEST_F(PlayerEvents, StartAndStallReportsCarryTheirTimesAndValues) {
    auto item = brivano::localPlayItem(makeFile("movie.part1.mkv"));
    item->infoHash = std::string(40, 'C');
    app().openPlayerWindow(item);
    auto& c = controller();
    FakeKMacPlayer& p = fake();
    p.videoCodec = "h264";
    p.audioCodec = "aac";
    p.bits = 128;
    p.emitBuffering();
    settle();
    advance(2500ms);
    p.emitBufferOK();
    settle();
    // The first buffering: one start report, no stall.
    ASSERT_EQ(reports->to("/Tiko/play").size(), 1u);
    EXPECT_TRUE(reports->to("/Tiko/stuck").empty());
    const auto start = reports->to("/Tiko/play")[0].values;
    const std::map<std::string, std::string> expected = {
        {"ih", std::string(40, 'C')}, {"fname", "movie.part1.mkv"}, {"extname", "mkv"}, {"result", "0"},
        {"vcode", "h264"},            {"acode", "aac"},             {"abr", "128.0"},  {"param1", "file"},
        {"param2", "2500"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(start.at(key), value) << key;
    EXPECT_NEAR(c.endBufferTime - c.startBufferTime, 2500, 0.001);

    // A pause after the start: 1.2 s, a stall; then one after a slider seek.
    struct Pause {
        std::chrono::milliseconds length;
        bool seek;
        const char* ctime;
        const char* otype;
    } pauses[] = {{1200ms, false, "1200", "stuck"}, {333ms, true, "333", "seek"}, {50ms, false, "50", "stuck"}};
    for (const auto& pause : pauses) {
        advance(3s);
        c.seekStuck = pause.seek;
        p.emitBuffering();
        settle();
        advance(pause.length);
        p.emitBufferOK();
        settle();
        const auto stall = reports->to("/Tiko/stuck").back().values;
        EXPECT_EQ(stall.at("ctime"), pause.ctime);
        EXPECT_EQ(stall.at("otype"), pause.otype);
        EXPECT_EQ(stall.at("result"), "0");
        EXPECT_EQ(stall.at("ttype"), "file");
        EXPECT_EQ(stall.at("fname"), "movie.part1.mkv");
        EXPECT_EQ(stall.at("abr"), "128.0");
        EXPECT_FALSE(c.seekStuck);
    }
    EXPECT_EQ(reports->to("/Tiko/stuck").size(), 3u);
    EXPECT_EQ(reports->to("/Tiko/play").size(), 1u) << "later buffer-OKs send no start report";

    // A seek that caused no pause leaves the mark for the next natural pause.
    c.seekStuck = true;
    advance(1s);
    p.emitBuffering();
    settle();
    advance(100ms);
    p.emitBufferOK();
    settle();
    EXPECT_EQ(reports->to("/Tiko/stuck").back().values.at("otype"), "seek");

    // A switch during a pause: the stall report with code "1" and the new item's name,
    // the leaving player's values.
    p.emitBuffering();
    settle();
    advance(400ms);
    open("next one.avi");
    const auto cut = reports->to("/Tiko/stuck").back().values;
    EXPECT_EQ(cut.at("result"), "1");
    EXPECT_EQ(cut.at("fname"), "next one.avi");
    EXPECT_EQ(cut.at("extname"), "avi");
    EXPECT_EQ(cut.at("ih"), "");
    EXPECT_EQ(cut.at("vcode"), "h264");
    EXPECT_EQ(cut.at("ctime"), "400");
    EXPECT_EQ(reports->to("/Tiko/stuck").size(), 5u);
    // The new item's first buffering is no stall again.
    fake().emitBuffering();
    settle();
    advance(300ms);
    fake().emitBufferOK();
    settle();
    EXPECT_EQ(reports->to("/Tiko/stuck").size(), 5u);
    EXPECT_EQ(reports->to("/Tiko/play").back().values.at("param2"), "300");

    // The window's close during a pause: code "1".
    fake().emitBuffering();
    settle();
    advance(250ms);
    app().playerWindow->close();
    advance(200ms);
    EXPECT_EQ(reports->to("/Tiko/stuck").back().values.at("result"), "1");
    EXPECT_EQ(reports->to("/Tiko/stuck").back().values.at("ctime"), "450");
}

// The values every playback report shares: the bit rate text and the extension.
TEST_F(PlayerEvents, BitRatesAndExtensionsAreWrittenAsTheReportsNeed) {
    struct Rate {
        double bits;
        const char* text;
    } rates[] = {{0, "0.0"}, {-3, "0.0"}, {128, "128.0"}, {2.5, "2.5"}, {1411200, "1411200.0"},
                 {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"}};
    for (const auto& r : rates) EXPECT_EQ(ZelPlayerViewController::bitRateText(r.bits), r.text) << r.bits;
    struct Name {
        const char* name;
        const char* extension;
    } names[] = {{"movie.part1.mkv", "mkv"}, {"a.", ""}, {"noext", ""}, {".hidden", "hidden"}, {"", ""}};
    for (const auto& n : names) EXPECT_EQ(ZelPlayerViewController::extensionOf(n.name), n.extension) << n.name;

    // No player object (after a failure): empty codecs and "0.0".
    open("gone.mp4");
    auto& c = controller();
    fake().videoCodec = "hevc";
    fake().bits = 5e6;
    fake().emitFailed(2);
    settle();
    const auto values = c.playbackValues();
    EXPECT_EQ(values.videoCodec, "");
    EXPECT_EQ(values.audioCodec, "");
    EXPECT_EQ(values.bitRate, "0.0");
}

// The subtitle report: armed by a subtitle load, 180 counted seconds of playback later,
// once; paused time is not counted; never when not armed.
TEST_F(PlayerEvents, TheSubtitleReportComesAfter180PlayingSecondsOnce) {
    open("sub.mkv");
    auto& c = controller();
    c.isPlaying = true;
    advance(400s);
    EXPECT_TRUE(reports->to("/v2/btsync/subtitlereport").empty()) << "not armed";

    // Armed as a subtitle load does; paused from second 100 to second 300.
    c.subtitleReportTime = 0;
    c.sName = "中文字幕";
    c.sid = "42";
    c.fileID = "ABCDEF";
    advance(100s);
    c.isPlaying = false;
    advance(200s);
    c.isPlaying = true;
    advance(79s);
    EXPECT_TRUE(reports->to("/v2/btsync/subtitlereport").empty());
    advance(1s);
    const auto sent = reports->to("/v2/btsync/subtitlereport");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values.at("fname"), "sub.mkv");
    EXPECT_EQ(sent[0].values.at("fid"), "ABCDEF");
    EXPECT_EQ(sent[0].values.at("sname"), "中文字幕");
    EXPECT_EQ(sent[0].values.at("sid"), "42");
    advance(600s);
    EXPECT_EQ(reports->to("/v2/btsync/subtitlereport").size(), 1u);

    // Paused right at the 180th second: the count stays there, and nothing more is sent.
    c.subtitleReportTime = 0;
    advance(180s);
    c.isPlaying = false;
    advance(30s);
    EXPECT_EQ(reports->to("/v2/btsync/subtitlereport").size(), 2u);
    c.reportSubtitle();
    EXPECT_EQ(reports->to("/v2/btsync/subtitlereport").size(), 3u);
}

// The user closes the window as its item ends: the end, still queued, arrives before
// the close action 0.2 s later. No next entry plays behind the closed window (its sound
// would go on, and its play list would hand the item on), no window opens, and the
// close action stops the one player.
TEST_F(PlayerEvents, AnEndQueuedWhileTheWindowClosesPlaysNoNextEntry) {
    open("closing.mp4");
    const auto window = app().playerWindow;
    auto& ctl = *window->playerViewController;
    ctl.playListTableView->datasource = {ctl.fileName, entry("closing_next.mp4", 1)};
    ctl.playListTableView->currentRow = 0;
    ctl.isNext = true;
    fake().emitBufferOK();
    settle();
    const auto players = fakes.size();
    window->performClose();
    fake().emitFinished();
    settle();
    EXPECT_EQ(fakes.size(), players);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(app().playerWindow);
    advance(200ms);
    EXPECT_TRUE(fake().stopped());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(app().playerWindow);
}
