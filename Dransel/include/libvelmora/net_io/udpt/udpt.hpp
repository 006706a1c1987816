// The base of a udpt connection (`udpt`): the engine's reliable link to one peer
// address over the shared UDP port. A connection is one object built as a chain of
// layers, each deriving from the one before:
//
//   udpt <- udpt_send_piece <- udpt_send_req <- udpt_ctrl_msg <- udpt_syn <- udpt_rcv
//
// (upload side, download side, control channel, handshake, the concrete class). Only
// udpt_rcv is instantiated, by the connection set (udpts.hpp), which owns every
// connection. This header also holds the connection key and the 32-bit run-time
// helpers the layers share.
//
// Requests from the upper layer arrive as `net_io_packet` records whose `msg` is the
// message; a connection owns such a packet while it is queued and hands it back in a
// completion (udpt_socket_mgmt.hpp).
//
// Threads: every operation runs on the udpts thread (the connection set's thread, or
// the test driving the set's passes by hand). Nothing here locks.
#pragma once

#include "libvelmora/net_io/udpt/udpt_statics.hpp"

#include <cstdint>
#include <deque>

namespace libvelmora::net_io {

class net_io_packet;
class udpt_packet;

// Connection key: address << 32 | port, both as stored (network byte order).
inline std::uint64_t get_ip_port_idx(std::uint32_t ip, std::uint16_t port) {
    return (static_cast<std::uint64_t>(ip) << 32) | port;
}

// The engine run time in ms, kept in 32 bits as the transport stores times.
inline std::int32_t udpt_now() { return static_cast<std::int32_t>(utility::run_time()); }
// now - since, wrapping in 32 bits as the stored times do.
inline std::int32_t udpt_elapsed(std::int32_t now, std::int32_t since) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(since));
}

// Connection (and handshake session) states.
enum udpt_state_t : int {
    udpt_listen = 1,       // passive, its SYN not yet answered
    udpt_syn_sent = 2,     // active, sending SYNs
    udpt_ack_sent = 3,     // passive, SYN answered, waiting for the final ACK
    udpt_established = 4,  // handshake done
    udpt_failed = 5,       // handshake given up
};

// Build modes.
inline constexpr std::uint32_t udpt_mode_opened = 4096;    // this side connected
inline constexpr std::uint32_t udpt_mode_accepted = 4097;  // accepted from a peer

// Request and completion kinds of the socket interface.
enum udpt_irp_kind : int { udpt_irp_accept = 0, udpt_irp_connect = 1, udpt_irp_send = 2, udpt_irp_receive = 3 };

class udpt {
public:
    // ip and port in network byte order; state 1 (passive) or 2 (active).
    udpt(std::uint32_t ip, std::uint16_t port, int state);
    // Frees the packet of every receive still posted (no completion for them).
    virtual ~udpt();
    udpt(udpt const&) = delete;
    udpt& operator=(udpt const&) = delete;

    // One run of the connection (once per pass of the set).
    virtual int do_run() = 0;
    // Takes a received packet: -1 for null, else 0.
    virtual int on_rcv(udpt_packet* pkt) = 0;
    // Sends a packet to the peer; the caller keeps it. The observer's result.
    virtual int send(udpt_packet* pkt) = 0;
    // A posted request of the upper layer (kind 2 send, 3 receive); takes the packet.
    virtual int post_irp(net_io_packet* pkt, int kind) = 0;
    // Withdraws a requested sub-piece (piece index, offset, length).
    virtual int cancel_irp(int index, int offset, int length) = 0;

    // Appends a posted receive; 0.
    int queue_rcv_irp(net_io_packet* pkt);
    void get_peer_ip_port(std::uint32_t& ip, std::uint16_t& port) const {
        ip = peer_ip;
        port = peer_port;
    }
    std::uint64_t get_key() const { return get_ip_port_idx(peer_ip, peer_port); }
    std::uint32_t get_udpt_mode() const { return udpt_mode; }
    std::uint32_t get_build_mode() const { return udpt_mode; }
    std::int32_t get_start_time() const { return start_time; }
    bool is_send_req() const { return send_req; }
    bool is_recv_data() const { return recv_data; }
    void set_sock(std::uint32_t handle) { socket_id = handle; }
    std::uint32_t get_sock() const { return socket_id; }
    // Drawn at creation, never reused in the process: a socket handle names its
    // connection by key and serial, so a later connection of the same address is not
    // mistaken for a deleted one.
    std::uint64_t get_serial() const { return serial; }
    int get_udpt_state() const { return udpt_state; }
    int get_encrypt_mode() const { return encrypt_mode; }
    bool is_handshake_rcvd() const { return handshake_rcvd; }
    // Age above setting 47 `udpt_time_out` (60000 ms by default; read once per process).
    bool if_time_out() const;
    // Age of 2000 ms or more.
    bool is_new_syn() const;

    udpt_statics& get_statics() { return statics; }

protected:
    friend struct udpt_peer;

    udpt_statics statics;
    std::int32_t start_time;
    std::uint64_t serial;
    std::uint32_t peer_ip;
    std::uint16_t peer_port;
    int rtt = 0;
    int udpt_state;
    std::uint32_t udpt_mode = udpt_mode_opened;
    bool handshake_rcvd = false;
    int encrypt_mode = 0;
    std::uint32_t socket_id = 0;
    bool send_req = false;
    bool recv_data = false;
    std::deque<net_io_packet*> rcv_irp_queue;  // oldest first; owned
};

}  // namespace libvelmora::net_io
