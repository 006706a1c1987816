// Our DHT host among real aria2c DHT nodes (dht_swarm.hpp) in a private network
// namespace, on a UDP socket of its own at 127.0.1.1:6881: an endpoint handed to
// add_node (as a peer's DHT port message is) enters the routing table once that node
// answers; after our announce every swarm node lists our TCP port to a get_peers; the
// state saved when the host goes names our id and swarm nodes, and a new host without
// routers reaches the swarm from it. aria2c's DHT answers from its own
// address and takes "announce_peer" only with our tokens, so a listing proves the
// whole road: lookup, tokens, announce.
#include "libvelmora/bt_dht/dht_tracker.hpp"

#include "dht_swarm.hpp"
#include "dht_test_support.hpp"

#include "libvelmora/utility_torrent/bdecode.hpp"

#include "support/IoRun.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using testing::udp_ep;
using udp = boost::asio::ip::udp;

// A DHT host on a real socket; the test thread drives its io_context.
class socket_host {
public:
    socket_host(udp::endpoint const& bind, std::string const& state, std::vector<dht_router> routers)
        : socket(io, bind) {
        tracker = std::make_shared<dht_tracker>(
            io,
            [this](char const* data, int len, sockaddr_in const& to, int) {
                boost::system::error_code ec;
                socket.send_to(boost::asio::buffer(data, std::size_t(len)),
                               udp::endpoint(boost::asio::ip::address_v4(ntohl(to.sin_addr.s_addr)), ntohs(to.sin_port)),
                               0, ec);
                return ec ? -1 : 0;
            },
            state, std::move(routers));
        receive();
        tracker->init();
    }
    ~socket_host() {
        tracker->stop();
        tracker.reset();
        boost::system::error_code ec;
        socket.close(ec);
    }

    bool run_until(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return support::runUntil(io, done, limit);
    }

    // Nodes the routing table holds, live or as replacements.
    std::set<udp::endpoint> known() {
        std::set<udp::endpoint> out;
        auto const add = [](void* o, node_entry const& n) { static_cast<std::set<udp::endpoint>*>(o)->insert(n.ep()); };
        tracker->dht().table().for_each_node(add, add, &out);
        return out;
    }

    // Nodes the routing table holds as having answered.
    std::set<udp::endpoint> confirmed() {
        std::set<udp::endpoint> out;
        tracker->dht().table().for_each_node(
            [](void* o, node_entry const& n) {
                if (n.confirmed()) static_cast<std::set<udp::endpoint>*>(o)->insert(n.ep());
            },
            nullptr, &out);
        return out;
    }

    boost::asio::io_context io;
    udp::socket socket;
    std::shared_ptr<dht_tracker> tracker;

private:
    void receive() {
        socket.async_receive_from(boost::asio::buffer(buffer_), from_,
                                  [this](boost::system::error_code const& ec, std::size_t n) {
                                      if (ec) return;
                                      if (tracker) tracker->incoming_packet(from_, buffer_.data(), int(n));
                                      receive();
                                  });
    }

    std::array<char, 1500> buffer_{};
    udp::endpoint from_;
};

// Asks `node` get_peers for the hash from a socket of 127.0.9.1; the "values" of the
// answer as endpoints (empty when there is none or no answer within the safety limit).
std::set<udp::endpoint> values_at(udp::endpoint const& node, std::string const& info_hash) {
    int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(0x7f000901);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    timeval tv{};
    tv.tv_sec = 5;  // safety net only: the node answers at once
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string const q = "d1:ad2:id20:" + std::string(20, '\x5c') + "9:info_hash20:" + info_hash +
                          "e1:q9:get_peers1:t2:gp1:y1:qe";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(node.port());
    to.sin_addr.s_addr = htonl(node.address().to_v4().to_uint());
    ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[1500];
    ssize_t const n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    std::set<udp::endpoint> out;
    if (n <= 0) return out;
    utility::bdecode_node root;
    boost::system::error_code ec;
    utility::bdecode(buf, buf + n, root, ec);
    if (ec || root.type() != utility::bdecode_node::dict_t) return out;
    utility::bdecode_node const r = root.dict_find_dict("r");
    utility::bdecode_node const values = r ? r.dict_find_list("values") : utility::bdecode_node();
    for (int i = 0; values && i < values.list_size(); ++i) {
        if (values.list_at(i).type() != utility::bdecode_node::string_t || values.list_at(i).string_length() != 6)
            continue;
        char const* p = values.list_at(i).string_ptr();
        out.insert(read_v4_endpoint(p));
    }
    return out;
}

TEST(DhtSwarm, AnnouncedToRealNodesAndBackFromTheSavedState) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
    if (!std::filesystem::exists(testing::aria2c_program)) GTEST_SKIP() << "aria2c is not installed";

    testing::dht_swarm swarm(4);
    ASSERT_TRUE(swarm.wait_listening());
    std::vector<udp::endpoint> const nodes = swarm.endpoints();
    support::TempDir dir;
    std::string const state = dir.file(".kxkernel_state");
    std::string const info_hash(20, '\x7e');
    std::string saved_id;
    {
        socket_host host(udp_ep("127.0.1.1", 6881), state, {});
        ASSERT_TRUE(host.run_until([&] { return host.tracker->started(); }));
        // A node's address as a peer's DHT port message gives it.
        host.tracker->add_node(nodes[1]);
        ASSERT_TRUE(host.run_until([&] { return host.confirmed().count(nodes[1]) != 0; })) << swarm.log(1);

        // The node tells the others about us; they ask us and so enter our table.
        ASSERT_TRUE(host.run_until(
            [&] {
                std::set<udp::endpoint> const k = host.known();
                for (udp::endpoint const& n : nodes)
                    if (!k.count(n)) return false;
                return true;
            },
            std::chrono::seconds(120)));

        std::vector<boost::asio::ip::tcp::endpoint> peers;
        host.tracker->announce(utility::sha1_hash(info_hash), 7777, 0,
                               [&](std::vector<boost::asio::ip::tcp::endpoint> const& p) {
                                   peers.insert(peers.end(), p.begin(), p.end());
                               });
        udp::endpoint const us = udp_ep("127.0.1.1", 7777);
        std::size_t listing = 0;
        ASSERT_TRUE(host.run_until(
            [&] {
                listing = 0;
                for (udp::endpoint const& n : nodes) listing += values_at(n, info_hash).count(us);
                return listing == nodes.size();
            },
            std::chrono::seconds(120)))
            << listing << " of " << nodes.size() << " nodes list us";
        EXPECT_TRUE(peers.empty());  // nobody else announced the hash
        saved_id = host.tracker->dht().nid().to_string();
    }

    // The host saved its id and the swarm nodes it knew.
    node_id id;
    std::vector<udp::endpoint> saved;
    ASSERT_TRUE(dht_detail::decode_state(support::readFile(state), id, saved));
    EXPECT_EQ(id.to_string(), saved_id);
    std::set<udp::endpoint> const swarm_set(nodes.begin(), nodes.end());
    std::size_t known = 0;
    for (udp::endpoint const& ep : saved) known += swarm_set.count(ep);
    EXPECT_GE(known, 2u);

    // A new host without routers reaches the swarm through the saved nodes alone.
    socket_host again(udp_ep("127.0.1.1", 6881), state, {});
    ASSERT_TRUE(again.run_until([&] {
        std::size_t n = 0;
        for (udp::endpoint const& ep : again.confirmed()) n += swarm_set.count(ep);
        return n >= 2;
    }));
}

}  // namespace
}  // namespace libvelmora::bt
