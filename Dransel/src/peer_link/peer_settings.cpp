// Once-read holders of the peers' settings.
#include "libvelmora/peer_link/peer_settings.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"

#include <atomic>
#include <climits>

namespace libvelmora::peer::settings {

namespace {

// Marks a value not yet fetched. If the configuration itself yielded INT_MIN, get() would simply
// look it up again on each call.
constexpr int unread = INT_MIN;

// Looks its setting up on the first get() rather than at construction, so building these globals
// at start-up does not touch the configuration.
class holder {
public:
    holder(int id, int def) : id_(id), def_(def) {}
    int get() {
        // Relaxed order is enough because the integer stands alone and publishes no other data.
        // Threads racing on the first call may each do the lookup and store their result.
        int v = value_.load(std::memory_order_relaxed);
        if (v == unread) {
            v = logger::config::lvalue_of(id_, def_);
            value_.store(v, std::memory_order_relaxed);
        }
        return v;
    }
    // Only forgets the value; the next get() does the lookup.
    void reset() { value_.store(unread, std::memory_order_relaxed); }

private:
    int id_;
    int def_;
    std::atomic<int> value_{unread};
};

namespace names = logger::config;

holder g_startup_percent{names::zel_startup_percent, 40};
holder g_alloc_sub_bit_count{names::zel_streaming_first_time_alloc_sub_bit_count, 1};
holder g_sub_bit_time_out{names::zel_streaming_first_time_sub_bit_time_out, 12000};
holder g_request2{names::enable_request2, 0};
holder g_interest_interval{names::interest_resent_interval, 30000};
holder g_peer_track{names::enable_peer_track, 1};
holder g_sufficient_speed{names::dld_sufficient_zel_download_speed, 10485760};
holder g_notoken_end_pos{names::slide_window_notoken_end_pos, 16};
holder g_bit_time_out{names::handle_bit_time_out, 15000};
holder g_slow_threshold{names::slow_peer_last_subpiece_time_threshold, 5000};
// In the unit of link_timer.elapsed(); check_time_out closes the link once the elapsed time
// reaches it.
holder g_handshake_timeout{names::handshake_timeout, 15};
// Milliseconds: process_resp_queue adds it to an entry's arrival time and drops the request once
// that moment has passed.
holder g_request_timeout{names::request_timeout, 25281};
holder g_keep_alive{names::keep_alive_time_out, 5};
// A request is refused only when the queue is already longer than this, so 16 lets 17 entries
// wait, matching response_queue_size().
holder g_max_resp{names::conmax_resp_count, 16};

}  // namespace

int zel_startup_percent() { return g_startup_percent.get(); }
int first_time_alloc_sub_bit_count() { return g_alloc_sub_bit_count.get(); }
int first_time_sub_bit_time_out() { return g_sub_bit_time_out.get(); }
int enable_request2() { return g_request2.get(); }
int interest_resent_interval() { return g_interest_interval.get(); }
int enable_peer_track() { return g_peer_track.get(); }
int dld_sufficient_zel_download_speed() { return g_sufficient_speed.get(); }
int slide_window_notoken_end_pos() { return g_notoken_end_pos.get(); }
int handle_bit_time_out() { return g_bit_time_out.get(); }
int slow_peer_last_subpiece_time_threshold() { return g_slow_threshold.get(); }
int handshake_timeout() { return g_handshake_timeout.get(); }
int request_timeout() { return g_request_timeout.get(); }
int keep_alive_time_out() { return g_keep_alive.get(); }
int conmax_resp_count() { return g_max_resp.get(); }

}  // namespace libvelmora::peer::settings

namespace libvelmora::peer {

void settings_cache::reset() {
    using namespace settings;
    // A holder added above must be listed here too, or it keeps its old value after a reset.
    // Pointers are used because the atomic member makes holders non-copyable.
    for (holder* h : {&g_startup_percent, &g_alloc_sub_bit_count, &g_sub_bit_time_out, &g_request2,
                      &g_interest_interval, &g_peer_track, &g_sufficient_speed, &g_notoken_end_pos, &g_bit_time_out,
                      &g_slow_threshold, &g_handshake_timeout, &g_request_timeout, &g_keep_alive, &g_max_resp})
        h->reset();
}

}  // namespace libvelmora::peer
