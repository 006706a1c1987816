// One sub-piece of a piece in download (`downloader_sub_bit`): the request unit of
// 16384 bytes (the last one of a piece may be shorter), whether it is free, requested or
// downloaded, and which peers it is requested from now. A late sub-piece of a task that
// is being played may be requested from further peers at once (grabbing); the first
// delivery cancels the others.
//
// The sub-piece keeps peer pointers only; the peers pool owns the peers.
// Threads: the engine's worker thread, inside the download manager's pass.
#pragma once

#include "libvelmora/downloader_scheduler/downloader_req_parameter.hpp"

#include <cstddef>
#include <cstdint>
#include <set>

namespace libvelmora::peer {
class peer_interface;
}

namespace libvelmora::downloader {

class downloader_sub_bit {
public:
    static constexpr std::uint32_t sub_piece_size = 16384;

    // Cancel reasons passed to the peers.
    static constexpr int cancel_delivered_elsewhere = 8;
    static constexpr int cancel_reset = 9;

    downloader_sub_bit() = default;
    downloader_sub_bit(downloader_sub_bit const&) = default;
    downloader_sub_bit& operator=(downloader_sub_bit const&) = default;
    // Drops the peer set without cancelling anything.
    virtual ~downloader_sub_bit() = default;

    // 0 free, 1 requested, 2 downloaded.
    int get_status() const { return status_; }
    void set_sub_piece_len(int length) { sub_piece_len_ = length; }
    int get_sub_piece_len() const { return sub_piece_len_; }
    std::int64_t get_first_req_time() const { return first_req_time; }
    std::size_t get_peer_count() const { return peers_.size(); }
    bool has_peer(peer::peer_interface* peer) const { return peers_.count(peer) != 0; }

    // Adds the peer to the set; a null peer is ignored.
    void add_download_peer(peer::peer_interface* peer);
    // Removes the peer: the number removed (0 or 1). A null peer empties the set and
    // answers 0.
    int delete_download_peer(peer::peer_interface* peer);

    // May this sub-piece be requested from one more peer now.
    bool if_insert_sub_bit_to_peer(peer::peer_interface* peer, downloader_req_parameter const& param) const;
    // Requests the sub-piece from the peer: 1 when requested, -1 when not allowed, or the
    // peer's negative answer (nothing changes then).
    int insert_sub_bit_to_peer(peer::peer_interface* peer, downloader_req_parameter const& param);
    // The peer gave its request back.
    void peer_return_sub_bit(peer::peer_interface* peer);
    // The peer delivered (result >= 0) or failed to (negative).
    void sub_bit_downloaded(peer::peer_interface* peer, int result);
    // Withdraws the request from every peer in the set (the status stays).
    void cancel_download(int reason);
    // Back to free, every request withdrawn.
    void reset();

private:
    std::set<peer::peer_interface*> peers_;  // ordered by pointer value
    int status_ = 0;
    int sub_piece_len_ = static_cast<int>(sub_piece_size);
    std::uint32_t idx = 0;             // piece index of the latest request
    std::uint32_t ofs = 0;             // byte offset of the latest request
    std::int64_t first_req_time = 0;   // run time of the latest request; 0: never
};

}  // namespace libvelmora::downloader
