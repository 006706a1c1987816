// The application's day count: how many calendar days lie between today and a date,
// in the local time zone, with the sign kept (later days positive, earlier negative,
// any moment of today 0). Calendar days, not spans of 24 hours: the hour of day and a
// daylight-saving change in between do not matter. 0 when the date has no calendar
// day (a time beyond the calendar's years). Built on Corbelle's day count, whose web
// history ages are this count without its sign.
// Threads: any; reads the process clock and the time zone (TZ) at each call.
#pragma once

#include <chrono>
#include <cstdint>

namespace brivano {

std::int64_t howManyDays(std::chrono::system_clock::time_point date);

} // namespace brivano
