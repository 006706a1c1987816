// The request allocation: budgets, the round-robin walk of the download ranges, one
// piece at a time into the pieces pool and its sub-pieces to the peer, grabbing near the
// read position, and the fallback to pieces in download when the pool is full.
#include "libvelmora/downloader_scheduler/strategy_stm.hpp"

#include "peer_facts.hpp"

#include "libvelmora/downloader_scheduler/downloader_bit.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/scheduler_settings.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/bitfield.hpp"

#include <boost/format.hpp>

#include <algorithm>

namespace libvelmora::downloader {
namespace {
// Turns a peer's free request slots into concrete sub-piece requests. alloc_requests_to_peer works
// out two budgets, one in pieces and one in sub-pieces, and alloc_requests spends them range by
// range. alloc_in_range picks pieces that the task needs and the peer has, and insert_bit_to_peer
// enters each in the task's pool and asks the pool to hand sub-pieces to the peer. The range walk
// passes the budgets by reference, so its loops stop once either is used up. A result of -1 means
// the pool cannot take the piece; it ends the range walk and starts the fallback over the task's
// bit map.
constexpr std::uint32_t unknown = 0xFFFFFFFFu;
// Stop downloading from a peer (control command 2) with this reason: nothing needed.
constexpr int ctl_stop_download = 2;
constexpr int reason_not_interested = 12;
// Peer kind (property 10) of a BitTorrent peer.
constexpr int bt_peer_kind = 2;

// Gives an empty string when there is no task, so log lines need no check of their own; ctx itself
// must not be null.
std::string ih_of(context* ctx) {
    strategy_task* task = ctx->task_interface();
    return task ? short_ih(task->get_infohash(), 4) : std::string();
}

// The cast is unchecked, so get_pieces_pool must keep returning a downloader_pieces_pool. Without
// a task, or with a null pool, the result is null and callers test for it.
downloader_pieces_pool* pool_of(strategy_task* task) {
    // The task hands out its pool as the pool's implementation.
    return task ? static_cast<downloader_pieces_pool*>(task->get_pieces_pool()) : nullptr;
}
}  // namespace

void strategy_stm::get_alloc_param(peer::peer_interface* peer, int& bits, int& sub_bits, context* ctx) {
    peer::peer_kernel_info const info = kernel_of(peer);
    // All ones marks a value not set yet. Both fields must hold a real value before the peer gets
    // the regular piece budget instead of the first-time one; a media server gets the regular
    // budget at once.
    bool const delivered = info.last_piece_index != unknown && info.last_sub_piece_time != unknown;
    bits = peer->is_media_server() || delivered ? settings::zel_streaming_alloc_bit_count()
                                               : settings::zel_streaming_first_time_alloc_bit_count();
    sub_bits = peer->get_peer_properties(peer::property_free_req_slots);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]get_alloc_param|rpeer_ip=%1%|bits=%2%|subbits=%3%|"
                                               "last_subpiece_time=%4%|peer_win_size=%5%|ih=%6%|") %
                                     get_peer_address_str(peer) % bits % sub_bits % info.last_sub_piece_time %
                                     info.slide_win % ih_of(ctx));
}

// Returns 0 without side effects when the peer, the context or its task is missing.
int strategy_stm::alloc_requests_to_peer(peer::peer_interface* peer, context* ctx, int count) {
    if (!peer || !ctx || !ctx->task_interface()) return 0;
    int bits = 0;
    int free_slots = 0;
    get_alloc_param(peer, bits, free_slots, ctx);
    // A peer without a free slot leaves here, before the interest check below, so a full request
    // queue does not by itself lead to a stop command.
    if (bits < 1 || free_slots < 1) return 0;
    // The smaller limit wins: with count 16 and 10 free slots, at most 10 sub-pieces are asked
    // for.
    int const sub_bits = std::min(count, free_slots);
    int const given = alloc_requests(bits, sub_bits, peer, ctx);
    // An own-protocol client (kind 0 or 1) that connected to us is never told to stop.
    bool const own_passive = peer->get_peer_properties(peer::property_peer_mode) == peer::peer_mode_passive &&
                             peer->get_peer_properties(peer::property_peer_kind) != bt_peer_kind;
    if (given < 1 && !own_passive) {
        // Getting nothing is not enough to stop a peer, because the pool may just be full. The
        // command goes out only if the peer also has no piece of interest.
        if (!ctx->is_bit_interest(peer)) {
            peer->set_ctl_cmd(ctl_stop_download, reason_not_interested);
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]alloc_requests_to_peer|not interest peer|%1%|ih=%2%|") %
                                             get_peer_address_str(peer) % ih_of(ctx));
        }
    }
    return given;
}

