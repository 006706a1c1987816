// The engine-clock stopwatch on a virtual clock.
#include "libvelmora/utility/timer.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"

namespace utility = libvelmora::utility;
using namespace std::chrono_literals;

TEST(Timer, MeasuresSecondsFromStartOrRestart) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    utility::timer t;
    EXPECT_EQ(t.elapsed(), 0.0);
    clock.advance(1500ms);
    EXPECT_DOUBLE_EQ(t.elapsed(), 1.5);
    clock.advance(250ms);
    EXPECT_DOUBLE_EQ(t.elapsed(), 1.75);

    t.restart();
    EXPECT_EQ(t.elapsed(), 0.0);
    clock.advance(30000ms);
    EXPECT_FALSE(t.elapsed() > 30.0);  // the upload log's strict test
    clock.advance(1ms);
    EXPECT_TRUE(t.elapsed() > 30.0);
}
