// Dialling a real BitTorrent peer on loopback for the live peer tests and the leech
// benchmark: network I/O's reactor for the scope of a run, a connection over the
// engine's BitTorrent TCP transmit, and the link record of the dialled peer.
// Header-only; bench includes it by relative path.
//
// Threads: the caller's; the connection's socket work runs on the reactor thread.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/tcp_factory.hpp"

#include <arpa/inet.h>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace libvelmora::peer::testing {

// Network I/O's socket reactor, started for the life of this object.
struct reactor_run {
    reactor_run() { net_io::poco_socket_reactor::startup(); }
    ~reactor_run() { net_io::poco_socket_reactor::release(); }
    reactor_run(reactor_run const&) = delete;
    reactor_run& operator=(reactor_run const&) = delete;
};

// A connection to address:port, connected before `deadline`; empty (with `why`) when the
// connect is refused, fails or takes too long.
inline boost::shared_ptr<net_io::net_io_connection_handler> dial_bt(std::string const& address, int port,
                                                                    std::chrono::steady_clock::time_point deadline,
                                                                    std::string& why) {
    auto conn = net_io::interface_create_bt_tcp_transmit();
    auto* connect = new net_io::net_io_packet;
    connect->kind = net_io::net_io_packet::kind_connect;
    connect->addr = sockaddr_in{};
    connect->addr.sin_family = AF_INET;
    connect->addr.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &connect->addr.sin_addr);
    connect->scramble = 1;
    if (conn->build_connection(connect) != 0) {
        why = "connect refused";
        return {};
    }
    while (conn->status() != 0) {
        if (conn->status() == -1 || std::chrono::steady_clock::now() > deadline) {
            why = "not connected";
            conn->release();
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return conn;
}

// The link record of a BitTorrent peer at address:port.
inline utility::peer_link_node bt_node(std::string const& address, int port) {
    utility::peer_link_node node;
    node.peer_type = utility::peer_link_node::type_bt_peer;
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    node.public_ip_ = ntohl(a.s_addr);
    node.tcpport = static_cast<std::uint16_t>(port);
    return node;
}

}  // namespace libvelmora::peer::testing
