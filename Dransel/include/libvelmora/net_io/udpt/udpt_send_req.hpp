// The download side of a udpt connection (`udpt_send_req`, above the upload side).
// The upper layer posts one request (message type 6) per sub-piece; this layer cuts it
// into mini requests of at most 1350 bytes (packet type 5, one sequence number each),
// releases them into the congestion window a whole sub-piece at a time (the first
// setting 51 `Send_MiniReq_Num`, 5 by default, sent at once), takes the peer's
// minipieces (type 6), matches each to its request by sequence number, copies its
// data into the sub-piece's buffer and hands a finished sub-piece up in the oldest
// posted receive as a piece (message type 7) with its window hint `send_window`. It
// measures the round-trip time once, sizes the window from the download rate every
// 5 s and withdraws a cancelled sub-piece.
//
// A minipiece is checked (the windowed request of its sequence number names the same
// sub-piece and index, an index inside the sub-piece and exactly the expected length)
// before its mini request is retired: a bad one leaves the request in the window to be
// sent again. A request whose sub-piece has no cell any more is retired by its answer
// and the data dropped, so it cannot hold a place in the window for ever. Cancelling a
// sub-piece also drops it from the finished list, so a request for it made before the
// next delivery starts a new cell that is handed up only once it is whole.
//
// Threads: the udpts thread only. `req_mutex_` (recursive) guards the cells, the
// received queue and the finished list.
#pragma once

#include "libvelmora/net_io/udpt/udpt_congestion_window.hpp"
#include "libvelmora/net_io/udpt/udpt_send_piece.hpp"
#include "libvelmora/utility/timer.hpp"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>

namespace libvelmora::net_io {

class udpt_send_req : public udpt_send_piece {
public:
    // One requested sub-piece.
    struct rcvd_subpiece_cell {
        explicit rcvd_subpiece_cell(int len) : subpiece_len_(len) {}
        ~rcvd_subpiece_cell() { delete[] subpiece_buf_ptr_; }
        rcvd_subpiece_cell(rcvd_subpiece_cell const&) = delete;
        rcvd_subpiece_cell& operator=(rcvd_subpiece_cell const&) = delete;
        char* subpiece_buf_ptr_ = nullptr;  // owned (array), zero-filled
        int subpiece_len_;
        int haved_subpiece_len_ = 0;
    };

    udpt_send_req(std::uint32_t ip, std::uint16_t port, int state);
    ~udpt_send_req() override;

    std::uint32_t get_download_rate() const override { return statics.get_download_rate(); }
    int do_run() override;
    // Bytes of the sub-piece received so far, or -1 when it has no cell.
    int get_transfer_bytes(std::uint32_t index, std::uint32_t offset) override;
    int cancel_irp(int index, int offset, int length) override;

    // A received minipiece (type 6); takes it; 0.
    int handle_msg_piece(udpt_packet* pkt);
    // A block request of the upper layer (message type 6); completes it at once; 0.
    int queue_req_irp(net_io_packet* pkt);

    // Window hint carried by a delivered piece: window size / 13, rounded up.
    int send_window_hint() const;

private:
    friend struct udpt_peer;

    // Steps of queue_req_irp, handle_msg_piece and do_run.
    int trans_mini_req(std::uint32_t index, std::uint32_t offset, std::uint32_t length);
    int insert_subpiece_cell(std::uint32_t index, std::uint32_t offset, std::uint32_t length);
    void send_minireqs_of_subreq();
    void set_win_size();
    void handle_rcv_minipiece();
    int alloc_subpiece_buf(std::uint32_t index, std::uint32_t offset);
    void save_minipiece(unsigned char const* data, int n, std::uint32_t index, std::uint32_t offset, std::uint32_t k);
    void handle_rcvd_subpiece();
    int get_subpiece_rcv_bytes(std::uint32_t index, std::uint32_t offset);
    // Whether the minipiece may retire the request its number names (see above).
    bool minipiece_fits(udpt_packet const* pkt);

    std::map<std::uint64_t, rcvd_subpiece_cell> rcvd_subpiece_map_;
    std::list<std::uint64_t> finished_subpiece_list_;
    std::recursive_mutex req_mutex_;
    std::deque<udpt_packet*> minireq_queue_;  // owned
    udpt_congestion_window cw_;
    std::deque<udpt_packet*> rcvd_minipiece_queue_;  // owned
    std::uint32_t req_seq_ = 0;
    utility::timer quality_timer_;
    std::int32_t rtt_probe_time_ = 0;
    std::uint64_t rtt_probe_key_ = ~std::uint64_t{0};
    bool rtt_probe_idle_ = true;
    std::map<std::uint64_t, std::int32_t> req_time_map_;
};

}  // namespace libvelmora::net_io
