// Monotonic instants and whole-second counts (see time_units.hpp).
#include "libvelmora/utility/time_units.hpp"


namespace libvelmora::utility {

// Converts and subtracts clock values without letting a difference wrap around.
time_point min_time() { return time_point(time_duration::min()); }

std::int64_t total_seconds(time_duration d) {
    // duration_cast truncates toward zero, so -1500 ms gives -1.
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

time_duration saturating_difference(time_point a, time_point b) {
    using rep = time_duration::rep;
    rep out = 0;
    // On overflow the operands' order gives the sign: min_time() minus a later positive instant
    // yields min().
    if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &out))
        return a < b ? time_duration::min() : time_duration::max();
    return time_duration(out);
}

}  // namespace libvelmora::utility
