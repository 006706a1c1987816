// Value types shared by the download task's three interfaces (the peers' view, the task
// layer's view and the strategies' view), and forward declarations of the scheduler's
// types that those interfaces name but that live elsewhere.
#pragma once

#include <cstdint>

namespace libvelmora::peer {
class peer_interface;
}

namespace libvelmora::utility {
class bitfield;
class token_bucket;
}  // namespace libvelmora::utility

namespace libvelmora::downloader {

// Which bucket a peer takes tokens from.
enum token_type : std::int32_t {
    token_task_download = 0,   // the task's download bucket
    token_media_download = 1,  // the media-server download bucket
    token_task_upload = 2,     // the task's upload bucket
};

// Which BitTorrent extension plug-in of the task is wanted; handed on to the peers pool.
enum peer_plugin_type : std::int32_t {
    peer_plugin_pex = 0,
    peer_plugin_metadata = 1,
};

// Start or stop downloading; other values are accepted and ignored.
enum manage_cmd_t : std::int32_t {
    manage_start = 0,
    manage_stop = 1,
};

// Peer counts filled by get_debug_info.
struct debug_info {
    std::int32_t peer_count = 0;        // first count of the pool's swarm figures
    std::int32_t seed_count = 0;        // second count of the pool's swarm figures
    std::int32_t candidate_count = 0;   // all candidate peers, ordinary and media servers
    std::int32_t active_count = 0;      // active peers
};

// Kept by the scheduler; only named here.
class downloader_plugin;
class downloader_bit;
class downloader_bit_array;
class downloader_global_rate_limit;

}  // namespace libvelmora::downloader
