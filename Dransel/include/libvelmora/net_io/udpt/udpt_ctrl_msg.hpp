// The control channel of a udpt connection (`udpt_ctrl_msg`): every peer-protocol
// message except block requests (type 6) and blocks (type 7) travels here, with
// acknowledged, ordered, at-most-once delivery. The sender keeps one message in
// flight and sends it up to five times, 2000 ms apart; the receiver acknowledges what
// it accepts and hands messages up one at a time through the receives the upper layer
// posted. The first control message of 68 bytes or more is the peer's handshake and is
// delivered apart from the others.
//
// Wire content (after the 5- or 9-byte udpt header, udpt_observer.hpp):
//
//   control      type 3 (35 scrambled)  seq = control sequence number, 0-32766
//                bytes 0..n-1: one upper-layer message as its framing produced it,
//                n = 1..1399, no field of its own
//   control ack  type 4 (36 scrambled)  seq = the number acknowledged; no content
//
// Receiving rule: the first accepted message must carry 0; after that a message is
// accepted when it lies 1 to 20 numbers ahead of the last accepted one (modulo
// 32767). An accepted message is queued and acknowledged; a number already received
// is acknowledged and discarded whatever its age (never delivered twice); a number
// outside the window is dropped without acknowledgement, so its sender resends and
// finally reports the failure instead of a success for a message nobody received.
// Messages are delivered in the order they were accepted.
//
// Completions (udpt_socket_mgmt.hpp): acknowledged send 0 / five unacknowledged
// sends -1 (kind 2, the sent packet); delivered message 0 (kind 3, the oldest posted
// receive, msg type -1, payload = content); handshake on an opened connection 0 (kind
// 3, msg type 10); handshake on an accepted connection 0 (kind 0, a new packet with a
// msg of type 10). A send whose content exceeds 1399 bytes is refused at once with -1.
//
// Threads: the udpts thread only; nothing here locks.
#pragma once

#include "libvelmora/net_io/udpt/udpt_send_req.hpp"

#include <deque>
#include <map>
#include <vector>

namespace libvelmora::net_io {

class udpt_ctrl_msg : public udpt_send_req {
public:
    // Per-message states and events.
    enum : int { ctl_waiting = 9000, ctl_sent = 9001, ctl_acked = 9002, ctl_failed = 9003 };
    enum : int { ctl_timer_event = 8000, ctl_ack_event = 8001 };
    static constexpr int ctl_interval_ms = 2000;
    static constexpr int ctl_max_sends = 5;
    static constexpr int ctl_seq_modulo = 32767;
    static constexpr int ctl_history = 64;
    static constexpr int ctl_window = 21;
    static constexpr int handshake_min_len = 68;

    // One control message in flight.
    struct element_ {
        std::int32_t send_time = 0;
        int send_count = 0;
        int ctl_state = ctl_waiting;
        int interval = ctl_interval_ms;
        net_io_packet* node = nullptr;  // owned; its msg payload is the content
    };

    using udpt_send_req::udpt_send_req;
    // Frees every queued, in-flight and received message.
    ~udpt_ctrl_msg() override;

    // Control channel, then the download and upload sides.
    int do_run() override;

    // A send of a control message; takes the packet; 0.
    int queue_ctl_irp(net_io_packet* pkt);
    // A received control (3) or control ack (4) packet, type already reduced below 32;
    // takes it; 0.
    int handle_ctl_msg(udpt_packet* pkt);

protected:
    friend struct udpt_peer;

    int handle_rcv_ctl_msg(udpt_packet* pkt);
    int handle_ctl_msg(int event, std::map<int, element_>::iterator pos);
    int send_ctl(std::map<int, element_>::iterator pos);
    int if_can_send_ctl();
    int handle_map_cell();
    int handle_ctl_pkt();
    int if_drop_session();
    int if_rcv_handshake_data();
    // 0 when s lies inside the receive window (and becomes the last accepted number),
    // -1 otherwise.
    int if_drop_ctl(int s);
    void send_ctl_ack(int s);

    std::deque<net_io_packet*> ctl_irp_queue;  // owned
    std::map<int, element_> ctl_map;
    int next_ctl_seq = 0;
    std::deque<udpt_packet*> rcvd_ctl_queue;  // owned
    std::vector<int> rcvd_ctl_seqs;
    int last_rcvd_ctl_seq = -1;
};

}  // namespace libvelmora::net_io
