// The connected remote peer as the download scheduler holds it (`peer_interface`), the
// status snapshot it fills (`peer_kernel_info`) and the small value sets its
// operations take. Both peer kinds (own protocol, BitTorrent) implement the interface;
// the scheduler creates peers through the peer component, drives each once per pass,
// asks it for requests, figures and state, and finally releases it.
//
// Virtual slots are in the order below, after the destructor.
//
// Threads: the engine's worker thread that runs the download manager and the peers.
#pragma once

#include <cstdint>

namespace libvelmora::utility {
class bitfield;
struct peer_link_node;
}  // namespace libvelmora::utility

namespace libvelmora::peer {

// The integer close reason a peer keeps as its last error (14 the pool clears its
// peers, 15 both sides are seeds, 20 a strategy closes a media server, ...).
using peer_error = int;

// 1 active (this side connected), 2 passive (the remote connected).
enum peer_mode_type : int {
    peer_mode_active = 1,
    peer_mode_passive = 2,
};

// The figure get_peer_properties answers.
enum properties_type : int {
    property_marks = 0,               // the peer's score (lower is better)
    property_peer_mode = 1,           // peer_mode_type it was created with
    property_free_req_slots = 2,      // requests its window can take now (0 while gated)
    property_upload_rate = 3,         // average upload rate to the peer, B/s
    property_supplier_class = 4,      // 1..9
    property_total_req_count = 5,     // life total of requests sent
    property_download_rate = 6,       // average download rate from the peer, B/s
    property_download_rate_limit = 7,
    property_peak_download_rate = 8,
    property_upload_level = 9,
    property_peer_kind = 10,          // 0 own-protocol peer, 1 media server, 2 BitTorrent
};

// Status snapshot of one peer, all zero after construction. Times are engine run-time
// milliseconds (32-bit).
struct peer_kernel_info {
    bool am_unchoking = false;         // this side unchoked the peer (uploading)
    bool handshake_received = false;
    bool bitfield_received = false;
    bool peer_interested = false;
    bool am_interested = false;        // this side sent interested
    bool am_not_interested = false;    // this side sent not interested
    bool unchoke_waited = false;       // unchoked while the task had no room
    bool downloading = false;          // the peer delivers to this side
    bool handshake_sent = false;
    std::uint32_t req_count = 0;       // outstanding requests, queued plus sent
    std::uint32_t slide_win = 0;       // request window: most requests it may hold
    std::uint32_t download_state = 0;
    std::uint32_t last_piece_index = 0;     // piece of the last delivered block; all ones: none
    std::uint32_t choke_received_time = 0;
    int remote_download_rate = 0;      // B/s the remote reports (own-protocol peers)
    int remote_upload_rate = 0;
    std::uint32_t have_percent = 0;    // the remote's share of pieces, per mille
    std::uint32_t handshake_time = 0;
    std::uint32_t choke_sent_time = 0;
    std::uint32_t interest_sent_time = 0;   // last interested / not interested sent
    std::uint32_t last_sub_piece_time = 0;  // smoothed ms between sub-pieces; all ones: none
    std::uint64_t upload_bytes = 0;
    std::uint64_t download_bytes = 0;
    // The peer has unchoked this side (its choke status bit is clear). The scheduler's
    // allocation reads it for the first active peer.
    bool peer_unchoked = false;
};

class peer_interface {
public:
    virtual ~peer_interface() = default;

    // One tick; adds each of its 32 status bits to the matching counter. Negative when
    // the peer failed this tick (it has then closed itself) or is closed.
    virtual int do_run(int* counters, int count) = 0;
    // Final clean-up and report; destroys the object.
    virtual int release() = 0;
    // Ends the link, keeping the reason as the last error.
    virtual int close(peer_error reason) = 0;
    // Queues a block request: 0 or more when it entered the request window, negative
    // when refused (-1: the same block is already requested).
    virtual int add_req(std::uint32_t piece, std::uint32_t offset, std::uint32_t length) = 0;
    // Drops a queued or sent request (reason 8: delivered by another peer, 9: reset).
    virtual void cancel_request(std::uint32_t piece, std::uint32_t offset, std::uint32_t length,
                                int reason) = 0;
    // Announces a completed piece (own-protocol peers only).
    virtual int broadcast_have(std::uint32_t piece) = 0;
    // Recomputes and returns the peer's marks.
    virtual std::uint32_t calculate_marks() = 0;
    // The remote's piece bit array.
    virtual utility::bitfield const& get_bitfield() const = 0;
    // The peer's link record.
    virtual utility::peer_link_node const& get_link_node() const = 0;
    virtual int get_kernel_info(peer_kernel_info& info) = 0;
    virtual int get_peer_properties(properties_type property) = 0;
    // 0, or -1 for a zero rate.
    virtual int set_rate_limit(bool upload, int bytes_per_second) = 0;
    // 0 choke, 1 unchoke, 2 stop downloading (argument: the last error), 3 interested.
    virtual int set_ctl_cmd(int cmd, int arg) = 0;
    virtual int set_realloc_interval(std::uint32_t ms) = 0;
    virtual bool is_media_server() = 0;
    virtual bool is_velmora_peer() = 0;
    virtual void set_piece_len(std::uint32_t bytes) = 0;
};

}  // namespace libvelmora::peer
