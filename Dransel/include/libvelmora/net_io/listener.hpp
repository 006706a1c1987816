// The base of the TCP listeners: `listener` turns an accepted connection and its first
// bytes (a complete BitTorrent handshake) into a connectio_handle_msg of type 2 and
// hands it over through the function given at construction (the connection manager's
// on_avail; tests pass a recording one).
//
// Threads: on_accept_finished and build_msg run on the reactor thread; the hand-over
// is called there.
#pragma once

#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/net_io_tcp_transmit.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>

namespace libvelmora::net_io {

// Receives each new record and owns it from then on.
using accept_hand_over = std::function<void(connectio_handle_msg*)>;

inline constexpr std::size_t listener_buffer_size = 20480;
inline constexpr std::uint32_t bt_handshake_len = 68;

class listener {
public:
    explicit listener(accept_hand_over on_avail);
    virtual ~listener();
    listener(listener const&) = delete;
    listener& operator=(listener const&) = delete;

    // Binds and listens from `port` on; `port` holds the port bound.
    virtual int start_listen(std::uint16_t& port) = 0;

    // The connection becomes established with its first bytes, the record is built
    // (peer address and TCP port of the connection, UDP port 0xFFFF) and handed over;
    // 0. The record's bytes must hold a complete handshake (the listener checks).
    int on_accept_finished(boost::shared_ptr<accept_data> const& record);
    // A new record of type 2 from a 68-byte BitTorrent handshake: peer id bytes 48-67,
    // info-hash bytes 28-47, link kind TCP, peer type BitTorrent. The caller owns it.
    connectio_handle_msg* build_msg(char const* bytes,
                                    boost::shared_ptr<net_io_connection_handler> const& conn);

protected:
    char* buffer;  // listener_buffer_size bytes: the first bytes of the last accepted connection
    accept_hand_over on_avail;
};

}  // namespace libvelmora::net_io
