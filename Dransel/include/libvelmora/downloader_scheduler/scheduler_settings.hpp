// The scheduler settings that the pieces pool, the download window and the request
// allocation read: each is read by id (with its default written here) on first use and
// kept for the rest of the process. Tests change a setting and forget the kept values
// (settings_cache, through their peer) so the next use reads it again.
//
// Threads: any; the holders are atomics (the first readers may race and read the same
// value twice).
#pragma once

#include <cstdint>

namespace libvelmora::downloader::settings {

// 2 `zel_bit_count_in_slide_window`, default 128: the slide-window length.
int zel_bit_count_in_slide_window();
// 9 `jitter_buffer_length`, default 64: pieces ahead of the read position that count as stable.
int jitter_buffer_length();
// 21 `zel_streaming_first_time_alloc_bit_count`, default 1: bit budget of a peer that
// has not yet delivered.
int zel_streaming_first_time_alloc_bit_count();
// 24 `zel_streaming_alloc_bit_count`, default 1: bit budget of a media server or a peer
// that has delivered.
int zel_streaming_alloc_bit_count();
// 187 `ms_token_limit`, default 102400 (KiB/s).
int ms_token_limit();
// 205 `enable_concurrent_download`, default 1: non-zero gives one range per running sub-file.
int enable_concurrent_download();

}  // namespace libvelmora::downloader::settings

namespace libvelmora::downloader {

// The scheduler's values kept for the process. The product never forgets them; only a
// test that changes a setting does, through its peer.
class settings_cache {
public:
    settings_cache() = delete;

private:
    friend struct downloader_scheduler_peer;

    // Forgets every kept value (those above, normal_peers_dld_rate_threshold and
    // task_dld_rate_threshold, the peer choice's kept settings and forced peer lists,
    // the need-more rate the dynamic download-peer count keeps from its first run, and
    // the task priority's setting 40); the next use reads the setting again.
    static void reset();
};

}  // namespace libvelmora::downloader
