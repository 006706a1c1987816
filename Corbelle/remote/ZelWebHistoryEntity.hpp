// One visited or bookmarked web page (a row of WEB_HISTORY or WEB_COLLECT) and the age
// group of its visit time, counted in local calendar days.
//
// Threads: the entity has no lock; it is used by one thread at a time. The day count reads
// the process clock (platform::clock().wallNow()) and the time zone from TZ at each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Corbelle/remote/ZelHistroyDayType.hpp"

namespace corbelle {

class ZelWebHistoryEntity {
public:
    // Entries are shared and copied; the day count may be overridden, so the destructor
    // is virtual too.
    ZelWebHistoryEntity() = default;
    ZelWebHistoryEntity(const ZelWebHistoryEntity&) = default;
    ZelWebHistoryEntity& operator=(const ZelWebHistoryEntity&) = default;
    virtual ~ZelWebHistoryEntity() = default;

    std::optional<std::string> code;     // code of the suggestion that led to the page
    std::optional<std::string> keyword;  // search keyword that led to the page
    std::optional<std::string> webTitle; // page title
    std::optional<std::string> webURL;   // page address: the entry's key
    std::optional<std::string> rtype;    // kind of the suggestion that led to the page
    double time = 0;                     // visit time, seconds since 1970-01-01 00:00 UTC
    ZelHistroyDayType cellDayType = ZelHistroyDayType::none; // set by the list, not stored

    // The group of `time`; never none. A time that is not a finite number gives outDay.
    virtual ZelHistroyDayType thisHistoryDateType() const;
    // Whole calendar days between today and the day holding `date`, in the local time
    // zone, as a non-negative count (a later day counts like an earlier one). Dates are
    // compared, not 24-hour spans, so a 23- or 25-hour day counts as one.
    virtual std::int64_t howManyDays(std::chrono::system_clock::time_point date) const;
};

// Calendar days from today to the day holding `date`, in the local time zone, with
// their sign: later days count up, earlier days down, any time of today is 0. 0 when
// either day cannot be found (a time beyond the calendar's years).
std::int64_t calendarDaysFromToday(std::chrono::system_clock::time_point date);

} // namespace corbelle
