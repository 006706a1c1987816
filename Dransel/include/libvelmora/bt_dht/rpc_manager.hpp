// The DHT's KRPC transaction layer. `invoke` completes a query ("y", our "id", a random
// 2-byte "t", "ro" when read-only), sends it and remembers its observer under the
// transaction id; `incoming` matches a reply or error by "t" and the sender's address
// (any port), checks it and hands it to the observer, and tells the routing table the
// node answered, with its round-trip time; `tick` times queries out after 1 s (short)
// and 15 s (full). Observers live in blocks of one pool that grows 10 blocks at a time.
//
// Times are on utility::engine_clock. Threads: only the DHT's thread; no locks.
#pragma once

#include "libvelmora/bt_dht/dht_settings.hpp"
#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/bt_dht/observer.hpp"

#include "libvelmora/utility/engine_clock_timer.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/pool/pool.hpp>

#include <cstddef>
#include <unordered_map>

namespace libvelmora::utility {
class entry;
}

namespace libvelmora::bt {

class routing_table;

// The largest size among the observer kinds.
std::size_t get_observer_storage_size();

class rpc_manager {
public:
    using duration = utility::engine_clock::duration;

    // Keeps our_id by reference: every query and reply carries its value at sending.
    rpc_manager(node_id const& our_id, dht_settings const& settings, routing_table& table,
                udp_socket_interface* sock);
    // Aborts every pending query; from then on nothing is sent or taken.
    ~rpc_manager();
    rpc_manager(rpc_manager const&) = delete;
    rpc_manager& operator=(rpc_manager const&) = delete;

    // A reply or error; whether the routing table took the replying node. The node's id
    // goes to *id only for a good reply.
    bool incoming(msg const& m, node_id* id);
    // Times out pending queries; the delay until the next call (200 ms to 1 s).
    duration tick();
    // Completes, sends and records the query; false when nothing was sent.
    bool invoke(utility::entry& e, boost::asio::ip::udp::endpoint const& target, observer_ptr o);
    // e["id"] = our id as 20 bytes.
    void add_our_id(utility::entry& e) const;

    // An uninitialised block of m_observer_storage_size bytes, or null.
    void* allocate_observer();
    void free_observer(void* p);

    // The endpoint is unreachable: fails one of its pending queries.
    void unreachable(boost::asio::ip::udp::endpoint const& ep);

    // Queries in flight.
    int num_pending() const { return int(m_pending.size()); }

    static std::size_t const m_observer_storage_size;

private:
    boost::pool<> m_pool;
    std::unordered_multimap<int, observer_ptr> m_pending;
    udp_socket_interface* m_sock;
    dht_settings const& m_settings;
    routing_table& m_table;
    node_id const& m_our_id;
    bool m_destructing = false;
};

}  // namespace libvelmora::bt
