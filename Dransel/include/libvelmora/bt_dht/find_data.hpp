// The DHT's lookup kinds, built on the iterative lookup (traversal_algorithm.hpp):
// - `find_data` keeps the write token each answering node gave and, when it ends,
//   hands the k (8) closest nodes that answered with a token, each with its token, to
//   its nodes handler (once);
// - `get_peers` asks "get_peers" for an info-hash and hands the peers ("values") of
//   every reply to its peers handler; the node announces through it;
// - `bootstrap` is a get_peers lookup toward a target near our own id, asking with a
//   fresh variant of our id each time; at its end it pings every candidate it never
//   asked, so the routing table learns of them. The node joins and refreshes with it.
//
// "values" are read both as a list of 6-byte strings and as one string of 6-byte
// entries; entries of other lengths are skipped (IPv4 only).
//
// Threads: the DHT's thread, like every lookup.
#pragma once

#include "libvelmora/bt_dht/node_entry.hpp"
#include "libvelmora/bt_dht/observer.hpp"
#include "libvelmora/bt_dht/traversal_algorithm.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::utility {
class bdecode_node;
}

namespace libvelmora::bt {

// Appends the 6-byte strings of a list as endpoints: a non-string ends the reading,
// strings of any other length are skipped. Anything but a list adds nothing.
void read_endpoint_list(utility::bdecode_node const& n, std::vector<boost::asio::ip::tcp::endpoint>& out);

class find_data : public traversal_algorithm {
public:
    using nodes_callback = std::function<void(std::vector<std::pair<node_entry, std::string>> const&)>;

    find_data(node& n, node_id const& target, nodes_callback nodes);

    char const* name() const override { return "find_data"; }
    // Seeds an empty candidate list from the routing table (unconfirmed nodes too).
    void start() override;
    // Hands the closest answering nodes with their tokens to the nodes handler.
    void done() override;
    observer_ptr new_observer(void* p, boost::asio::ip::udp::endpoint const& ep, node_id const& id) override;

    // The latest write token of a node.
    void got_write_token(node_id const& id, std::string token);
    bool finished() const { return m_finished; }

protected:
    nodes_callback m_nodes_handler;
    std::map<node_id, std::string> m_tokens;
    bool m_finished = false;
};

class get_peers : public find_data {
public:
    using peers_callback = std::function<void(std::vector<boost::asio::ip::tcp::endpoint> const&)>;

    get_peers(node& n, node_id const& info_hash, peers_callback peers, nodes_callback nodes);

    char const* name() const override { return "get_peers"; }
    observer_ptr new_observer(void* p, boost::asio::ip::udp::endpoint const& ep, node_id const& id) override;
    // Sends "get_peers" for the target; nothing once the lookup has ended.
    bool invoke(observer_ptr o) override;

    void got_peers(std::vector<boost::asio::ip::tcp::endpoint> const& peers);

protected:
    peers_callback m_peers_handler;
};

class bootstrap : public get_peers {
public:
    bootstrap(node& n, node_id const& target, nodes_callback nodes);

    char const* name() const override { return "bootstrap"; }
    // Sends "get_peers" for a fresh secret variant of our current id.
    bool invoke(observer_ptr o) override;
    // Pings the candidates never asked, then ends as find_data does.
    void done() override;
    // Keeps the last 32 candidates (the seeds were offered with random ids).
    void trim_seed_nodes();
};

// The reply of a find_data lookup's query: the token, then the common part.
class find_data_observer : public traversal_observer {
public:
    using traversal_observer::traversal_observer;
    void reply(msg const& m) override;
};

// The reply of a get_peers query: the peers, then what find_data reads.
class get_peers_observer : public find_data_observer {
public:
    using find_data_observer::find_data_observer;
    void reply(msg const& m) override;
};

}  // namespace libvelmora::bt
