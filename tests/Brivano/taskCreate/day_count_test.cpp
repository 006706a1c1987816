// The signed day count in several zones with the process clock stopped at a chosen
// local time: today's edges, yesterday and tomorrow, a month back, and days of 23 and
// 25 hours.
#include "Brivano/classes/UI/DownloadAlert/ZelDayCount.hpp"

#include "base/Clock.hpp"
#include "support/LocalTime.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

using brivano::howManyDays;

namespace {

// The time point of a local wall time in the zone TZ names now.
std::chrono::system_clock::time_point local(int year, int month, int day, int hour, int minute) {
    return std::chrono::system_clock::from_time_t(std::time_t(support::localSeconds(year, month, day, hour, minute)));
}

class DayCount : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { tz_.emplace("TZ", std::string(GetParam())); }
    void TearDown() override {
        clock_.reset();
        tz_.reset();
        tzset();
    }
    void nowAt(std::chrono::system_clock::time_point now) {
        clock_.reset();
        virtual_.emplace(std::chrono::steady_clock::now(), now);
        clock_.emplace(*virtual_);
    }

private:
    std::optional<support::ScopedEnv> tz_;
    std::optional<platform::VirtualClock> virtual_;
    std::optional<platform::ScopedClock> clock_;
};

} // namespace

TEST_P(DayCount, CountsCalendarDaysWithTheirSign) {
    const struct {
        int month, day, hour, minute;
        std::int64_t days;
    } cases[] = {
        {6, 15, 0, 0, 0},    {6, 15, 23, 59, 0},  // today's first and last minute
        {6, 14, 23, 59, -1}, {6, 16, 0, 0, 1},    // yesterday late, tomorrow at midnight
        {5, 16, 12, 0, -30}, {7, 15, 0, 1, 30},   // a month back and ahead
        {1, 1, 0, 0, -166},  {6, 15, 12, 0, 0},
    };
    for (int hour : {0, 12, 23}) {
        nowAt(local(2024, 6, 15, hour, hour == 23 ? 59 : 0));
        for (const auto& c : cases)
            EXPECT_EQ(howManyDays(local(2024, c.month, c.day, c.hour, c.minute)), c.days)
                << "now " << hour << "h, date " << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DayCount, ::testing::Values("Europe/Berlin", "Pacific/Kiritimati", "America/Los_Angeles", "UTC"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

// Berlin's 23-hour day (31 March 2024) and 25-hour day (27 October 2024) each count as
// one calendar day, whichever side of the change today is.
TEST(DayCountBerlin, DaylightSavingChangesDoNotMoveTheCount) {
    support::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
    auto daysAt = [](std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point date) {
        platform::VirtualClock clock(std::chrono::steady_clock::now(), now);
        platform::ScopedClock scoped(clock);
        return howManyDays(date);
    };
    // 00:05 on 1 April, 23:55 on 30 March: 23 h 10 min apart, two days.
    EXPECT_EQ(daysAt(local(2024, 4, 1, 0, 5), local(2024, 3, 30, 23, 55)), -2);
    EXPECT_EQ(daysAt(local(2024, 3, 30, 23, 55), local(2024, 4, 1, 0, 5)), 2);
    // 27 October from 00:05 to 23:55 is 24 h 50 min: the same day.
    EXPECT_EQ(daysAt(local(2024, 10, 27, 23, 55), local(2024, 10, 27, 0, 5)), 0);
    EXPECT_EQ(daysAt(local(2024, 10, 26, 0, 0), local(2024, 10, 28, 23, 59)), 2);
    tzset();
}
