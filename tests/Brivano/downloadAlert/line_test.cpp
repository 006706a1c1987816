// The progress line on the virtual clock: its two stages, what it tells its owner and
// when, the bar's width, hiding, and a restart while the second stage runs.
#include "Brivano/classes/UI/DownloadAlert/ZelProgressLineView.hpp"

#include "ui/Application.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {
struct VirtualTime {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
};

double barWidth(ZelProgressLineView& line) {
    View* bar = line.progressLine();
    return bar->presentationFrame().value_or(bar->frame()).width;
}
} // namespace

TEST(ProgressLine, TrackAndBarLook) {
    VirtualTime time;
    ZelProgressLineView line({52, 48, 347, 2});
    EXPECT_EQ(line.subviews(), std::vector<View*>{line.progressLine()});
    EXPECT_EQ(line.progressLine()->frame(), Rect(0, 0, 0, 2));
    EXPECT_EQ(line.layerStyle().backgroundColor, Color::rgb255(221, 221, 221));
    EXPECT_EQ(line.progressLine()->layerStyle().backgroundColor, Color::rgb255(32, 191, 240));
    EXPECT_DOUBLE_EQ(line.layerStyle().cornerRadius, 1);
    EXPECT_TRUE(line.layerStyle().masksToBounds);
    EXPECT_EQ(line.frameNextAnimation, nullptr);
}

// A normal run, with and without an owner listening.
TEST(ProgressLine, TwoStagesThenHidden) {
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening);
        VirtualTime time;
        ZelProgressLineView line({52, 48, 347, 2});
        std::vector<bool> told;
        if (listening) line.completeAction = [&](bool first) { told.push_back(first); };
        line.loadAnimation();
        const auto first = line.progressLine()->animationForKey("frameAnimation");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->keyPath(), "bounds");
        EXPECT_DOUBLE_EQ(first->duration(), 1.0);

        MainQueueDriver::advance(500ms);
        EXPECT_GT(barWidth(line), 0);
        EXPECT_LT(barWidth(line), 173.5);
        EXPECT_TRUE(told.empty());

        MainQueueDriver::advance(500ms);
        EXPECT_EQ(told, listening ? std::vector<bool>{true} : std::vector<bool>{});
        ASSERT_NE(line.frameNextAnimation, nullptr);
        EXPECT_EQ(line.progressLine()->animationKeys(), std::vector<std::string>{"frameNextAnimation"});
        EXPECT_DOUBLE_EQ(line.frameNextAnimation->duration(), 16.0);
        EXPECT_DOUBLE_EQ(barWidth(line), 173.5);
        EXPECT_FALSE(line.isHidden());

        MainQueueDriver::advance(15999ms);
        EXPECT_EQ(told.size(), listening ? 1u : 0u);
        EXPECT_GT(barWidth(line), 340);
        MainQueueDriver::advance(1ms);
        EXPECT_EQ(told, listening ? std::vector<bool>({true, false}) : std::vector<bool>{});
        EXPECT_DOUBLE_EQ(line.progressLine()->frame().width, 347);
        EXPECT_TRUE(line.isHidden());
        EXPECT_EQ(line.frameNextAnimation, nullptr);
        EXPECT_TRUE(line.progressLine()->animationKeys().empty());
        // Nothing more comes.
        MainQueueDriver::advance(30s);
        EXPECT_EQ(told.size(), listening ? 2u : 0u);
    }
}

// A restart during the second stage: the new first stage's end counts as the second's
// (false, hidden, everything removed), then the removed stage's stop starts a new
// second stage (true), which ends 16 s later (false).
TEST(ProgressLine, RestartWhileTheSecondStageRuns) {
    VirtualTime time;
    ZelProgressLineView line({0, 0, 347, 2});
    std::vector<std::pair<double, bool>> told;
    const auto start = platform::clock().now();
    line.completeAction = [&](bool first) {
        told.emplace_back(std::chrono::duration<double>(platform::clock().now() - start).count(), first);
    };
    line.loadAnimation();
    MainQueueDriver::advance(5s);
    line.setHidden(false);
    line.progressLine()->setFrame({0, 0, 0, 2});
    line.loadAnimation();
    MainQueueDriver::advance(1s);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], std::make_pair(1.0, true));
    EXPECT_EQ(told[1], std::make_pair(6.0, false));
    EXPECT_EQ(told[2], std::make_pair(6.0, true));
    EXPECT_TRUE(line.isHidden()); // hidden by the false; the owner shows it again
    ASSERT_NE(line.frameNextAnimation, nullptr);
    MainQueueDriver::advance(16s);
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[3], std::make_pair(22.0, false));
}

TEST(ProgressLine, RemoveAnimationStopsEverythingAndLoadFinishShowsTheEnd) {
    VirtualTime time;
    ZelProgressLineView line({0, 0, 100, 2});
    std::vector<bool> told;
    line.completeAction = [&](bool first) { told.push_back(first); };
    line.loadAnimation();
    MainQueueDriver::advance(2s); // second stage running
    line.removeAnimation();
    EXPECT_EQ(line.frameNextAnimation, nullptr);
    EXPECT_TRUE(line.progressLine()->animationKeys().empty());
    // The removal's stop counts as the end of a first stage.
    MainQueueDriver::advance(1ms);
    EXPECT_EQ(told, std::vector<bool>({true, true}));
    line.loadFinish();
    EXPECT_EQ(told.back(), false);
    EXPECT_TRUE(line.isHidden());
    EXPECT_EQ(line.progressLine()->frame().width, 100);

    // A line that goes away while its stage's stop is queued is not called.
    auto gone = std::make_unique<ZelProgressLineView>(Rect{0, 0, 100, 2});
    int calls = 0;
    gone->completeAction = [&](bool) { ++calls; };
    gone->loadAnimation();
    gone.reset();
    MainQueueDriver::advance(20s);
    EXPECT_EQ(calls, 0);
}
