// The signed day count over Corbelle's calendar days.
#include "Brivano/classes/UI/DownloadAlert/ZelDayCount.hpp"

#include "Corbelle/remote/ZelWebHistoryEntity.hpp"

namespace brivano {

std::int64_t howManyDays(std::chrono::system_clock::time_point date) { return corbelle::calendarDaysFromToday(date); }

} // namespace brivano