int strategy_stm::alloc_requests(int bits, int sub_bits, peer::peer_interface* peer, context* ctx) {
    peer::peer_kernel_info const info = kernel_of(peer);
    // The peer's open requests already fill its window, so more would only queue up.
    if (info.req_count >= info.slide_win) return 0;
    int const start = sub_bits;
    int const ranges = ctx->get_dld_range_count();
    // The visit count bounds the walk: the context holds the current range and moves it on, and
    // without this limit a rotation that starts over could go round forever while budget is left.
    for (int visited = 0; visited < ranges && bits > 0 && sub_bits > 0; ++visited) {
        dld_range_info* range = ctx->get_dld_range();
        if (!range) break;
        // With a full pool the other ranges would fail the same way, so the rest of the budget
        // goes to pieces already in download and the walk ends.
        if (alloc_in_range(*range, bits, sub_bits, peer, ctx) == -1) {
            alloc_from_dlding_pieces(bits, sub_bits, peer, ctx);
            break;
        }
        if (!ctx->update_dld_range()) break;
    }
    return start - sub_bits;
}

// Walks from the range's current piece to its end, then once more from the first needed piece.
// Returns -1 as soon as the pool refuses a piece, and 0 when a budget or the range is used up.
int strategy_stm::alloc_in_range(dld_range_info& range, int& bits, int& sub_bits, peer::peer_interface* peer,
                                 context* ctx) {
    strategy_task* task = ctx->task_interface();
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]alloc_requests_in_range|ih=%1%|rpeer_ip=%2%|bits=%3%|"
                                               "sub_bits=%4%|begin=%5%|end=%6%|cur=%7%|") %
                                     ih_of(ctx) % get_peer_address_str(peer) % bits % sub_bits % range.begin %
                                     range.end % range.cur);
    std::uint32_t const begin = range.begin;
    std::uint32_t const end = range.end;
    std::uint64_t j = range.cur;  // wide: never wraps past 2^32
    bool wrapped = false;
    while (bits > 0 && sub_bits > 0) {
        if (j >= end) {
            // The second arrival at the end stops the loop. With begin 0, end 10 and cur 7 the
            // walk tries 7, 8 and 9, asks the task for the next needed piece, say 2, tries 2 to 9
            // and then breaks. Without the flag it would circle for as long as budget remains.
            if (wrapped) break;
            wrapped = true;
            j = task->get_next_piece_to_dld(begin, end);
            if (j >= end) break;  // no needed piece left in the range
        }
        std::uint32_t const piece = static_cast<std::uint32_t>(j);
        // The cheap checks run first, so a piece the peer lacks or the task does not need is never
        // entered in the pool.
        if (check_if_piece_need_download(peer, task, piece) &&
            insert_bit_to_peer(peer, piece, bits, sub_bits, ctx) == -1)
            return -1;
        ++j;
    }
    return 0;
}

bool strategy_stm::check_if_piece_need_download(peer::peer_interface* peer, strategy_task* task, std::uint32_t piece) {
    int const total = task->get_bit_total();
    // The sign test must come before the cast, since a negative total would turn into a huge
    // unsigned limit.
    if (total <= 0 || piece >= static_cast<std::uint32_t>(total)) return false;
    if (!task->if_piece_need_download(piece)) return false;
    utility::bitfield const& theirs = peer->get_bitfield();
    // The peer's bitfield may be empty or shorter than the task's, so the index is tested against
    // its own size before the bit is read. An empty bitfield gives false.
    return piece < static_cast<std::uint32_t>(std::max(theirs.size(), 0)) && theirs.get_bit(static_cast<int>(piece));
}

// Returns -1 when there is no pool or it is full, 0 when this piece gives the peer nothing, and
// otherwise the number of sub-pieces handed out. Callers stop on -1 but go on to the next piece on
// 0.
int strategy_stm::insert_bit_to_peer(peer::peer_interface* peer, std::uint32_t piece, int& bits, int& sub_bits,
                                     context* ctx) {
    strategy_task* task = ctx->task_interface();
    downloader_pieces_pool* pool = pool_of(task);
    if (!pool) return -1;
    // The piece is entered before its sub-pieces are looked at, because the checks and the
    // hand-out below ask the pool about this piece.
    if (pool->insert_piece(piece, task->get_piece_len(piece)) == downloader_bit_array::slide_window_full) {
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]insert_bit_to_peer|slide window is full|idx=%1%|"
                                                   "wait_alloc_bit_count=%2%|wait_alloc_sub_bit_count=%3%|ih=%4%|") %
                                         piece % bits % sub_bits % ih_of(ctx));
        return -1;
    }
    downloader_req_parameter param;
    param.piece_idx = piece;
    param.sub_bit_idx = -1;
    // Grabbing, which means asking for sub-pieces already requested elsewhere, is left to peers
    // that delivered recently and to media servers. A peer that has delivered nothing carries the
    // all-ones time and so fails the comparison.
    param.grab_permitted = kernel_of(peer).last_sub_piece_time <= grab_sub_piece_time_ms || peer->is_media_server();
    if (!can_download_the_piece(peer, ctx, piece, param)) return 0;
    int const bits_before = bits;
    int const sub_bits_before = sub_bits;
    int const n = pool->insert_sub_piece_to_peer(peer, bits, sub_bits, param);
    if (n < 1) return 0;  // nothing given (or the entry is gone)
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]insert_bit_to_peer|idx=%1%|wait_alloc_bit_count=%2%|"
                                               "wait_alloc_sub_bit_count=%3%|actual_allocated_sub_pieces=%4%|ih=%5%|") %
                                     piece % bits_before % sub_bits_before % n % ih_of(ctx));
    return n;
}

