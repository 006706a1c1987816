// The engine clock, sleeping with a stop flag, local date-time texts, and the two
// thin descriptor/errno helpers. Every time here comes from the process clock
// (platform::clock()), so tests drive it with a virtual clock.
// All functions may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace Poco {
class Event;
}

namespace libvelmora::utility {

// Milliseconds on the steady clock since the first call of run_time (which returns 0).
// Never goes back when the wall clock changes. One clock read and a subtraction.
std::int64_t run_time();

// Whole milliseconds of a steady-clock duration, truncated toward zero.
inline std::int64_t total_milliseconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Wall-clock milliseconds since 1970-01-01 UTC; follows changes of the system clock.
std::int64_t get_tick_count();

// Suspends the calling thread for ms milliseconds (none when ms <= 0).
void sys_sleep(std::int32_t ms);

// Sleeps ms milliseconds, leaving early when *stop becomes true. Up to 100 ms, or
// with no flag, sleeps the whole count without reading the flag. Longer sleeps go in
// 100 ms steps (ms / 100 of them; the remainder is not slept) and check the flag
// before each step, so a set flag ends the sleep within one step, and a flag that is
// already true on entry returns at once.
void sleep(std::int32_t ms, const std::atomic<bool>* stop);

// Waits until the event is signalled. A null event returns at once; any exception of
// the wait is swallowed.
void wait_event(Poco::Event* event);

// Local date and time of the current second as "YYYY/MM/DD HH:MM:SS"; empty when the
// local time cannot be computed.
std::string time_string();

// Current UTC time as "%a %b %d %X %Y" in the "C" locale (e.g. "Sat Mar 05 14:07:09 2016");
// empty when the time cannot be broken down.
std::string get_time_string();

// Closes a descriptor; 0, or -1 with errno set.
int close_handle(int fd);

// The calling thread's errno.
int get_last_error();

}  // namespace libvelmora::utility
