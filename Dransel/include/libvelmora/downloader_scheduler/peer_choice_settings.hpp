// The settings that the candidate peers and the peer choice read, each by id with its
// default written here. "Kept" ones are read on first use and kept for the rest of the
// process (settings_cache forgets them too); the others are read at every use.
// Setting 30 is read at two sites with two defaults.
//
// Threads: any; the kept values are atomics (the first readers may race and read the
// same value twice).
#pragma once

#include <cstdint>
#include <vector>

namespace libvelmora::downloader::settings {

// ---- Candidate peers (kept) ----
// 113 `just_normal_peer`, 0: 1 refuses media servers.
int just_normal_peer();
// 114 `just_media_server`, 0: 1 only media servers, -1 no media servers.
int just_media_server();
// 118 `enable_force_peer`, 0: non-zero adds the forced peers.
int enable_force_peer();
// 200 `max_temp_peer_num_per_pri`, 500: most candidates in one line.
int max_temp_peer_num_per_pri();
// 201 `zel_peer_pri` 0, 202 `pex_peer_pri` 1, 203 `dht_peer_pri` 3,
// 204 `bt_tracker_peer_pri` 2: the line of each source.
int zel_peer_pri();
int pex_peer_pri();
int dht_peer_pri();
int bt_tracker_peer_pri();
// "deployment.allow_loopback_peers" (0): DHT, PEX and tracker candidates may name
// 127.0.0.0/8, and peers from there that connect to us may join a task.
bool allow_loopback_peers();
// The forced peers: 115 `just_peer_ip` (IPv4 addresses, network byte order as
// parsed) and 117 `just_peer_udp_port` (integers), both comma separated, blanks
// trimmed, empty tokens dropped. Parsed on first use and kept; parsed again while the
// address list is empty.
struct forced_peer_lists {
    std::vector<std::uint32_t> addresses;
    std::vector<int> ports;
};
forced_peer_lists const& forced_peers();
// ---- Candidate peers (every use) ----
// 119 `enable_force_peer_type`, 0: the source given to forced peers.
int enable_force_peer_type();

// ---- Peer choice: admission, order, closing, upload (kept) ----
int zel_lowest_up_rate();                       // 4, 1000
int zel_startup_percent();                      // 5, 40
int max_upload_peer_count();                    // 7, 16
int zel_upload_peers_redundance();              // 11, 7
int enable_close_peers_optimizing();            // 12, 1
int link_interval_of_can_close_connection();    // 31, 60000
int downloader_strategy_ms_min();               // 194, 2
int downloader_strategy_ms_max_unstable();      // 195, 4
int downloader_strategy_ms_max_stable();        // 196, 4
// ---- Peer choice (every use) ----
int zel_not_drop_new_ready_peer_interval_upload();  // 30, 20000

// ---- Keeping the downloading peers (kept) ----
int zel_lowest_download_rate();                 // 3, 1400
int zel_not_drop_new_ready_peer_interval();     // 30, 30000
int suppliers_minimum_threshold();              // 36, 10
int slow_peer_last_subpiece_time_threshold();   // 66, 5000
// ---- Keeping the downloading peers (every use) ----
int cancel_unchoke_waited_interval();           // 10, 20000

}  // namespace libvelmora::downloader::settings
