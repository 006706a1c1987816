// The network I/O tests' view of a TCP link's transmit side and its receive buffer:
// the handshake state, the decoded messages waiting, the bytes waiting to be sent and
// the storage the receive buffer holds. Each read takes the link's own lock.
#pragma once

#include "libvelmora/net_io/net_io_tcp_transmit.hpp"
#include "libvelmora/net_io/receive_buffer.hpp"

#include <cstddef>
#include <mutex>
#include <string>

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
};

}  // namespace libvelmora::net_io
