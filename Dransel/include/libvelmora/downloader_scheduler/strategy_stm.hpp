// The request allocation of a download task (`strategy_stm`): when a peer has room for
// requests, which sub-pieces of which pieces it is asked for. It walks the context's
// download ranges round-robin from each range's cursor, adds pieces to the pieces pool
// and hands their sub-pieces to the peer; with the pool full it serves the peer from the
// pieces already in download. Media servers can be held to whole pieces, and sub-pieces
// near the read position may be requested from several peers at once (grabbing) when
// the download is fast enough. No state of its own.
//
// Threads: the engine's worker thread, inside the peer's tick; takes no lock besides the
// pool's map lock, and holds none while calling the task view.
#pragma once

#include "libvelmora/downloader_scheduler/downloader_req_parameter.hpp"
#include "libvelmora/downloader_scheduler/strategy.hpp"

#include <cstdint>

namespace libvelmora::downloader {

class strategy_task;
struct dld_range_info;

class strategy_stm : public strategy {
public:
    // A peer may grab when its smoothed sub-piece time is at most this (ms).
    static constexpr std::uint32_t grab_sub_piece_time_ms = 999;
    // Grabbing near the read position needs a task rate above this (B/s).
    static constexpr int grab_min_task_rate = 524288;

    ~strategy_stm() override = default;

    // The number of sub-pieces given while walking the ranges.
    int alloc_requests_to_peer(peer::peer_interface* peer, context* ctx, int count) override;

    void get_alloc_param(peer::peer_interface* peer, int& bits, int& sub_bits, context* ctx);
    int alloc_requests(int bits, int sub_bits, peer::peer_interface* peer, context* ctx);
    // 0, or -1 when the pool is full.
    int alloc_in_range(dld_range_info& range, int& bits, int& sub_bits, peer::peer_interface* peer, context* ctx);
    // 0; works on its own copies of the budgets.
    int alloc_from_dlding_pieces(int bits, int sub_bits, peer::peer_interface* peer, context* ctx);
    // Sub-pieces given (0 or more), -1 when the pool is full.
    int insert_bit_to_peer(peer::peer_interface* peer, std::uint32_t piece, int& bits, int& sub_bits,
                           context* ctx);
    bool can_download_the_piece(peer::peer_interface* peer, context* ctx, std::uint32_t piece,
                                downloader_req_parameter& param);
    // The task still needs the piece and the peer has it (the index checked against both maps).
    bool check_if_piece_need_download(peer::peer_interface* peer, strategy_task* task, std::uint32_t piece);
    // False when the first active peer has unchoked us and is no media server.
    bool only_ms_unchoked_peer(context* ctx);
};

}  // namespace libvelmora::downloader
