// The DHT's one settings record and the interface it sends KRPC messages through.
//
// The DHT host owns one `dht_settings` and implements `udp_socket_interface`; the node,
// the routing table, the RPC manager and the peer storage hold a constant reference to
// the host's record and never copy it. Every field is a constant except
// `restrict_routing_ips`, which follows engine setting 206 as read once per process,
// and `own_endpoint`, which the host sets before its node sends anything.
//
// Threads: a record is built on any thread and then only read; the one read of the
// engine setting is guarded by a function-local static.
#pragma once

#include <boost/asio/ip/udp.hpp>

namespace libvelmora::utility {
class entry;
}

namespace libvelmora::bt {

struct dht_settings {
    // Fills the fields below; the first record of the process reads engine setting 206.
    dht_settings();

    // Most peers returned in one get_peers answer.
    int reply_peer_limit = 100;
    // Branch factor of lookups.
    int lookup_branching = 5;
    // Failures in a row after which a live node without replacements is dropped.
    int max_node_failures = 20;
    // Most info-hashes the peer storage keeps.
    int stored_torrent_limit = 2000;
    // Most peers the peer storage keeps per info-hash.
    int stored_peer_limit = 5000;
    // One table entry per IPv4 address and one node per /24 network per bucket.
    bool restrict_routing_ips = true;
    // One lookup node per /24 network.
    bool restrict_lookup_ips = true;
    // Buckets 0 to 3 hold 16, 8, 4 and 2 times k live nodes.
    bool larger_first_buckets = true;
    // Lookups pace their requests.
    bool window_limited_lookups = true;
    // Node ids must match their sender's address (BEP 42) before they are trusted.
    bool require_node_id_match = false;
    // The host drops datagrams from senders with an unroutable first octet.
    bool drop_dark_sources = true;
    // No queries are answered and queries carry "ro" = 1.
    bool read_only_mode = false;
    // Reply quota in bytes per second.
    int send_rate_limit = 8000;
    // Where the host receives (port 0: not known; the unspecified address: every
    // address of this machine): the node's own endpoint, never a node to ask.
    boost::asio::ip::udp::endpoint own_endpoint;
};

// Whether a node endpoint (from a reply's "nodes", a query's sender, the state file
// or a peer) may enter a lookup or the routing table: IPv4, worth a packet at all
// (utility::is_dialable), and not this node's own endpoint.
bool is_node_address_usable(dht_settings const& settings, boost::asio::ip::udp::endpoint const& ep);

namespace dht_detail {
// Engine setting 206 `restrict_routing_ips` (default 1) read now: greater than 0.
bool read_restrict_routing_ips();
}  // namespace dht_detail

// How the DHT sends: the host implements it.
class udp_socket_interface {
public:
    // True while one more reply may be sent now (asked before answering a query).
    virtual bool has_quota() = 0;
    // Bencodes the message (the implementation may add keys) and sends it to `ep`;
    // true when it was handed over.
    virtual bool send_packet(utility::entry& message, boost::asio::ip::udp::endpoint const& ep) = 0;

protected:
    ~udp_socket_interface() = default;
};

}  // namespace libvelmora::bt
