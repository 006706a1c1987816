// One tracker of a torrent: its announce URL, its tier, what the tracker last reported,
// and the retry state that decides when the engine may announce to it again.
//
// The metainfo reader makes one entry per tracker URL; the tracker client drives it:
// `can_announce` before each announce, `failed` after a failed one, `reset` when
// announcing starts, `is_working` to rank trackers. Instants are nanosecond ticks of
// the process steady clock (platform::clock()), so back-off follows a virtual clock in
// tests.
//
// Retry delay after the f-th consecutive failure (f = 1..127, 32-bit arithmetic):
//   delay = min(5 + f * f * 1250 / 100, 3600) seconds, raised to the retry interval
//   e.g. 1 -> 17 s, 2 -> 55 s, 10 -> 1255 s, 17 and more -> 3600 s.
// The fail counter is 7 bits wide and stops at 127: a dead tracker never wraps back to
// "working" with a 5-second retry.
//
// No locking: each copy of an entry is used by one thread at a time; subsystems hand
// entries to each other as copies.
#pragma once

#include "libvelmora/utility/time_units.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace libvelmora::utility {

struct announce_entry {
    // Where the tracker came from (bits of `origin`).
    enum tracker_source : std::uint8_t {
        source_torrent = 1,       // the torrent's metainfo
        source_client = 2,        // added by the tracker client without an origin
        source_magnet_link = 4,   // the task's magnet-link parameters
    };

    // Highest value of the 7-bit fail counter; further failures keep it there.
    static constexpr std::uint8_t max_fail_counter = 127;

    // An entry for `u` (stored unchanged), due at once, nothing reported, no failures.
    explicit announce_entry(std::string const& u);
    announce_entry();
    announce_entry(announce_entry const&) = default;
    announce_entry& operator=(announce_entry const&) = default;
    ~announce_entry() = default;

    // Counts one failure (stopping at 127) and makes the next announce due after the
    // delay above, at least `retry_interval` seconds; clears the updating flag.
    void failed(int retry_interval = 0);

    // Whether an announce may go out at `now`: the next announce time has come; the
    // minimum announce time has come too, unless this is a seed that still owes its
    // completed event; the fail limit (0: none) is not reached; no announce is in flight.
    bool can_announce(time_point now, bool is_seed) const;

    // Clears the started-sent flag and makes both announce times the earliest instant.
    void reset();

    // True while no failure is counted.
    bool is_working() const { return fail_counter == 0; }

    // Whole seconds (truncated) from now until the next / the minimum announce time;
    // negative once it has passed, the lowest int value for an unscheduled entry.
    int next_announce_in() const;
    int min_announce_in() const;

    // Removes leading white space (space, tab, LF, CR, FF, VT) and NUL bytes from the
    // URL; bytes inside and at the end stay.
    void trim();

    std::string url;
    // The tracker's "tracker id"; when not empty it is sent instead of the torrent's.
    std::string tracker_id;
    // The last warning or failure text of this tracker.
    std::string message;
    // The error of the last failed announce.
    boost::system::error_code last_error;

    // When the next regular announce is due.
    time_point next_announce;
    // Before this instant no announce may go out (a seed owing its completed event
    // excepted).
    time_point min_announce;

    // The tracker's last "incomplete", "complete" and "downloaded" figures; -1 = none.
    std::int32_t incomplete = -1;
    std::int32_t complete = -1;
    std::int32_t downloaded = -1;

    // Index of the tracker's group in the announce list.
    std::uint8_t tier = 0;
    // Failures after which the tracker is no longer announced to; 0 = no limit.
    std::uint8_t fail_limit = 0;

    // Consecutive failed announces (0-127).
    std::uint8_t fail_counter : 7;
    // An announce to this tracker is in flight.
    bool updating : 1;
    // tracker_source bits.
    std::uint8_t origin : 4;
    // The tracker has answered an announce with the "started" event.
    bool started_sent : 1;
    // The tracker has answered an announce with the completed event.
    bool completed_sent : 1;
};

}  // namespace libvelmora::utility
