// Age of a web history entry in local calendar days, and its group.
#include "Corbelle/remote/ZelWebHistoryEntity.hpp"

#include <cmath>
#include <ctime>
#include <optional>

#include "base/Clock.hpp"

namespace corbelle {

namespace {

using std::chrono::system_clock;

// The local calendar date that holds `t`; none when the time has no local date.
std::optional<std::chrono::sys_days> localDate(system_clock::time_point t) {
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return std::nullopt;
    return std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) /
                                 std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
                                 std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

} // namespace

std::int64_t calendarDaysFromToday(system_clock::time_point date) {
    tzset(); // take the zone as it is now, not as it was at the first call
    const auto today = localDate(platform::clock().wallNow());
    const auto thatDay = localDate(date);
    if (!today || !thatDay) return 0;
    return (*thatDay - *today).count();
}

std::int64_t ZelWebHistoryEntity::howManyDays(system_clock::time_point date) const {
    const std::int64_t count = calendarDaysFromToday(date);
    return count < 0 ? -count : count;
}

ZelHistroyDayType ZelWebHistoryEntity::thisHistoryDateType() const {
    // A time point holds about 292 years either side of 1970; anything beyond that is far
    // more than 90 days from today, and a time that is no number at all has no date.
    constexpr double kLimitSeconds = 9.0e9;
    if (!std::isfinite(time) || std::fabs(time) > kLimitSeconds) return ZelHistroyDayType::outDay;
    const auto point = system_clock::time_point(
        std::chrono::floor<system_clock::duration>(std::chrono::duration<double>(time)));
    const std::int64_t days = howManyDays(point);
    if (days == 0) return ZelHistroyDayType::day;
    if (days <= 6) return ZelHistroyDayType::week;
    if (days <= 29) return ZelHistroyDayType::oneMonth;
    if (days <= 89) return ZelHistroyDayType::threeMonth;
    return ZelHistroyDayType::outDay;
}

} // namespace corbelle
