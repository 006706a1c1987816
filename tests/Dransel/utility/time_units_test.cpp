// Tests of the monotonic-clock helpers: the unscheduled instant, whole seconds, and
// differences that would overflow.
#include "libvelmora/utility/time_units.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace libvelmora::utility;
using namespace std::chrono_literals;

TEST(TimeUnits, MinTimeIsTheEarliestInstant) {
    EXPECT_EQ(min_time().time_since_epoch(), time_duration::min());
    EXPECT_LT(min_time(), std::chrono::steady_clock::now());
}

TEST(TimeUnits, TotalSecondsTruncatesTowardZero) {
    EXPECT_EQ(total_seconds(1999ms), 1);
    EXPECT_EQ(total_seconds(-1999ms), -1);
    EXPECT_EQ(total_seconds(0ns), 0);
    EXPECT_EQ(total_seconds(time_duration::min()), -9223372036);
}

TEST(TimeUnits, SaturatingDifference) {
    time_point const t = std::chrono::steady_clock::now();
    EXPECT_EQ(saturating_difference(t + 5s, t), time_duration(5s));
    EXPECT_EQ(saturating_difference(min_time(), t), time_duration::min());
    EXPECT_EQ(saturating_difference(time_point::max(), min_time()), time_duration::max());
}

}  // namespace
