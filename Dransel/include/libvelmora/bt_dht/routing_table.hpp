// The DHT routing table: the Kademlia table of BEP 5 with k = 8, buckets indexed by the
// number of leading id bits shared with the own id. Only the last bucket splits (up to
// 159 buckets); buckets 0 to 3 hold 16, 8, 4 and 2 times k live nodes; every bucket
// keeps replacement nodes beside its live nodes. With `restrict_routing_ips` an IPv4
// address appears at most once in the table and a /24 network at most once per bucket.
// Endpoints that are not IPv4 are refused.
//
// Threads: no lock; every call runs on the BitTorrent service thread. References that
// `next_refresh` and `find_node`(endpoint, bucket) return stay valid only until the
// next call that changes the table.
#pragma once

#include "libvelmora/bt_dht/dht_settings.hpp"
#include "libvelmora/bt_dht/node_entry.hpp"
#include "libvelmora/bt_dht/node_id.hpp"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace libvelmora::bt {

// One bucket.
struct routing_table_node {
    std::vector<node_entry> replacement_nodes;
    std::vector<node_entry> live_nodes;
};

// The status record of one bucket.
struct dht_routing_bucket {
    int live_count = 0;
    int replacement_count = 0;
    // Not filled by the table.
    int reserved = 0;
};

class routing_table {
public:
    using table_t = std::vector<routing_table_node>;
    using bucket_t = std::vector<node_entry>;
    using router_iterator = std::set<boost::asio::ip::udp::endpoint>::const_iterator;

    enum add_status { rejected = 0, added = 1, split_needed = 2 };
    // `find_node` option: also return live nodes that are not confirmed.
    static constexpr int include_unconfirmed = 1;

    routing_table(node_id const& id, int bucket_size, dht_settings const& settings);

    void add_router_node(boost::asio::ip::udp::endpoint const& router);
    router_iterator router_begin() const { return m_routers.begin(); }
    router_iterator router_end() const { return m_routers.end(); }

    // A node named by another node.
    void heard_about(node_id const& id, boost::asio::ip::udp::endpoint const& ep);
    // A node that answered after rtt milliseconds; whether it is stored.
    bool node_seen(node_id const& id, boost::asio::ip::udp::endpoint const& ep, int rtt);
    // A query to the node failed.
    void node_failed(node_id const& id, boost::asio::ip::udp::endpoint const& ep);
    // Inserts one entry, splitting as needed; true when stored or a stored one refreshed.
    bool add_node(node_entry const& e);

    // Up to count (0: k) nodes close to target: the target's bucket, then the higher
    // buckets, then the lower ones; only the batch that overflows is sorted.
    void find_node(node_id const& target, std::vector<node_entry>& l, int options, int count);
    // Closest-node searches made so far (each call of find_node by target).
    std::uint64_t num_searches() const { return m_searches; }
    // The live node with the oldest last contact, marked contacted now; null when none.
    node_entry* next_refresh();
    // The deepest well-filled bucket; -1 without buckets.
    int depth();
    bool is_full(int bucket) const;
    int bucket_size() const { return m_k; }
    int bucket_size(int bucket) const;
    int num_active_buckets() const { return int(m_buckets.size()); }
    void update_node_id(node_id const& id);
    void status(std::vector<dht_routing_bucket>& s) const;
    void for_each_node(void (*fun1)(void*, node_entry const&), void (*fun2)(void*, node_entry const&),
                       void* userdata) const;
    void replacement_cache(bucket_t& nodes) const;
    // Live nodes, replacement nodes, confirmed live nodes.
    std::tuple<int, int, int> size() const;
    std::int64_t num_global_nodes() const;

    node_id const& id() const { return m_self_id; }
    // The buckets and the address multiset, for checks of the table's invariants.
    table_t const& buckets() const { return m_buckets; }
    ip_set const& addresses() const { return m_addresses; }

    int bucket_limit(int bucket) const;

private:
    table_t::iterator find_bucket(node_id const& id);
    add_status add_node_impl(node_entry e);
    void split_bucket();
    node_entry* find_node(boost::asio::ip::udp::endpoint const& ep, table_t::iterator* bucket);
    void remove_node(node_entry* n, table_t::iterator bucket);
    // Overwrites a live node of a full bucket under the prefix rule; whether it did.
    bool replace_by_prefix(bucket_t& b, node_entry const& e, int bucket_index, bool last_bucket, int lim);

    dht_settings const& m_config;
    table_t m_buckets;
    node_id m_self_id;
    int m_depth_hint = 0;
    std::uint64_t m_searches = 0;
    std::set<boost::asio::ip::udp::endpoint> m_routers;
    ip_set m_addresses;
    int m_k;
};

// Whether the id may be trusted from that address under the settings.
bool verify_node_address(dht_settings const& settings, node_id const& id, boost::asio::ip::address const& addr);

}  // namespace libvelmora::bt
