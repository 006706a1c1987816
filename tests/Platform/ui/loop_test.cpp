// Windows, nested modal sessions and animations on the virtual clock, and the
// main-queue driver on the real clock.
#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"

#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;
using platform::mainQueue;

// Outside the anonymous namespace: the test classes derived from it have external
// linkage (and the unity build makes this file one of several in a translation unit).
struct VirtualClockFixture : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    platform::Clock::steady_time start = clock.now();
    double elapsed() const { return std::chrono::duration<double>(clock.now() - start).count(); }
    void TearDown() override { mainQueue().runUntilIdle(); }
};

namespace {
struct Recorder : WindowDelegate {
    std::vector<std::string>* log;
    bool allowClose = true;
    explicit Recorder(std::vector<std::string>* l) : log(l) {}
    bool windowShouldClose(Window&) override {
        log->push_back("should-close");
        return allowClose;
    }
    void windowWillClose(Window&) override { log->push_back("will-close"); }
    void windowDidResize(Window&) override { log->push_back("did-resize"); }
    void windowDidBecomeKey(Window&) override { log->push_back("did-become-key"); }
    void windowWillEnterFullScreen(Window&) override { log->push_back("will-enter"); }
    void windowDidEnterFullScreen(Window&) override { log->push_back("did-enter"); }
    void windowDidExitFullScreen(Window&) override { log->push_back("did-exit"); }
};
} // namespace

using Windows = VirtualClockFixture;

TEST_F(Windows, KeyChildWindowsFullScreenDelegateAndNotifications) {
    std::vector<std::string> log;
    auto& centre = platform::NotificationCenter::defaultCenter();
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    for (const char* name : {notification::WindowDidBecomeKey, notification::WindowWillEnterFullScreen,
                             notification::WindowDidEnterFullScreen, notification::WindowWillClose})
        tokens.push_back(centre.addObserver(name, [&log](const platform::Notification& n) { log.push_back(n.name); }));

    Window main({100, 100, 1080, 622}, WindowStyleTitled | WindowStyleResizable);
    Recorder delegate(&log);
    main.setDelegate(&delegate);
    main.makeKeyAndOrderFront();
    EXPECT_TRUE(main.isKeyWindow());
    EXPECT_TRUE(main.isMainWindow());
    EXPECT_EQ(log, (std::vector<std::string>{"did-become-key", notification::WindowDidBecomeKey}));
    log.clear();

    Window child({150, 150, 200, 100}, WindowStyleBorderless);
    main.addChildWindow(&child);
    EXPECT_TRUE(child.isVisible());
    main.setFrameOrigin({130, 90});
    EXPECT_EQ(child.frame(), (Rect{180, 140, 200, 100}));

    main.toggleFullScreen();
    EXPECT_TRUE(main.isFullScreen());
    EXPECT_EQ(log, (std::vector<std::string>{"will-enter", notification::WindowWillEnterFullScreen, "did-resize",
                                             "did-enter", notification::WindowDidEnterFullScreen}));
    EXPECT_EQ(main.contentView()->frame().width, main.frame().width);
    main.toggleFullScreen();
    EXPECT_EQ(main.frame(), (Rect{130, 90, 1080, 622}));
    log.clear();

    delegate.allowClose = false;
    main.performClose();
    EXPECT_TRUE(main.isVisible());
    delegate.allowClose = true;
    main.performClose();
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(child.isVisible()); // children go with their parent
    EXPECT_EQ(log, (std::vector<std::string>{"should-close", "should-close", "will-close", notification::WindowWillClose,
                                             notification::WindowWillClose}));
    for (auto t : tokens) centre.removeObserver(t);
    main.setDelegate(nullptr);
}

using Modal = VirtualClockFixture;

TEST_F(Modal, NestedSessionsRunQueueWorkAndEndAtTheRightVirtualTimes) {
    Window outer({0, 0, 300, 200}, WindowStyleTitled);
    Window inner({0, 0, 200, 100}, WindowStyleTitled);
    std::vector<std::string> log;
    auto stamp = [&](const std::string& what) { log.push_back(what + "@" + std::to_string(int(elapsed() * 1000))); };

    mainQueue().after(1s, [&] {
        stamp("outer-work");
        mainQueue().after(2s, [&] {
            stamp("inner-stop");
            Application::stopModal(42);
        });
        mainQueue().async([&] { stamp("async-inside-inner"); });
        const long r = Application::runModal(inner);
        stamp("inner-returned-" + std::to_string(r));
        mainQueue().after(500ms, [&] {
            stamp("outer-stop");
            Application::stopModal();
        });
    });
    const long response = Application::runModal(outer);
    stamp("outer-returned");
    EXPECT_EQ(response, ModalResponseStop);
    EXPECT_EQ(log, (std::vector<std::string>{"outer-work@1000", "async-inside-inner@1000", "inner-stop@3000",
                                             "inner-returned-42@3000", "outer-stop@3500", "outer-returned@3500"}));
    EXPECT_EQ(Application::modalDepth(), 0u);
}

