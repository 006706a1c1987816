// The peer records the scheduler, the trackers and network I/O pass around: a peer's
// identity and address (peer_node), what its source told about it (peer_info), its
// candidate-link state (peer_link_node) and a connection order for a connector
// (link_node_with_ih). Plain values held in host memory, copied member by member; not
// a wire format.
//
// Kept beside utility::peer_id, which they hold; users link dransel_global_info.
//
// A plain value: no locks; a const record may be read from any thread.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::utility {

// Identity and address of a peer.
struct peer_node {
    utility::peer_id peer_id{nullptr, 0};  // all zero when the source gave none
    std::uint32_t public_ip_ = 0;  // host byte order; never 255.255.255.255
    std::uint32_t localip = 0;     // host byte order
    std::uint16_t tcpport = 0;     // host byte order; 0xFFFF when none is known
    std::uint16_t udpport = 0;     // network byte order
    std::uint16_t nat = 0;         // NAT type of the peer
    std::uint32_t location = 0;    // location code

    peer_node() = default;
    peer_node(peer_node const&) = default;
    peer_node& operator=(peer_node const&) = default;
};

// A peer_node plus what the peer's source said about it.
struct peer_info : peer_node {
    bool super_node = false;          // announced as a media server
    bool enable_dht = false;
    bool enable_LTEP = false;
    std::uint16_t transport = 0;      // 1: reliable UDP transport (udpt), 0: TCP
    std::uint32_t value1 = 0;         // three values carried from the peer source; not read
    std::uint32_t value2 = 0;         // by the pool
    std::uint32_t value3 = 0;
    std::uint32_t max_download_rate = 0;  // the peer's announced maximum download rate

    peer_info() = default;
    peer_info(peer_info const&) = default;
    peer_info& operator=(peer_info const&) = default;

    bool peer_is_super_node() const { return super_node; }
    void set_peer_super_node(bool v) { super_node = v; }
    void set_enable_dht(bool v) { enable_dht = v; }
    bool peer_is_enable_dht() const { return enable_dht; }
    void set_enable_LTEP(bool v) { enable_LTEP = v; }
    bool peer_is_enable_LTEP() const { return enable_LTEP; }

    // The candidate set's key of an address:
    // (public_ip_ << 32) | (tcpport << 16) | transport.
    std::uint64_t node_index() const {
        return (std::uint64_t(public_ip_) << 32) | (std::uint64_t(tcpport) << 16) | transport;
    }
};

// A peer_info plus its state as a candidate link.
struct peer_link_node : peer_info {
    // Where the peer came from.
    enum peer_source : int {
        source_zel_tracker = 0,  // the own peer network's trackers
        source_tuner = 1,        // the tuner (media servers)
        source_dht = 2,          // the BitTorrent DHT
        source_pex = 3,          // peer exchange
        source_bt_tracker = 4,   // BitTorrent trackers
    };
    // What kind of peer object a connection to it becomes. The member of the same name
    // hides the type inside the class: name it peer_link_node::peer_type_t (or
    // `enum peer_link_node::peer_type`).
    enum peer_type : int {
        type_zel_peer = 0,       // a peer of the own protocol
        type_media_server = 1,   // a media server
        type_bt_peer = 2,        // a BitTorrent peer
    };
    using peer_type_t = peer_type;
    using peer_source_t = peer_source;

    int link_status = 1;          // 1 idle, 2 a connection was asked for, 4 asking failed
    int connect_count = 4;        // connect counter (see the candidate set)
    std::int64_t last_link_time = 0;  // engine run time (ms) of the last attempt
    peer_source source = source_zel_tracker;
    peer_type_t peer_type = type_zel_peer;
    int priority = 0;             // the source's priority (settings 201-204)

    peer_link_node() = default;
    // Copies the peer_info, then the link fields.
    peer_link_node(peer_link_node const&) = default;
    peer_link_node& operator=(peer_link_node const&) = default;
    explicit peer_link_node(peer_info const& info) : peer_info(info) {}
};

// A connection order for a connector manager: action 1 connects the node, action 0 stops
// every pending attempt of the info-hash.
struct link_node_with_ih {
    peer_link_node node;
    std::string info_hash;  // 20 raw bytes
    int action = 1;

    link_node_with_ih() = default;
    link_node_with_ih(peer_link_node const& n, std::string const& ih) : node(n), info_hash(ih), action(1) {}
};

// Connection key: bits 32-63 the public IPv4 address (host order), bits 16-31 the nat
// field, bits 0-15 the low 16 bits of source. Keys the connection statistics.
inline std::uint64_t get_peer_conn_idx(peer_link_node const& node) {
    return (std::uint64_t(node.public_ip_) << 32) | (std::uint64_t(node.nat) << 16) |
           (std::uint64_t(static_cast<std::uint32_t>(node.source)) & 0xFFFFu);
}

}  // namespace libvelmora::utility
