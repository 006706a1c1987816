// Local wall times for tests that depend on the calendar (day groups, dates shown):
// seconds since 1970 of a time on the local clock of the zone that TZ names now.
#pragma once

#include <ctime>

namespace support {

// Seconds since 1970 of year-month-day hour:minute local time (daylight saving time
// decided by the zone's rules for that date).
inline double localSeconds(int year, int month, int day, int hour, int minute) {
    tzset();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

} // namespace support
