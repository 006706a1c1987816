// The injectable clock: virtual time moves only when advanced and wakes sleepers.
#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(VirtualClock, SleepersWakeOnlyWhenTheirDeadlinePasses) {
    platform::VirtualClock clock;
    const auto start = clock.now();
    std::atomic<int> woke{0};
    std::thread sleeper([&] {
        clock.sleepFor(250ms);
        woke = 1;
    });
    // Without this wait the advances could run before the thread sleeps. Its 250 ms would then
    // count from a later start, no advance would reach the deadline and join() would hang.
    clock.waitForSleepers(1);
    clock.advance(249ms);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(woke.load(), 0);
    clock.advance(1ms);
    sleeper.join();
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(clock.now() - start, 250ms);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, ReleasedSleeperStopsCountingBeforeItRuns) {
    platform::VirtualClock clock;
    std::thread sleeper([&] {
        for (int i = 0; i < 3; ++i) clock.sleepFor(100ms);
    });
    for (int i = 0; i < 3; ++i) {
        // The count has to drop inside advance(), not when the thread runs again. Otherwise this
        // wait could be met by the sleeper just released, the advance would come before the next
        // sleepFor, and the last sleep would never end.
        clock.waitForSleepers(1);
        clock.advance(100ms);
    }
    sleeper.join();
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, ZeroAndPastSleepsReturnAtOnce) {
    platform::VirtualClock clock;
    clock.sleepFor(0ms);
    // No other thread advances this clock, so a sleep that blocked here would hang the test.
    clock.sleepFor(-5ms);
    clock.sleepUntil(clock.now());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, WallClockFollowsAdvanceAndCanBeSet) {
    platform::VirtualClock clock;
    const auto wall = std::chrono::system_clock::time_point{} + 1000s;
    clock.setWall(wall);
    const auto steady = clock.now();
    clock.advance(1500ms);
    EXPECT_EQ(clock.wallNow(), wall + 1500ms);
    EXPECT_EQ(clock.now(), steady + 1500ms);
}

TEST(Clock, ScopedClockInstallsAndRestores) {
    platform::Clock* before = &platform::clock();
    {
        platform::VirtualClock v;
        // Declared after v, so it is destroyed first and the earlier clock is back before v goes
        // away.
        platform::ScopedClock scope(v);
        EXPECT_EQ(&platform::clock(), &v);
    }
    EXPECT_EQ(&platform::clock(), before);
}
