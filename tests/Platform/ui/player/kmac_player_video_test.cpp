// The player class drawing into its video window: the software path offscreen (the
// frame under translucent overlay views against a golden, the frame following the
// window's size, a window that goes before the playback) and the OpenGL path on a
// real X server (run under Xvfb by its own test; skipped where no OpenGL context can
// be made). The window is set up as the player screen does: the borderless video
// window's content view is the lowest subview of the player window's view.
#include "ui/player/KMacPlayer.hpp"

#include "PlayerFixture.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::ui::player {
namespace {

using namespace fixture;
using namespace std::chrono_literals;

// Runs the main thread's events (the video view draws there) until `done` holds or
// the deadline passes.
bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The player window's view with the video window's content view as its lowest
// subview, filling it, and the overlay views above it.
struct VideoScene {
    static constexpr double kWidth = 160, kHeight = 120;
    Window playerWindow{{200, 200, kWidth, kHeight}, WindowStyleBorderless};
    std::unique_ptr<Window> videoWindow = std::make_unique<Window>(Rect{200, 200, kWidth, kHeight}, WindowStyleBorderless);
    View* bar = nullptr;    // a control bar: half-transparent black along the bottom
    View* badge = nullptr;  // a half-transparent white box at the top right

    VideoScene() {
        playerWindow.contentView()->setBackgroundColor(Color::black());
        playerWindow.contentView()->addSubview(videoWindow->contentView());
        playerWindow.makeKeyAndOrderFront();
    }
    void addOverlays() {
        bar = new View({0, 0, kWidth, 30});
        bar->setBackgroundColor(Color::rgba(0, 0, 0, 0.5));
        badge = new View({110, 80, 40, 30});
        badge->setBackgroundColor(Color::rgba(1, 1, 1, 0.5));
        playerWindow.contentView()->addSubview(bar);
        playerWindow.contentView()->addSubview(badge);
    }
    void removeOverlays() {
        delete bar;
        delete badge;
        bar = badge = nullptr;
    }
    QImage grab() const { return playerWindow.widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Pixels whose channels differ by more than `level`.
long differing(const QImage& a, const QImage& b, int level) {
    long count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > level || std::abs(p.green() - q.green()) > level ||
                std::abs(p.blue() - q.blue()) > level)
                ++count;
        }
    return count;
}

bool allBlack(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::black)) return false;
    return true;
}

std::string goldenPath() { return std::string(VELMORA_SOURCE_DIR) + "/tests/Platform/ui/player/golden/video_overlay.png"; }

// The composed frame against the golden: the video and both overlays in place. The
// software path writes the golden when PLATFORM_UI_UPDATE_GOLDEN is set.
void expectGolden(const QImage& composed, int level, bool source) {
    if (source && std::getenv("PLATFORM_UI_UPDATE_GOLDEN")) composed.save(QString::fromStdString(goldenPath()), "PNG");
    QImage golden(QString::fromStdString(goldenPath()));
    ASSERT_FALSE(golden.isNull()) << "missing golden " << goldenPath();
    golden = golden.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(golden.size(), composed.size());
    EXPECT_LT(differing(composed, golden, level), composed.width() * composed.height() / 200);
}

// One playback into the scene's video window, opened paused on the first frame.
struct WindowPlayback {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    KMacPlayer player;

    WindowPlayback(VideoRender render, Window* window, const std::string& path) : player({true, false, render}) {
        player.setDelegate(recorder);
        player.setFilePath(path);
        player.setWindow(window);
        player.setDisplayRatio(0);
        player.setAudioChannelLayout(3);
        player.setAudioVolume(64);
        player.prepare();
    }
    ~WindowPlayback() {
        player.stop();
        recorder->close();
    }
    // Ready, and at least `frames` frames drawn into the window.
    bool waitForFrames(std::uint64_t frames) {
        return pumpUntil([&] { return recorder->count("ok") > 0 && player.framesDrawn() >= frames; });
    }
};

