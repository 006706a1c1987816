// The DHT's iterative lookup (the Kademlia lookup of BEP 5): candidates sorted by XOR
// distance to a target, at most 100 of them and (with `restrict_lookup_ips`) one per
// IPv4 /24; the closest unqueried ones are asked, at most the branch factor at once;
// each reply's nodes join the candidates; the lookup ends when the k closest
// candidates have answered, or when nothing is left in flight. The plain kind sends
// nothing itself: the node uses it, unstarted, as owner of its refresh and announce
// observers. Lookup kinds override `name`, `start`, `done`, `new_observer`, `invoke`.
//
// Lookups are counted by a 16-bit intrusive count (the starter and every observer
// hold one) and register with the node while they live. Threads: the DHT's thread;
// registration takes the node's lookup lock.
#pragma once

#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/bt_dht/observer.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <set>
#include <vector>

namespace libvelmora::bt {

class node;

// The status of one running lookup.
struct dht_lookup {
    char const* type = nullptr;
    int in_flight = 0;
    int timeouts = 0;
    int responses = 0;
    int branch_factor = 0;
    int unqueried = 0;
    int seconds_since_last_send = 0;
    int short_timeouts = 0;
};

class traversal_algorithm {
public:
    enum { failure_abandon = 1, failure_short_timeout = 2 };
    // Most candidates kept.
    static constexpr int max_results = 100;

    traversal_algorithm(node& n, node_id const& target);
    virtual ~traversal_algorithm();
    traversal_algorithm(traversal_algorithm const&) = delete;
    traversal_algorithm& operator=(traversal_algorithm const&) = delete;

    virtual char const* name() const { return "traversal_algorithm"; }
    // Adds the routers when fewer than 3 candidates are known, registers, sends.
    virtual void start();
    // Ends the lookup: the queries in flight report nothing more, the results go.
    virtual void done();
    // Builds this kind's observer in the block p.
    virtual observer_ptr new_observer(void* p, boost::asio::ip::udp::endpoint const& ep, node_id const& id);
    // Sends this kind's query for o; whether it was sent.
    virtual bool invoke(observer_ptr o);

    // Offers one candidate; an all-zero id stands for an unknown one.
    void add_entry(node_id const& id, boost::asio::ip::udp::endpoint const& addr, std::uint8_t flags);
    // A node named by a reply: heard about by the routing table, then a candidate.
    void traverse(node_id const& id, boost::asio::ip::udp::endpoint const& addr);
    void add_router_entries();
    // Sends what the branch factor allows; true when the lookup is complete.
    bool add_requests();

    void finished(observer_ptr o);
    void failed(observer_ptr o, int flags = 0);
    void resort_results();

    void status(dht_lookup& l) const;

    int branch_factor() const { return m_branch_factor; }
    int invoke_count() const { return m_invoke_count; }
    node_id const& target() const { return m_target; }
    node& get_node() const { return m_node; }
    std::vector<observer_ptr> const& results() const { return m_results; }

    void* allocate_observer();
    void free_observer(void* p);

protected:
    // Takes the node's branch factor and registers with the node.
    void init();
    // The identity printed as "alg=".
    void const* identity() const { return this; }

    node& m_node;
    std::vector<observer_ptr> m_results;
    node_id const m_target;
    std::uint16_t m_ref_count = 0;
    std::uint16_t m_invoke_count = 0;
    std::uint16_t m_branch_factor = 3;
    std::uint16_t m_response_count = 0;
    std::uint16_t m_timeout_count = 0;
    std::set<std::uint32_t> m_ip_prefixes;

private:
    friend void intrusive_ptr_add_ref(traversal_algorithm* p);
    friend void intrusive_ptr_release(traversal_algorithm* p);
};

}  // namespace libvelmora::bt