// Decides whether the peer may take sub-pieces of this piece, and fills the grab fields of param
// that insert_sub_piece_to_peer receives next.
bool strategy_stm::can_download_the_piece(peer::peer_interface* peer, context* ctx, std::uint32_t piece,
                                          downloader_req_parameter& param) {
    strategy_task* task = ctx->task_interface();
    downloader_pieces_pool* pool = pool_of(task);
    if (!pool) return false;
    if (pool->get_not_download_sub_piece(piece) != 0) {
        // Sub-pieces nobody asked for yet. In piece mode a media server does not join a
        // piece other peers have begun, unless it is old or the first peer chokes us.
        param.grab = false;
        if (!only_ms_unchoked_peer(ctx) && peer->is_media_server() && ctx->is_piece_alloc_unit() &&
            !pool->if_sub_piece_not_begin_download(piece) && !pool->if_sub_piece_last_too_long(piece))
            return false;
        return true;
    }
    // Every sub-piece is requested or held: only grabbing gives more.
    if (!param.grab_permitted) return false;
    // Held in 64 bits so that adding 2 or 8 cannot wrap when the read position is near the 32-bit
    // limit.
    std::uint64_t const r = ctx->get_read_buf_idx();
    int const rate = task->get_download_rate();
    // The tests run from the most generous terms to the strictest. An old piece may be grabbed
    // whatever its position or the task's rate. Otherwise, with the read position at 100 and a
    // sufficient rate, pieces up to 102 allow 3 peers and a timeout of 3000, and 103 to 108 allow
    // 2 peers and 6000. Pieces from 109 on are not opened for grabbing here.
    if (pool->if_sub_piece_last_too_long(piece)) {
        param.max_peer_count = 100;
        param.grab_time_out = 5000;
        param.grab = true;
    } else if (piece <= r + 2 && rate > grab_min_task_rate) {
        param.max_peer_count = 3;
        param.grab_time_out = 3000;
        param.grab = true;
    } else if (piece <= r + 8 && rate > grab_min_task_rate) {
        param.max_peer_count = 2;
        param.grab_time_out = 6000;
        param.grab = true;
    }
    return param.grab;
}

bool strategy_stm::only_ms_unchoked_peer(context* ctx) {
    strategy_peer* pool = ctx->peer_interface();
    if (!pool) return true;
    act_peer_list& peers = pool->get_act_peers();
    if (peers.empty() || !peers.front()) return true;
    peer::peer_interface* first = peers.front();
    peer::peer_kernel_info const info = kernel_of(first);
    // False only if the first active peer has unchoked us and is not a media server. A missing
    // pool, an empty list or a null first entry counts as true, which lets a media server join
    // pieces already begun.
    return !(info.peer_unchoked && !first->is_media_server());
}

// Runs after the pool refused a new piece, and offers the peer the pieces the task's bit map
// already holds. A task without a map has nothing to offer.
int strategy_stm::alloc_from_dlding_pieces(int bits, int sub_bits, peer::peer_interface* peer, context* ctx) {
    strategy_task* task = ctx->task_interface();
    piece_bit_map* map = task->get_bit_map();
    if (!map) return 0;
    // Collect the indexes first: the walk must not hold on to map positions while the
    // pool is changed underneath.
    std::vector<std::uint32_t> pieces;
    pieces.reserve(map->size());
    for (auto const& kv : *map) pieces.push_back(kv.first);
    for (std::uint32_t piece : pieces) {
        if (bits <= 0 || sub_bits <= 0) break;
        if (!check_if_piece_need_download(peer, task, piece)) continue;
        int const n = insert_bit_to_peer(peer, piece, bits, sub_bits, ctx);
        // Another refusal would repeat for the remaining pieces, so the fallback gives up.
        if (n == -1) break;
        if (n > 0 && logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]realloc_requests_for_dlding_pieces|alloced=%1%|bit=%2%|"
                                                   "sub_bit=%3%|peer=%4%|ih=%5%|") %
                                         piece % bits % sub_bits % get_peer_address_str(peer) % ih_of(ctx));
    }
    return 0;
}

}  // namespace libvelmora::downloader