TEST_F(Modal, SessionThatNothingCanEndIsAbortedInsteadOfHanging) {
    Window w({0, 0, 100, 100}, WindowStyleTitled);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Application::runModal(w), ModalResponseAbort);
    testing::internal::GetCapturedStderr();
    // abortModal from queued work gives the abort code too.
    mainQueue().after(10ms, [] { Application::abortModal(); });
    EXPECT_EQ(Application::runModal(w), ModalResponseAbort);
    EXPECT_EQ(elapsed(), 0.01);
}

namespace {
// `count` small images told apart by their red: 0, step, 2 x step...
std::vector<AnimationValue> redFrames(int count, int step) {
    std::vector<AnimationValue> frames;
    for (int i = 0; i < count; ++i) {
        QImage px(4, 4, QImage::Format_ARGB32);
        px.fill(QColor(i * step, 0, 0));
        frames.emplace_back(Image(px));
    }
    return frames;
}
} // namespace

using Animations = VirtualClockFixture;

TEST_F(Animations, OneSecondFadeEndsAtExactlyOneSecondWithOneDidStop) {
    View v({0, 0, 100, 34});
    v.setAlphaValue(1.0);
    std::vector<std::pair<double, bool>> stops;
    auto fade = Animation::basic("opacity", 0.0, 1.0, 1.0);
    fade->setDidStop([&](Animation&, bool finished) { stops.emplace_back(elapsed(), finished); });
    v.addAnimation(fade, "opacity");
    MainQueueDriver::advance(500ms);
    ASSERT_TRUE(v.presentationOpacity());
    EXPECT_GT(*v.presentationOpacity(), 0.2);
    EXPECT_LT(*v.presentationOpacity(), 0.99);
    MainQueueDriver::advance(499ms);
    EXPECT_TRUE(stops.empty());
    MainQueueDriver::advance(1ms);
    EXPECT_EQ(stops, (std::vector<std::pair<double, bool>>{{1.0, true}}));
    EXPECT_FALSE(v.presentationOpacity()); // removed on completion: the model shows
    EXPECT_TRUE(v.animationKeys().empty());
    MainQueueDriver::advance(5s);
    EXPECT_EQ(stops.size(), 1u);
}

TEST_F(Animations, TwelveSecondKeyframesEndOnceAndRemovalReportsLater) {
    ImageView icon({0, 0, 28, 28});
    const std::vector<AnimationValue> frames = redFrames(16, 16);
    std::vector<std::pair<double, bool>> stops;
    auto start = [&] {
        auto a = Animation::keyframes("contents", frames, 0.7);
        a->setRepeatCount(float(12 / 0.7));
        a->setDidStop([&](Animation&, bool finished) { stops.emplace_back(elapsed(), finished); });
        icon.addAnimation(a, "imageAnimation");
    };
    start();
    auto frameAt = [&](std::chrono::milliseconds t) {
        return std::get<Image>(icon.animationForKey("imageAnimation")->valueAt(t)).pixels().pixelColor(0, 0).red();
    };
    EXPECT_EQ(frameAt(0ms), 0);
    EXPECT_EQ(frameAt(350ms), 8 * 16); // half a cycle
    EXPECT_EQ(frameAt(1050ms), 8 * 16); // half of the second cycle
    MainQueueDriver::advance(400ms); // the view shows the last 60 Hz tick's frame (383.3 ms: frame 8)
    EXPECT_EQ(icon.shownImage().pixels().pixelColor(0, 0).red(), 8 * 16);
    MainQueueDriver::advance(20s);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].second);
    // 12 / 0.7 as a 32-bit float, times 0.7 s: 12 s within a microsecond.
    EXPECT_NEAR(stops[0].first, 12.0, 1e-6);
    EXPECT_TRUE(icon.shownImage().isNull()); // back to the view's own (no) image

    // Removal: the did-stop (not finished) comes after the remover returns.
    start();
    icon.removeAllAnimations();
    EXPECT_EQ(stops.size(), 1u);
    mainQueue().runUntilIdle();
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_FALSE(stops[1].second);
}

