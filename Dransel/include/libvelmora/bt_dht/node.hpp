// The engine's DHT node (BEP 5 KRPC over UDP, IPv4 only): answers "ping", "find_node",
// "get_peers" and "announce_peer" (any other query with a 20-byte "target" or
// "info_hash" like "find_node"), hands replies and errors to its RPC manager, issues
// and checks 4-byte write tokens, keeps its own id in the BEP 42 form of its external
// address, and refreshes its routing table one node at a time. Every answer carries
// the requester's compact endpoint as "ip" and, inside "r", its UDP port as "p"; every
// error has code 203. With `read_only_mode` no query is answered.
//
// The host owns one node, feeds it every decoded datagram, calls `tick` every 5 s,
// `connection_timeout` on its connection timer, `new_write_key` every 300 s.
// Times are on utility::engine_clock. Threads: only the host's thread; the lookup
// lock guards the set of running lookups.
#pragma once

#include "libvelmora/bt_dht/dht_settings.hpp"
#include "libvelmora/bt_dht/dht_storage.hpp"
#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/bt_dht/routing_table.hpp"
#include "libvelmora/bt_dht/rpc_manager.hpp"
#include "libvelmora/bt_dht/traversal_algorithm.hpp"

#include "libvelmora/utility/engine_clock_timer.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::utility {
class entry;
class bdecode_node;
}  // namespace libvelmora::utility

namespace libvelmora::bt {

// "nodes": 26 bytes per node (id, IPv4 address, port), in list order.
void write_nodes_entry(utility::entry& r, std::vector<node_entry> const& nodes);

class node {
public:
    using duration = utility::engine_clock::duration;
    // Peers one get_peers reply named.
    using peers_callback = std::function<void(std::vector<boost::asio::ip::tcp::endpoint> const&)>;

    // Flags of `announce`.
    enum announce_flags {
        // We seed: "seed" = 1 in "announce_peer".
        announce_seed = 1,
        // The storing nodes take our port from the UDP source ("implied_port" = 1).
        announce_implied_port = 2,
    };

    // The id is only a wish: with no external address known yet the node starts with a
    // random id; the host offers its saved id later through update_node_id.
    node(udp_socket_interface* sock, dht_settings const& settings, node_id const& nid);
    ~node();
    node(node const&) = delete;
    node& operator=(node const&) = delete;

    // A new external IPv4 address (first octet most significant); 0 is ignored.
    void update_node_id(std::uint32_t ip);
    // A saved id, adopted when it is valid for the external address.
    void update_node_id(node_id const& id);

    // One decoded KRPC message.
    void incoming(msg const& m);
    // Builds the answer to a query into e.
    void incoming_request(msg const& m, utility::entry& e);

    // The 4-byte write token of an address for an info-hash (20 bytes at info_hash).
    std::string generate_token(boost::asio::ip::udp::endpoint const& ep, char const* info_hash) const;
    bool verify_token(std::string const& token, char const* info_hash, boost::asio::ip::udp::endpoint const& ep) const;
    // Rotates the token secret: the current one becomes the previous one.
    void new_write_key();

    void add_router_node(boost::asio::ip::udp::endpoint const& router);
    // Asks an endpoint learnt from a peer, so that it may enter the routing table.
    void add_node(boost::asio::ip::udp::endpoint const& ep);
    // One refresh query to ep for the bucket; id is the node's expected id (or zeros).
    void send_single_refresh(boost::asio::ip::udp::endpoint const& ep, int bucket, node_id const& id);
    // Joins the DHT: a bootstrap lookup toward our neighbourhood seeded with the
    // endpoints (at most 32 of them kept), and the routers when fewer than 3 remain.
    void bootstrap(std::vector<boost::asio::ip::udp::endpoint> const& nodes);
    // Looks up the peers of info_hash (each reply's peers go to `peers`), then sends
    // "announce_peer" with listen_port to the closest nodes (at most 8) that answered
    // with a write token.
    void announce(node_id const& info_hash, int listen_port, int flags, peers_callback peers);
    // A bootstrap toward our neighbourhood at most every 10 minutes while the table is
    // shallow (depth below 4); otherwise refreshes the table entry contacted longest ago.
    void tick();
    // Times out queries (and ticks the peer storage at most every 2 minutes); the delay
    // until the next call.
    duration connection_timeout();

    void status(std::vector<dht_routing_bucket>& table, std::vector<dht_lookup>& requests);
    // The storage's "values" and "n" for the info-hash; whether it is stored.
    bool lookup_peers(node_id const& info_hash, utility::entry& reply, bool noseed) const;
    // Writes "nodes" close to target, as the "want" list asks.
    void write_nodes_entries(node_id const& target, utility::bdecode_node const& want, utility::entry& r);
    int bucket_size(int bucket) const { return m_table.bucket_size(bucket); }
    void unreachable(boost::asio::ip::udp::endpoint const& ep);

    void add_traversal_algorithm(traversal_algorithm* a);
    void remove_traversal_algorithm(traversal_algorithm* a);

    // The lookups' initial branch factor.
    int branch_factor() const { return m_settings.lookup_branching; }
    node_id const& nid() const { return m_id; }
    boost::asio::ip::address_v4 external_address() const { return m_external_address; }
    dht_settings const& settings() const { return m_settings; }
    routing_table& table() { return m_table; }
    rpc_manager& rpc() { return m_rpc; }
    dht_storage_interface& storage() { return *m_storage; }
    // Lookups registered now.
    std::size_t num_running_lookups() const;

private:
    node_id calculate_node_id(node_id const& id) const;
    // The digest of the token for one secret.
    std::string token_for(std::string const& address, std::uint32_t secret, char const* info_hash) const;
    static std::uint32_t secure_random_u32();

    dht_settings const& m_settings;
    mutable std::mutex m_mutex;
    std::set<traversal_algorithm*> m_running_requests;
    boost::asio::ip::address_v4 m_external_address;
    node_id m_id;
    routing_table m_table;
    rpc_manager m_rpc;
    utility::engine_clock::time_point m_last_tracker_tick;
    utility::engine_clock::time_point m_last_self_refresh = utility::engine_clock::time_point::min();
    // [0] current, [1] previous.
    std::array<std::uint32_t, 2> m_secret{};
    udp_socket_interface* m_sock;
    std::unique_ptr<dht_storage_interface> m_storage;
};

}  // namespace libvelmora::bt
