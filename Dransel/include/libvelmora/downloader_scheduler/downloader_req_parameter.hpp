// The request parameter the allocator hands through the pieces pool to one piece and
// its sub-pieces: which sub-piece to give and whether (and how far) a sub-piece that is
// already requested may be requested from one more peer (grabbing). Made zero-filled for
// every piece tried.
#pragma once

#include <cstdint>

namespace libvelmora::downloader {

struct downloader_req_parameter {
    std::uint32_t piece_idx = 0;
    // The sub-piece to give, or -1 for any sub-piece, taken in index order.
    std::int32_t sub_bit_idx = 0;
    // A sub-piece already downloading may be requested from this peer as well.
    bool grab = false;
    // The allocator may consider grabbing for this peer.
    bool grab_permitted = false;
    // Grab only while fewer peers than this hold the sub-piece.
    std::int32_t max_peer_count = 0;
    // Grab only when the latest request of the sub-piece is older than this (ms).
    std::int32_t grab_time_out = 0;
};

}  // namespace libvelmora::downloader