// A repeat count of 1e13 one-second cycles (the loading picture's "for ever") is past
// the clock's range: the animation keeps cycling, with no end and no did-stop, until it
// is removed.
TEST_F(Animations, AnActiveTimePastTheClocksRangeRunsUntilRemoved) {
    ImageView icon({0, 0, 28, 28});
    const std::vector<AnimationValue> frames = redFrames(4, 60);
    auto a = Animation::keyframes("contents", frames, 1.0);
    a->setRepeatCount(1e13f);
    a->setFillsForwards(true);
    std::vector<std::pair<double, bool>> stops;
    a->setDidStop([&](Animation&, bool finished) { stops.emplace_back(elapsed(), finished); });
    EXPECT_EQ(a->activeDuration(), platform::Clock::duration::max());
    icon.addAnimation(a, "imageAnimation");
    auto shownRed = [&] { return icon.shownImage().pixels().pixelColor(0, 0).red(); };
    for (int second = 0; second < 3; ++second) {
        MainQueueDriver::advance(760ms); // the last tick before: 750 ms into the cycle, the fourth frame
        EXPECT_EQ(shownRed(), 180) << second;
        MainQueueDriver::advance(240ms);
        EXPECT_TRUE(a->isRunning()) << second;
    }
    // 400 days on (the clock moved at once, then the queue run: the tick skips what it
    // missed, an end timer anywhere in between would fire).
    clock.advance(std::chrono::hours(24 * 400));
    MainQueueDriver::advance(20ms);
    EXPECT_TRUE(stops.empty());
    EXPECT_TRUE(a->isRunning());
    EXPECT_EQ(icon.animationKeys(), (std::vector<std::string>{"imageAnimation"}));
    icon.removeAllAnimations();
    mainQueue().runUntilIdle();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].second);
    EXPECT_TRUE(icon.shownImage().isNull());
}

TEST_F(Animations, BoundsStagesOfTheProgressLine) {
    View track({52, 48, 347, 2});
    auto* bar = new View({0, 0, 0, 2});
    track.addSubview(bar);
    std::vector<double> ends;
    auto first = Animation::basic("bounds", Rect{0, 0, 0, 2}, Rect{0, 0, 173.5, 2}, 1.0);
    first->setTimingFunction(TimingFunction::EaseInEaseOut);
    first->setDidStop([&](Animation&, bool) {
        ends.push_back(elapsed());
        auto second = Animation::basic("bounds", Rect{0, 0, 173.5, 2}, Rect{0, 0, 347, 2}, 16.0);
        second->setDidStop([&](Animation&, bool) { ends.push_back(elapsed()); });
        bar->addAnimation(second, "frameNextAnimation");
    });
    bar->addAnimation(first, "frameAnimation");
    MainQueueDriver::advance(999ms);
    EXPECT_NEAR(bar->presentationFrame()->width, 173.5, 0.5);
    MainQueueDriver::advance(1ms);
    EXPECT_EQ(bar->presentationFrame()->width, 173.5);
    MainQueueDriver::advance(16s);
    EXPECT_EQ(ends, (std::vector<double>{1.0, 17.0}));
    EXPECT_FALSE(bar->presentationFrame());
    EXPECT_EQ(bar->frame().width, 0); // the model never moved
}

TEST(Driver, RealClockWakeupAndTimerRunQueueWorkFromTheQtLoop) {
    MainQueueDriver::install();
    std::vector<std::string> log;
    std::thread poster([&] { mainQueue().async([&] { log.push_back("from-thread"); }); });
    poster.join();
    mainQueue().after(30ms, [&] {
        log.push_back("timer");
        Application::quit();
    });
    Application::run();
    EXPECT_EQ(log, (std::vector<std::string>{"from-thread", "timer"}));
    EXPECT_FALSE(MainQueueDriver::timerArmed());
}

TEST(Driver, RealClockModalSessionInstallsTheDriverItselfAndEndsOnQueuedWork) {
    // A program that never installed the driver: main-queue work could not wake the
    // session's loop, which sleeps until Qt has an event.
    MainQueueDriver::uninstall();
    Window w({0, 0, 100, 100}, WindowStyleTitled);
    // Only a safety net against a hang: ends the session long after the work below.
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    QObject::connect(&safetyNet, &QTimer::timeout, [] { Application::abortModal(); });
    safetyNet.start(60000);
    std::thread poster([] {
        mainQueue().async([] { mainQueue().after(10ms, [] { Application::stopModal(7); }); });
    });
    const long response = Application::runModal(w);
    poster.join();
    EXPECT_EQ(response, 7);
    EXPECT_EQ(Application::modalDepth(), 0u);
}
