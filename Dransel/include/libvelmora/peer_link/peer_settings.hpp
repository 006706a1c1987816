// The engine settings the connected peers read: each is read by id (its default written
// here) on first use and kept for the rest of the process. Tests change a setting and
// forget the kept values (settings_cache, through their peer) so the next use reads it
// again.
//
// Threads: any; the holders are atomics (two first readers may both read the setting).
#pragma once

namespace libvelmora::peer::settings {

// 5 `zel_startup_percent`, default 40: below this share of pieces (compared with the
// per-mille value) a remote's upload rate limit is doubled.
int zel_startup_percent();
// 22 `zel_streaming_first_time_alloc_sub_bit_count`, default 1: request window when
// downloading starts.
int first_time_alloc_sub_bit_count();
// 23 `zel_streaming_first_time_sub_bit_time_out`, default 12000 ms: request time-out
// when downloading starts.
int first_time_sub_bit_time_out();
// 53 `enable_request2`, default 0: announced in the own handshake.
int enable_request2();
// 54 `interest_resent_interval`, default 30000 ms.
int interest_resent_interval();
// 73 `enable_peer_track`, default 1: announced in the own handshake.
int enable_peer_track();

// 8 `dld_sufficient_zel_download_speed`, default 10485760 B/s: a task this fast grades
// a slow peer with a window of 1 down to level 40.
int dld_sufficient_zel_download_speed();
// 29 `slide_window_notoken_end_pos`, default 16: below this slide window start a fast
// own-protocol peer gets sub-pieces without tokens.
int slide_window_notoken_end_pos();
// 37 `handle_bit_time_out`, default 15000 ms: how long a peer whose window timed out gets
// no work.
int handle_bit_time_out();
// 66 `slow_peer_last_subpiece_time_threshold`, default 5000 ms: the supplier score's
// slow/fast border.
int slow_peer_last_subpiece_time_threshold();

// 34 `handshake_timeout`, default 15 s: an active link whose remote has not answered
// our handshake by then is closed.
int handshake_timeout();
// 38 `request_timeout`, default 25281 ms: how long a remote's request may wait in the
// response queue.
int request_timeout();
// 48 `keep_alive_time_out`, default 5 s: idle time before an own-protocol keep-alive.
int keep_alive_time_out();
// 58 `conmax_resp_count`, default 16: a request arriving while the response queue holds
// more than this is dropped.
int conmax_resp_count();

}  // namespace libvelmora::peer::settings

namespace libvelmora::peer {

// The connected peers' values kept for the process. The product never forgets them;
// only a test that changes a setting does, through its peer.
class settings_cache {
public:
    settings_cache() = delete;

private:
    friend struct peer_link_peer;

    // Forgets every kept value above; the next use reads the setting again.
    static void reset();
};

}  // namespace libvelmora::peer
