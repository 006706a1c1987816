// Instants and durations of the engine's monotonic clock as the scheduling records
// keep them (tracker announce times): nanosecond ticks of the process steady clock
// (platform::clock().now()), the "not yet scheduled" instant and whole-second counts.
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace libvelmora::utility {

using time_duration = std::chrono::nanoseconds;
using time_point = std::chrono::steady_clock::time_point;

// The earliest instant the clock type can represent (its duration's lowest value): the
// value of an instant not yet scheduled, always in the past.
time_point min_time();

// The duration in whole seconds, truncated toward zero.
std::int64_t total_seconds(time_duration d);

// a - b without overflow: a difference beyond the 64-bit range of nanoseconds is held
// at that range's end (min_time() minus any real instant is the lowest duration).
time_duration saturating_difference(time_point a, time_point b);

}  // namespace libvelmora::utility
