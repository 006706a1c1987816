// The node among real DHT nodes: three aria2c processes, each on its own loopback
// address and /24 (127.0.N.1, port 6881), enter the DHT through our node on
// 127.0.1.1:6881, inside a private network namespace. They must ping it, ask it for
// peers (and the nodes closest to the hash) and announce to it with its tokens, and go
// on asking after its answers; given their
// endpoints, our node must hold all three as confirmed with measured round-trip times
// and have heard about the nodes their answers name.
#include "libvelmora/bt_dht/node.hpp"

#include "dht_test_host.hpp"
#include "dht_test_support.hpp"

#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using testing::dht_test_host;
using testing::udp_ep;
using udp = boost::asio::ip::udp;

char const* const aria2c = "/usr/bin/aria2c";

struct seen_from {
    std::set<std::string> queries;
    int query_count = 0;
    int replies = 0;
};

TEST(DhtAria2, RealNodesUseOurNodeAndOurNodeConfirmsThem) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    if (!std::filesystem::exists(aria2c)) GTEST_SKIP() << "aria2c is not installed";

    dht_test_host host(udp_ep("127.0.1.1", 6881));
    std::map<std::string, seen_from> seen;
    // (id, endpoint) named in the nodes' answers.
    std::vector<std::pair<node_id, udp::endpoint>> named;
    host.on_message = [&](msg const& m) {
        seen_from& s = seen[m.addr.address().to_string()];
        std::string const y = m.message.dict_find_string_value("y");
        if (y == "q") {
            s.queries.insert(m.message.dict_find_string_value("q"));
            ++s.query_count;
        } else if (y == "r") {
            ++s.replies;
            utility::bdecode_node const r = m.message.dict_find_dict("r");
            std::string const nodes = r ? r.dict_find_string_value("nodes") : std::string();
            for (std::size_t i = 0; i + 26 <= nodes.size(); i += 26) {
                char const* p = nodes.data() + i + 20;
                named.emplace_back(node_id(nodes.data() + i), read_v4_endpoint(p));
            }
        }
    };

    support::TempDir dir;
    std::vector<std::string> const addresses{"127.0.2.1", "127.0.3.1", "127.0.4.1"};
    std::vector<std::unique_ptr<support::ChildProcess>> nodes;
    // A magnet of a hash nobody has keeps each aria2c running and asking for peers.
    std::string const magnet = "magnet:?xt=urn:btih:" + std::string(40, 'c');
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::string const home = dir.file("aria2-" + std::to_string(i));
        std::filesystem::create_directories(home);
        nodes.push_back(std::make_unique<support::ChildProcess>(
            std::vector<std::string>{aria2c, "--dir=" + home, "--enable-dht=true", "--enable-dht6=false",
                                     "--disable-ipv6=true", "--interface=" + addresses[i], "--dht-listen-port=6881",
                                     "--dht-file-path=" + home + "/dht.dat", "--dht-entry-point=127.0.1.1:6881",
                                     "--listen-port=" + std::to_string(6900 + i), "--bt-enable-lpd=false",
                                     "--enable-peer-exchange=false", "--bt-save-metadata=false",
                                     "--follow-torrent=mem", "--summary-interval=0", magnet},
            home + "/aria2.log"));
    }

    auto const all_asked = [&] {
        for (std::string const& a : addresses) {
            auto const it = seen.find(a);
            if (it == seen.end()) return false;
            seen_from const& s = it->second;
            // aria2c finds nodes with get_peers (its answers' "nodes"); find_node it sends
            // only while refreshing buckets, which is minutes away.
            if (!s.queries.count("ping") || !s.queries.count("get_peers") || !s.queries.count("announce_peer"))
                return false;
        }
        return true;
    };
    auto const describe = [&] {
        std::string out;
        for (auto const& [a, s] : seen) {
            out += a + ":";
            for (std::string const& q : s.queries) out += " " + q;
            out += " (" + std::to_string(s.query_count) + " queries, " + std::to_string(s.replies) + " replies)\n";
        }
        return out;
    };
    ASSERT_TRUE(host.run_until(all_asked, std::chrono::seconds(120))) << describe();
    // They went on asking after our first answers: several queries each, and they
    // announced with the tokens our node gave them.
    for (std::string const& a : addresses) EXPECT_GE(seen[a].query_count, 3) << a;
    EXPECT_EQ(host.dht->storage().counters().peer_count, 3);

    for (std::string const& a : addresses) host.dht->add_node(udp_ep(a.c_str(), 6881));
    auto const confirmed_with_rtt = [&] {
        std::set<std::string> found;
        host.dht->table().for_each_node(
            [](void* out, node_entry const& n) {
                if (n.confirmed() && n.rtt != 0xffff) static_cast<std::set<std::string>*>(out)->insert(n.addr().to_string());
            },
            nullptr, &found);
        for (std::string const& a : addresses)
            if (!found.count(a)) return false;
        return true;
    };
    ASSERT_TRUE(host.run_until(confirmed_with_rtt, std::chrono::seconds(60)));
    for (std::string const& a : addresses) EXPECT_GE(seen[a].replies, 1) << a;

    // Every node an answer named (other than our node) is in the table.
    std::set<udp::endpoint> in_table;
    host.dht->table().for_each_node(
        [](void* out, node_entry const& n) { static_cast<std::set<udp::endpoint>*>(out)->insert(n.ep()); },
        [](void* out, node_entry const& n) { static_cast<std::set<udp::endpoint>*>(out)->insert(n.ep()); }, &in_table);
    int others = 0;
    for (auto const& [id, ep] : named) {
        if (id == host.dht->nid() || ep == host.local_endpoint()) continue;
        ++others;
        EXPECT_TRUE(in_table.count(ep)) << ep;
    }
    EXPECT_GT(others, 0);
}

}  // namespace
}  // namespace libvelmora::bt
