// The network I/O tests' view of a TCP link's transmit side and its receive buffer,
// the TCP listener, a UDP socket and the table of UDP sockets: the handshake state, the
// decoded messages waiting, the bytes waiting to be sent, the storage the receive
// buffer holds, the connections the listener refused, whether a UDP socket is watched
// for writability, and a socket made by the test (a simulated wire) registered in the
// table in place of a real one. Each read takes the object's own lock.
#pragma once

#include "libvelmora/net_io/net_io_tcp_transmit.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/poco_tcp_listen.hpp"
#include "libvelmora/net_io/poco_udp_handler.hpp"
#include "libvelmora/net_io/receive_buffer.hpp"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace libvelmora::net_io {

struct net_io_peer {
    // ---- net_io_tcp_transmit ----
    static bool is_handshake_done(net_io_tcp_transmit& t) {
        std::lock_guard<std::recursive_mutex> lock(t.mutex);
        return t.handshake_done != 0;
    }
    // Decoded messages waiting for recv_pkt.
    static std::size_t queued_messages(net_io_tcp_transmit& t) {
        std::lock_guard<std::recursive_mutex> lock(t.mutex);
        return t.recv_queue.size();
    }
    // A copy of the bytes waiting to be sent.
    static std::string send_buffer_copy(net_io_tcp_transmit& t) {
        std::lock_guard<std::recursive_mutex> lock(t.mutex);
        return t.send_buf;
    }

    // ---- receive_buffer ----
    // Bytes of storage.
    static std::size_t capacity(receive_buffer const& b) { return b.capacity_; }

    // ---- poco_tcp_listen ----
    // Connections closed at accept for want of a waiting slot.
    static std::size_t refused_count(poco_tcp_listen& l) {
        std::lock_guard<std::recursive_mutex> lock(l.mutex);
        return l.refused;
    }

    // ---- poco_udp_handler ----
    // Whether the reactor watches the socket for writability (while records wait).
    static bool watching_writable(poco_udp_handler const& h) {
        std::lock_guard<std::recursive_mutex> lock(h.send_mutex);
        return h.writable_watched;
    }

    // ---- net_io_udp_handler_mgmt ----
    // Registers `h` under its own kind: 0, or -1 when that kind has a socket or h is empty.
    static int add_udphandler(net_io_udp_handler_mgmt& m, boost::shared_ptr<net_io_udp_handler> h) {
        return m.add_udphandler(std::move(h));
    }
};

}  // namespace libvelmora::net_io
