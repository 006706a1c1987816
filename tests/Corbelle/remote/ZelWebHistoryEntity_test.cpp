// Web history entries: their defaults, and the age group of a visit time counted in local
// calendar days, under several time zones and across daylight-saving changes.
#include "Corbelle/remote/ZelWebHistoryEntity.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "support/LocalTime.hpp"
#include "support/TempDir.hpp"

namespace corbelle {
namespace {

using Type = ZelHistroyDayType;

// Seconds since 1970 of a local wall time in the zone TZ names now.
double local(int year, int month, int day, int hour, int minute) {
    return support::localSeconds(year, month, day, hour, minute);
}

std::chrono::system_clock::time_point at(double seconds) {
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
}

// Runs with TZ set to a zone and the process clock stopped at a chosen local time.
class DayTypeTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { tz_.emplace("TZ", std::string(GetParam())); }
    void TearDown() override {
        clock_.reset();
        tz_.reset();
        tzset();
    }
    void nowAt(int year, int month, int day, int hour, int minute) {
        clock_.reset();
        virtual_.emplace(std::chrono::steady_clock::now(), at(local(year, month, day, hour, minute)));
        clock_.emplace(*virtual_);
    }
    static Type typeOf(double time) {
        ZelWebHistoryEntity e;
        e.time = time;
        return e.thisHistoryDateType();
    }

private:
    std::optional<support::ScopedEnv> tz_;
    std::optional<platform::VirtualClock> virtual_;
    std::optional<platform::ScopedClock> clock_;
};

TEST_P(DayTypeTest, AgesCountCalendarDatesNotSpansOfHours) {
    // 00:30 on 5 April 2024: entries late in the evening n days back are n days old, though
    // fewer than n whole 24-hour spans have passed (and Berlin lost an hour on 31 March).
    nowAt(2024, 4, 5, 0, 30);
    struct Case {
        int month, day, hour, minute;
        Type type;
    };
    const Case cases[] = {
        {4, 5, 0, 10, Type::day},        // earlier today
        {4, 5, 23, 55, Type::day},       // later today
        {4, 4, 23, 30, Type::week},      // 1
        {3, 30, 23, 30, Type::week},     // 6
        {3, 29, 23, 30, Type::oneMonth}, // 7
        {3, 7, 23, 30, Type::oneMonth},  // 29
        {3, 6, 23, 30, Type::threeMonth},// 30
        {1, 7, 23, 30, Type::threeMonth},// 89
        {1, 6, 23, 30, Type::outDay},    // 90
        {4, 6, 0, 1, Type::week},        // tomorrow (the clock was set back)
        {4, 6, 23, 59, Type::week},      // still tomorrow
    };
    for (const Case& c : cases)
        EXPECT_EQ(typeOf(local(2024, c.month, c.day, c.hour, c.minute)), c.type)
            << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;

    ZelWebHistoryEntity e;
    EXPECT_EQ(e.howManyDays(at(local(2024, 3, 30, 23, 30))), 6);
    EXPECT_EQ(e.howManyDays(at(local(2024, 4, 11, 0, 0))), 6) << "a later day counts like an earlier one";
    EXPECT_EQ(e.howManyDays(at(local(2024, 4, 5, 0, 0))), 0);
}

TEST_P(DayTypeTest, YesterdayAt2359IsOneDayOldFiveMinutesAfterMidnight) {
    nowAt(2024, 4, 5, 0, 5);
    EXPECT_EQ(typeOf(local(2024, 4, 4, 23, 59)), Type::week);
    EXPECT_EQ(typeOf(local(2024, 4, 5, 0, 0)), Type::day);
    // Fractions of a second just before midnight still belong to yesterday.
    EXPECT_EQ(typeOf(local(2024, 4, 5, 0, 0) - 0.25), Type::week);
}

TEST_P(DayTypeTest, TimesWithoutARealDateAreOutDay) {
    nowAt(2024, 4, 5, 12, 0);
    for (double t : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, -1e300})
        EXPECT_EQ(typeOf(t), Type::outDay) << t;
}

INSTANTIATE_TEST_SUITE_P(Zones, DayTypeTest,
                         ::testing::Values("Europe/Berlin", "Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

// Berlin's 25-hour and 23-hour days each count as one calendar day.
TEST(DayTypeBerlin, DaylightSavingDaysCountAsOneDay) {
    support::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
    auto check = [](double now, double visit, std::int64_t days) {
        platform::VirtualClock clock(std::chrono::steady_clock::now(), at(now));
        platform::ScopedClock scoped(clock);
        return ZelWebHistoryEntity().howManyDays(at(visit)) == days;
    };
    // 27 October 2024 has 25 hours: 24 h 50 min apart, still the same day.
    EXPECT_TRUE(check(local(2024, 10, 27, 23, 55), local(2024, 10, 27, 0, 5), 0));
    EXPECT_DOUBLE_EQ(local(2024, 10, 27, 23, 55) - local(2024, 10, 27, 0, 5), 24 * 3600 + 50 * 60);
    // 31 March 2024 has 23 hours: 23 h 10 min apart, two days.
    EXPECT_TRUE(check(local(2024, 4, 1, 0, 5), local(2024, 3, 30, 23, 55), 2));
    EXPECT_DOUBLE_EQ(local(2024, 4, 1, 0, 5) - local(2024, 3, 30, 23, 55), 23 * 3600 + 10 * 60);
    tzset();
}

TEST(ZelWebHistoryEntity, NewEntryIsEmpty) {
    const ZelWebHistoryEntity e;
    EXPECT_FALSE(e.code || e.keyword || e.webTitle || e.webURL || e.rtype);
    EXPECT_EQ(e.time, 0);
    EXPECT_EQ(e.cellDayType, Type::none);
}

TEST(ZelHistroyDayType, TitlesAndHashValues) {
    const std::pair<Type, const char*> titles[] = {
        {Type::none, ""},          {Type::day, "今天"},         {Type::week, "一周内"},
        {Type::oneMonth, "一月内"}, {Type::threeMonth, "三月内"}, {Type::outDay, ""},
    };
    std::size_t ordinal = 0;
    for (const auto& [type, title] : titles) {
        EXPECT_EQ(dayType(type), title);
        EXPECT_EQ(hashValue(type), ordinal++);
    }
}

} // namespace
} // namespace corbelle
