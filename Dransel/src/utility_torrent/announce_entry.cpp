// Tracker announce entry: retry back-off and the announce test (see announce_entry.hpp).
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include "libvelmora/utility/conversions.hpp"

#include "base/Clock.hpp"

#include <algorithm>
#include <chrono>
#include <climits>

namespace libvelmora::utility {

namespace {

// Caps only the quadratic back-off; a larger retry_interval passed to failed() is applied after
// the cap and still wins.
constexpr int max_retry_delay = 3600;   // seconds

// Negative once t has passed. The 64-bit difference is clamped before the cast, so a far-off time
// cannot wrap to the wrong sign.
int seconds_until(time_point t) {
    std::int64_t const s = total_seconds(saturating_difference(t, platform::clock().now()));
    return int(std::clamp<std::int64_t>(s, INT_MIN, INT_MAX));
}

}  // namespace

announce_entry::announce_entry(std::string const& u)
    : url(u),
      next_announce(min_time()),
      min_announce(min_time()),
      fail_counter(0),
      updating(false),
      origin(0),
      started_sent(false),
      completed_sent(false) {}

announce_entry::announce_entry() : announce_entry(std::string()) {}

// The delay grows with the square of the failure count: from a zero count, the first failure waits
// 17 s (5 + 12) and the second 55 s (5 + 50).
void announce_entry::failed(int retry_interval) {
    if (fail_counter < max_fail_counter) ++fail_counter;
    int const f = fail_counter;
    int delay = std::min(5 + f * f * 1250 / 100, max_retry_delay);
    delay = std::max(delay, retry_interval);
    next_announce = platform::clock().now() + std::chrono::seconds(delay);
    updating = false;
}

bool announce_entry::can_announce(time_point now, bool is_seed) const {
    if (now < next_announce) return false;
    // A seed that has not yet sent completed may ignore min_announce, but next_announce above
    // still holds it back.
    if (now < min_announce && !(is_seed && !completed_sent)) return false;
    if (fail_limit != 0 && fail_counter >= fail_limit) return false;
    return !updating;
}

// Keeps fail_counter, updating and completed_sent, so a tracker at its fail_limit stays blocked.
void announce_entry::reset() {
    started_sent = false;
    next_announce = min_time();
    min_announce = min_time();
}

int announce_entry::next_announce_in() const { return seconds_until(next_announce); }

int announce_entry::min_announce_in() const { return seconds_until(min_announce); }

void announce_entry::trim() {
    std::size_t i = 0;
    while (i < url.size() && is_space(url[i])) ++i;
    url.erase(0, i);
}

}  // namespace libvelmora::utility
