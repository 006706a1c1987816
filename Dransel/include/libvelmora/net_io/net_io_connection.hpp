// The records and the interface every peer connection is seen through, whatever it
// runs over: `net_io_data` (one event of the socket layer), `net_io_packet` (one
// message or I/O request between a connection and its owner) and
// `net_io_connection_handler` (the connection itself; TCP in net_io_tcp_transmit.hpp,
// the reliable UDP transport elsewhere).
//
// Ownership: a `net_io_packet` passes by pointer; whoever receives it owns it and
// deletes it unless it hands it on. Destroying a packet destroys its message and the
// message's payload.
//
// Threads: a connection's owner (a peer on the scheduler thread, or a connector on its
// service thread) calls the handler's operations; the socket layer feeds it from the
// reactor thread. Each implementation says what it locks.
#pragma once

#include "libvelmora/peer/peer_node.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <string>

namespace libvelmora::net_io {

// One event of the socket layer.
class net_io_data {
public:
    // io_type values.
    enum : int { io_accepted = 0, io_connected = 1, io_error = 2, io_received = 3 };

    net_io_data() = default;
    virtual ~net_io_data() = default;

    // Empties `data`; `result`, `io_type`, `data_len` and `sock_type` to 0.
    void reset();

    int io_type = 0;            // 0 accepted, 1 connected, 2 error, 3 received
    int sock_type = 0;          // socket kind of a datagram record; 0 in TCP events
    std::uint32_t data_len = 0; // bytes the event carries
    int result = 0;             // 0 normal, -1 the connection failed or was closed
    std::string data;           // the bytes
};

// One message, or one I/O request, between a connection and its owner.
class net_io_packet {
public:
    // kind values.
    enum : int { kind_none = -1, kind_accept = 0, kind_connect = 1, kind_send = 2, kind_receive = 3 };

    net_io_packet() = default;
    // Takes the node's fields and payload (the node is left without a payload).
    explicit net_io_packet(peer::peer_node&& node);
    net_io_packet(net_io_packet const&) = delete;
    net_io_packet& operator=(net_io_packet const&) = delete;

    sockaddr_in addr;                // remote IPv4 address and port, network byte order; not set here
    std::uint32_t sock_handle = 0;   // udpt socket handle of an accepted udpt connection
    int kind = kind_none;            // -1 a plain message, 0 accept, 1 connect, 2 send, 3 receive
    std::uint64_t length = 0;        // payload length of msg (a decoded handshake: its length)
    int result = 0;                  // 0 success, -1 failure (udpt completions)
    std::uint8_t scramble = 0;       // scramble flag of a connect request (connectors set 1)
    peer::peer_node msg;             // the message, with its owned payload
};

// A connection to a remote peer or media server.
//
// Owners: a connector fills a packet (kind 1, addr, scramble 1), calls
// build_connection, then polls status until 0 (established) or -1 (failed: it calls
// release). A peer, each tick, takes recv_pkt, queues with send_pkt, then calls do_run;
// a negative do_run closes the peer, which calls release.
class net_io_connection_handler {
public:
    virtual ~net_io_connection_handler() = default;
    // One step: moves queued output towards the socket; returns status().
    virtual int do_run() = 0;
    // Queues a message for sending, in order; takes the packet; 0.
    virtual int send_pkt(net_io_packet* pkt) = 0;
    // Moves every decoded message received so far to the end of `out`, oldest first;
    // the caller owns them; 0.
    virtual int recv_pkt(std::list<net_io_packet*>& out) = 0;
    // Shuts the connection: no more notifications, socket closed; 0.
    virtual int release() = 0;
    // 0 established, -1 failed or closed, anything else not yet established (-2 TCP,
    // 1 udpt).
    virtual int status() const = 0;
    // Starts an outgoing connection to pkt->addr; consumes the packet; 0 started,
    // -1 failed.
    virtual int build_connection(net_io_packet* pkt) = 0;
};

}  // namespace libvelmora::net_io