TEST(KMacPlayerVideo, SoftwareFrameUnderTranslucentOverlaysMatchesGolden) {
    Clips& clips = Clips::get();
    VideoScene scene;
    WindowPlayback p(VideoRender::Software, scene.videoWindow.get(), clips.still);
    ASSERT_TRUE(p.waitForFrames(1)) << joined(p.recorder->events());
    EXPECT_EQ(p.player.videoRender(), VideoRender::Software);
    const QImage plain = scene.grab();
    ASSERT_EQ(plain.size(), QSize(160, 120));
    ASSERT_FALSE(allBlack(plain)) << "no video drawn";

    // The overlays draw above the video: outside them the frame is untouched, under
    // them it is blended half and half with their colour.
    scene.addOverlays();
    const QImage composed = scene.grab();
    int outside = 0, bar = 0, badge = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const QColor v = plain.pixelColor(x, y), c = composed.pixelColor(x, y);
            const bool inBar = y >= 90;
            const bool inBadge = x >= 110 && y >= 10 && y < 40;
            const auto near = [&](double expect, int got) { return std::abs(expect - got) <= 2; };
            if (inBar) {
                bar += !(near(v.red() * 0.5, c.red()) && near(v.green() * 0.5, c.green()) && near(v.blue() * 0.5, c.blue()));
            } else if (inBadge) {
                badge += !(near(v.red() * 0.5 + 127.5, c.red()) && near(v.green() * 0.5 + 127.5, c.green()) &&
                           near(v.blue() * 0.5 + 127.5, c.blue()));
            } else {
                outside += v != c;
            }
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(bar, 0);
    EXPECT_EQ(badge, 0);
    expectGolden(composed, 24, true);

    // The video follows its window's size: twice as large, the frame is drawn again
    // at that size and, scaled back, is the same picture.
    scene.removeOverlays();
    const std::uint64_t before = p.player.framesDrawn();
    scene.playerWindow.setContentSize({320, 240});
    scene.videoWindow->contentView()->setFrame({0, 0, 320, 240});
    ASSERT_TRUE(pumpUntil([&] { return p.player.framesDrawn() > before; }));
    const QImage large = scene.grab();
    ASSERT_EQ(large.size(), QSize(320, 240));
    const QImage back = large.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(differing(back, plain, 48), 160 * 120 / 10);
}

// The view the video is drawn in goes while the playback runs (the window gets a new
// content view): the picture ends with it, the sound plays on to the end of the file,
// where mpv reports the video output it lost (an error of no named kind); stop() is
// clean after that.
TEST(KMacPlayerVideo, VideoViewGoneBeforeThePlaybackStops) {
    Clips& clips = Clips::get();
    VideoScene scene;
    WindowPlayback p(VideoRender::Software, scene.videoWindow.get(), clips.clip);
    ASSERT_TRUE(p.waitForFrames(1)) << joined(p.recorder->events());
    scene.videoWindow->setContentView(new View({0, 0, VideoScene::kWidth, VideoScene::kHeight}));
    EXPECT_EQ(p.player.framesDrawn(), 0u);
    p.player.seek(9000);
    p.player.play();
    ASSERT_TRUE(pumpUntil([&] { return p.recorder->count("failed:1") + p.recorder->count("finished") > 0; }))
        << joined(p.recorder->events());
    EXPECT_GT(p.player.currentPlayPosition(), 9000);
}

// Set-up and stop with a window, at different moments of the start-up (before the
// first frame, after it, while playing): the video view goes with the playback and
// no callback arrives once stop() has returned.
TEST(KMacPlayerVideo, RepeatedPrepareAndStopWithAWindow) {
    Clips& clips = Clips::get();
    VideoScene scene;
    for (int i = 0; i < 30; ++i) {
        auto recorder = std::make_shared<Recorder>();
        {
            KMacPlayer player(KMacPlayer::Options{true, false, VideoRender::Software});
            player.setDelegate(recorder);
            player.setFilePath(clips.clip);
            player.setWindow(scene.videoWindow.get());
            player.prepare();
            if (i % 3 != 0) {
                ASSERT_TRUE(pumpUntil([&] { return player.framesDrawn() > 0; })) << "cycle " << i;
            }
            if (i % 3 == 2) player.play();
            player.stop();
            recorder->close();
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(recorder->calledAfterClose()) << "cycle " << i;
        EXPECT_EQ(scene.videoWindow->contentView()->children().size(), 0) << "cycle " << i;
    }
}

// mpv's OpenGL renderer into the window on a real display: the first frame in place
// and the right way up under the overlays, then frames drawn while playing. Skipped
// where no OpenGL context can be made, unless the run asks for OpenGL.
TEST(KMacPlayerVideo, OpenGLDrawsFrames) {
    if (!VideoView::openGLAvailable()) {
        if (std::getenv("PLATFORM_UI_PLAYER_REQUIRE_OPENGL")) FAIL() << "no OpenGL context";
        GTEST_SKIP() << "no OpenGL context here";
    }
    Clips& clips = Clips::get();
    VideoScene scene;
    {
        WindowPlayback p(VideoRender::Automatic, scene.videoWindow.get(), clips.still);
        ASSERT_TRUE(p.waitForFrames(1)) << joined(p.recorder->events());
        EXPECT_EQ(p.player.videoRender(), VideoRender::OpenGL);
        scene.addOverlays();
        expectGolden(scene.grab(), 32, false);
        scene.removeOverlays();
    }
    WindowPlayback p(VideoRender::OpenGL, scene.videoWindow.get(), clips.clip);
    ASSERT_TRUE(p.waitForFrames(1)) << joined(p.recorder->events());
    p.player.play();
    ASSERT_TRUE(pumpUntil([&] { return p.player.framesDrawn() >= 25 && p.player.currentPlayPosition() >= 1000; }))
        << p.player.framesDrawn() << " frames";
    EXPECT_FALSE(allBlack(scene.grab()));
}

}  // namespace
}  // namespace platform::ui::player
