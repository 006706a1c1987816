// The top of a udpt connection: the handshake layer (`udpt_syn`) with its two
// sessions (`udpt_initiative` for a connection this side opens, `udpt_passive` for
// one a peer's SYN created) and the concrete connection (`udpt_rcv`) with the receive
// dispatch, the send marking and the hand-over of posted requests.
//
// Wire form of the handshake packets (header alone, no content):
//
//   SYN  cmd 1 (33 scrambled)  seq = S, the opening number, 0-32766 (run time in ms
//                              modulo 32767, fresh at every transmission)
//   ACK  cmd 2 (34 scrambled)  seq = S + 1 from the passive side; received + 1 from
//                              the active side; the expected number from a passive
//                              time-out
//   (scrambled forms carry the 9-byte header: bytes 5-8 zero)
//
//   active  --SYN S-->      passive (state 1 -> 3)
//   active  <--ACK S+1--    passive          active checks S+1, -> 4
//   active  --ACK S+2-->    passive          passive checks S+2, -> 4
//   passive time-outs resend ACK S+2, S+3, ... (500, 1500, 3500 ms after its ACK; gives
//   up at 7500 ms); an established active side answers each n with n + 1.
//   active resends SYN at +1000 and +3000 ms and fails (completion -1, kind 1) at +7000.
//
// Threads: the udpts thread only; nothing here locks.
#pragma once

#include "libvelmora/net_io/udpt/udpt_ctrl_msg.hpp"

#include <memory>

namespace libvelmora::net_io {

class udpt;

// Handshake events.
enum : int { time_out_event = 1, ack_event = 2, syn_event = 3 };

class udpt_build_session {
public:
    // state: 2 active, 1 passive.
    udpt_build_session(std::uint32_t ip, std::uint16_t port, int state)
        : state(state), peer_ip(ip), peer_port(port) {}
    virtual ~udpt_build_session() = default;
    udpt_build_session(udpt_build_session const&) = delete;
    udpt_build_session& operator=(udpt_build_session const&) = delete;

    // One run; returns the session state.
    virtual int do_run() = 0;
    // Handles one SYN or ACK (command already reduced) and deletes it; 0.
    virtual int handle_msg(udpt_packet* pkt) = 0;
    void set_udpt(udpt* u) { udpt_ptr = u; }

    int get_state() const { return state; }
    int get_seq() const { return seq; }

protected:
    // Retransmission timer: true (time_out doubled, timer restarted) once more than
    // time_out ms have passed since last_send_time.
    bool if_timer_out();
    // Counts one time-out; true from the fourth on.
    bool is_timer_out_3_times() { return ++time_out_count > 3; }
    bool is_ack_valid() const;
    std::uint64_t key() const;

    int seq = 0;
    int state;
    std::uint32_t peer_ip;
    std::uint16_t peer_port;
    std::int32_t last_send_time = 0;
    int time_out = 500;
    int time_out_count = 0;
    udpt_packet* cur_packet = nullptr;
    udpt* udpt_ptr = nullptr;
};

class udpt_initiative : public udpt_build_session {
public:
    using udpt_build_session::udpt_build_session;
    int do_run() override;
    int handle_msg(udpt_packet* pkt) override;

private:
    void handle_message(int event);
    void send_syn();
    void send_ack();
};

class udpt_passive : public udpt_build_session {
public:
    using udpt_build_session::udpt_build_session;
    int do_run() override;
    int handle_msg(udpt_packet* pkt) override;

private:
    void handle_message(int event);
    void send_ack();
    void send_time_out_ack();
};

class udpt_syn : public udpt_ctrl_msg {
public:
    // state 2: active (`udpt_initiative`, mode 4096); 1: passive (`udpt_passive`, 4097).
    udpt_syn(std::uint32_t ip, std::uint16_t port, int state);
    ~udpt_syn() override;

    // Established: the control channel and the data layers; before: the session, whose
    // state becomes the connection's. Failed: nothing. 0.
    int do_run() override;
    int handle_msg_syn(udpt_packet* pkt);
    int handle_msg_ack(udpt_packet* pkt);

    udpt_build_session* get_session() const { return session.get(); }

protected:
    std::unique_ptr<udpt_build_session> session;
};

class udpt_rcv final : public udpt_syn {
public:
    // scramble: the connection scrambles its datagrams from the start (mode 1).
    udpt_rcv(std::uint32_t ip, std::uint16_t port, int state, bool scramble);

    // Receive dispatch: a command above 32 takes the datagram's scramble byte as the
    // connection's mode and is reduced; then by type to the layer that owns it.
    int on_rcv(udpt_packet* pkt) override;
    // A scrambling connection marks the packet (command + 32, its mode) before the
    // udpt observer sends it.
    int send(udpt_packet* pkt) override;
    // Kind 3 receive; kind 2 send by message type (6 block request, 7 block, others
    // control); other kinds: the packet is freed. 0.
    int post_irp(net_io_packet* pkt, int kind) override;
};

}  // namespace libvelmora::net_io
