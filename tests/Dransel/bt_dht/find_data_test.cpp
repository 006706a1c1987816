// The lookup kinds on the virtual clock: "values" in their accepted forms, the write
// tokens handed to the announce step, the "announce_peer" queries it sends, the end of
// a get_peers lookup, bootstrap's seeds, queries and closing pings, and the node's
// self-refresh. Answers are made in the test and handed to the node as if they came
// from the queried address.
#include "libvelmora/bt_dht/find_data.hpp"

#include "dht_test_host.hpp"
#include "dht_test_support.hpp"

#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using namespace std::chrono_literals;
using testing::incoming_message;
using testing::net_ep;
using testing::udp_ep;
using tcp = boost::asio::ip::tcp;
using udp = boost::asio::ip::udp;
using utility::entry;

// An id at distance n (small) from target.
node_id near(node_id const& target, int n) {
    // The distance is the XOR of two ids, so flipping bits in the last byte alone puts the result
    // exactly n away from target. This holds for n from 0 to 255, since the cast drops higher
    // bits. Tests recover n the same way: id[19] ^ target[19] gives it back.
    node_id id = target;
    id[19] ^= static_cast<unsigned char>(n);
    return id;
}

node_id lookup_hash() { return testing::id_of({0x5a, 0x11, 0x22, 0x33}); }

tcp::endpoint peer(char const* addr, int port) {
    return {boost::asio::ip::make_address_v4(addr), static_cast<unsigned short>(port)};
}

std::string compact(char const* addr, int port) { return endpoint_to_bytes(udp_ep(addr, port)); }

// Plays the remote side of a lookup. Queries the node sends pile up in sock.sent, unanswered()
// picks those still open, and answer() feeds a reply back through dht->incoming, which may make
// the node send more. Queries are identified by their index in sock.sent, so a test must not clear
// or reorder it midway.
class DhtLookups : public ::testing::Test, protected testing::node_on_virtual_clock {
protected:
    // Queries sent and not yet answered here, oldest first.
    std::vector<std::size_t> unanswered(char const* q = "get_peers") const {
        // Indexes are returned rather than references, because answering one query can append to
        // sock.sent while the caller still walks this list.
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < sock.sent.size(); ++i)
            if (sock.sent[i].message["q"].string() == q && !answered.count(i)) out.push_back(i);
        return out;
    }

    // The query sent as number i is answered with "r" = r (its "id" added from ids).
    void answer(std::size_t i, entry r) {
        answered.insert(i);
        // Copied, not referenced: incoming() below can add to sock.sent and move its elements.
        udp::endpoint const to = sock.sent[i].to;
        entry e;
        // The reply echoes the query's transaction id, which is how the node matches it to the
        // request it has pending.
        e["t"] = sock.sent[i].message["t"].string();
        e["y"] = "r";
        // An "id" already in r wins. Otherwise the endpoint must have been entered in ids
        // beforehand, or at() throws.
        if (r.find_key("id") == nullptr) r["id"] = ids.at(to).to_string();
        e["r"] = r;
        dht->incoming(incoming_message(e, to));
    }

    // Every node answers its get_peers queries with reply(endpoint), newest queries
    // of each round first, until none is left unanswered.
    void answer_all(std::function<entry(udp::endpoint const&)> const& reply) {
        // Each round is a snapshot. Queries triggered by an answer are picked up by the next call
        // to unanswered(), and the loop ends once a round provokes no further get_peers. Other
        // kinds, such as announce_peer or ping, are left unanswered.
        for (std::vector<std::size_t> round = unanswered(); !round.empty(); round = unanswered())
            for (auto i = round.rbegin(); i != round.rend(); ++i) answer(*i, reply(sock.sent[*i].to));
    }

    // The id each endpoint answers with; fill it before answering that endpoint's queries.
    std::map<udp::endpoint, node_id> ids;
    // Indexes into sock.sent that answer() has replied to.
    std::set<std::size_t> answered;
};

using pairs = std::vector<std::pair<node_entry, std::string>>;

// The expected results depend on the number of items. A lone string is cut into 6-byte peers and a
// remainder is dropped, so 20 bytes give three peers and "xy" is ignored. With several items,
// strings of another length are skipped, which leaves just the second peer of "12-byte, then
// 6-byte", while an integer ends the reading, so the peer after it is not delivered.
TEST_F(DhtLookups, ValuesAreReadAsSixByteStringsOrAsOneConcatenatedString) {
    auto const list = [](std::vector<entry> items) {
        entry e = entry::list_type();
        for (entry& i : items) e.list().push_back(std::move(i));
        return e;
    };
    std::string const a = compact("1.2.3.4", 6881);
    std::string const b = compact("5.6.7.8", 80);
    struct case_t {
        char const* what;
        entry values;
        std::vector<tcp::endpoint> peers;
    } const cases[] = {
        {"two 6-byte strings", list({a, b}), {peer("1.2.3.4", 6881), peer("5.6.7.8", 80)}},
        {"one 12-byte string", list({a + b}), {peer("1.2.3.4", 6881), peer("5.6.7.8", 80)}},
        {"12-byte, then 6-byte", list({a + b, b}), {peer("5.6.7.8", 80)}},
        {"6-byte, integer, 6-byte", list({a, entry(7LL), b}), {peer("1.2.3.4", 6881)}},
        {"one 20-byte string", list({a + b + a + "xy"}),
         {peer("1.2.3.4", 6881), peer("5.6.7.8", 80), peer("1.2.3.4", 6881)}},
        {"a 5-byte and a 7-byte string", list({a.substr(0, 5), a + "z"}), {}},
    };
    node_id const ih = lookup_hash();
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.what);
        // Stores one element per callback call, so the size check below also proves that the last
        // case makes one call with an empty list rather than none.
        std::vector<std::vector<tcp::endpoint>> got;
        boost::intrusive_ptr<get_peers> const lookup(
            new get_peers(*dht, ih, [&](std::vector<tcp::endpoint> const& p) { got.push_back(p); }, nullptr));
        udp::endpoint const ep = net_ep(1);
        ids[ep] = near(ih, 1);
        lookup->add_entry(ids[ep], ep, observer::flag_starting);
        lookup->start();
        // Holds this case's query alone, though sock.sent keeps those of earlier cases, because
        // they are already in answered.
        std::vector<std::size_t> const q = unanswered();
        ASSERT_EQ(q.size(), 1u);
        // With no "nodes" in the reply the lookup learns of nobody else to ask, so this single
        // answer finishes it.
        entry r;
        r["values"] = c.values;
        answer(q[0], r);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.peers);
        EXPECT_TRUE(lookup->finished());
    }
}

// Nine nodes stand at distances 1 to 9 and the third gives no token, so the ninth has to take the
// eighth place. The answers arrive newest query first, yet the list must come out closest first.
TEST_F(DhtLookups, TheAnnounceStepGetsTheEightClosestThatGaveATokenAndNothingMoreLater) {
    node_id const ih = lookup_hash();
    std::vector<pairs> handed;
    boost::intrusive_ptr<get_peers> const lookup(
        new get_peers(*dht, ih, nullptr, [&](pairs const& p) { handed.push_back(p); }));
    for (int i = 1; i <= 9; ++i) {
        ids[net_ep(i)] = near(ih, i);
        lookup->add_entry(ids[net_ep(i)], net_ep(i), observer::flag_starting);
    }
    lookup->start();
    answer_all([&](udp::endpoint const& ep) {
        entry r;
        // Turns the endpoint back into its distance, so each token names its node and a token
        // paired with the wrong node shows up below.
        int const n = ids[ep][19] ^ ih[19];
        if (n != 3) r["token"] = "tk" + std::to_string(n);
        return r;
    });
    ASSERT_EQ(handed.size(), 1u);
    std::vector<int> order;
    for (auto const& [n, token] : handed[0]) {
        int const i = n.id[19] ^ ih[19];
        order.push_back(i);
        EXPECT_EQ(token, "tk" + std::to_string(i));
        EXPECT_EQ(n.ep(), net_ep(i));
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));

    // Ended: a late short time-out, a late answer naming new nodes and the full
    // time-outs send nothing more and hand nothing over again.
    std::size_t const sent = sock.sent.size();
    // Nothing is pending any more, so the time-out passes that follow have no request left to act
    // on.
    EXPECT_EQ(dht->rpc().num_pending(), 0);
    dht->connection_timeout();
    clock.advance(20s);
    dht->connection_timeout();
    EXPECT_EQ(sock.sent.size(), sent);
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(DhtLookups, AnEndedGetPeersLookupQueriesNoMore) {
    node_id const ih = lookup_hash();
    int handed = 0;
    boost::intrusive_ptr<get_peers> const lookup(new get_peers(*dht, ih, nullptr, [&](pairs const&) { ++handed; }));
    for (int i = 1; i <= 9; ++i) {
        ids[net_ep(i)] = near(ih, i);
        lookup->add_entry(ids[net_ep(i)], net_ep(i), observer::flag_starting);
    }
    lookup->start();
    // The eight closest answer; the ninth (in flight since the fourth answer) is late.
    udp::endpoint const late = net_ep(9);
    // The ninth node's query stays open on purpose, so a round need not become empty; the any flag
    // stops the loop once that query is all that is left.
    for (std::vector<std::size_t> round = unanswered(); !round.empty(); round = unanswered()) {
        bool any = false;
        for (std::size_t i : round) {
            if (sock.sent[i].to == late) continue;
            answer(i, entry(entry::dictionary_data));
            any = true;
        }
        if (!any) break;
    }
    ASSERT_TRUE(lookup->finished());
    // The announce step is called once even though no answer carried a token.
    EXPECT_EQ(handed, 1);
    std::size_t const sent = sock.sent.size();
    // Its short time-out, then its late answer naming two unknown nodes.
    clock.advance(2s);
    dht->connection_timeout();
    std::vector<std::size_t> const q = unanswered();
    // The one open query is the ninth node's, which shows it was in flight when the lookup
    // finished.
    ASSERT_EQ(q.size(), 1u);
    entry r;
    // Each node is its 20-byte id followed by its endpoint bytes, joined without separators. A
    // lookup still running could go on to query these two.
    r["nodes"] = near(ih, 20).to_string() + endpoint_to_bytes(net_ep(20)) + near(ih, 21).to_string() +
                 endpoint_to_bytes(net_ep(21));
    answer(q[0], r);
    clock.advance(20s);
    dht->connection_timeout();
    EXPECT_EQ(sock.sent.size(), sent);
    EXPECT_EQ(handed, 1);
}

// Bit 0 of the flags sets "seed" to 1 and bit 1 adds "implied_port", so flags 3 yields both. The
// three nodes go into the routing table first because announce() is given no nodes and takes its
// starting points from there.
TEST_F(DhtLookups, AnnounceSendsAnnouncePeerWithTheTokensAndFlags) {
    node_id const ih = lookup_hash();
    for (int i = 1; i <= 3; ++i) {
        ids[net_ep(i)] = near(ih, i);
        dht->table().node_seen(ids[net_ep(i)], net_ep(i), 20);
    }
    struct case_t {
        int flags;
        long long seed;
        bool implied;
    } const cases[] = {{0, 0, false}, {1, 1, false}, {2, 0, true}, {3, 1, true}};
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.flags);
        // Messages of earlier cases stay in sock.sent, so the checks below begin at this index.
        std::size_t const first = sock.sent.size();
        std::vector<tcp::endpoint> peers;
        // The callback may run once per answer, hence the appending. It captures peers by
        // reference, and answer_all brings the lookup to its end while peers is still alive.
        dht->announce(ih, 7000 + c.flags, c.flags,
                      [&](std::vector<tcp::endpoint> const& p) { peers.insert(peers.end(), p.begin(), p.end()); });
        answer_all([&](udp::endpoint const& ep) {
            entry r;
            // The token is built from the sender's address, so announcing to one node with another
            // node's token fails the comparison below.
            r["token"] = "tok" + ep.address().to_string();
            r["values"] = entry::list_type{entry(compact("9.9.9.9", 1000 + int(ep.address().to_v4().to_bytes()[2])))};
            return r;
        });
        EXPECT_EQ(peers.size(), 3u);
        std::set<udp::endpoint> announced;
        for (std::size_t i = first; i < sock.sent.size(); ++i) {
            entry const& m = sock.sent[i].message;
            if (m["q"].string() != "announce_peer") continue;
            announced.insert(sock.sent[i].to);
            entry const& a = m["a"];
            EXPECT_EQ(a["info_hash"].string(), ih.to_string());
            EXPECT_EQ(a["port"].integer(), 7000 + c.flags);
            EXPECT_EQ(a["token"].string(), "tok" + sock.sent[i].to.address().to_string());
            EXPECT_EQ(a["seed"].integer(), c.seed);
            // Without bit 1 the key must be absent altogether, not present with the value 0.
            EXPECT_EQ(a.find_key("implied_port") != nullptr, c.implied);
            if (c.implied) EXPECT_EQ(a["implied_port"].integer(), 1);
        }
        EXPECT_EQ(announced, (std::set<udp::endpoint>{net_ep(1), net_ep(2), net_ep(3)}));
    }
}

TEST_F(DhtLookups, NoTokenNoAnnounce) {
    node_id const ih = lookup_hash();
    for (int i = 1; i <= 3; ++i) {
        ids[net_ep(i)] = near(ih, i);
        dht->table().node_seen(ids[net_ep(i)], net_ep(i), 20);
    }
    dht->announce(ih, 7000, 0, nullptr);
    answer_all([](udp::endpoint const&) { return entry(entry::dictionary_data); });
    EXPECT_EQ(dht->num_running_lookups(), 0u);
    // No message of any other kind went out, which rules out an announce_peer.
    for (auto const& s : sock.sent) EXPECT_EQ(s.message["q"].string(), "get_peers");
}

TEST_F(DhtLookups, BootstrapKeepsThirtyTwoSeedsAsksWithOurIdAndPingsTheRestAtItsEnd) {
    std::set<udp::endpoint> seeds;
    std::vector<udp::endpoint> given;
    for (int i = 1; i <= 50; ++i) {
        given.push_back(net_ep(i));
        seeds.insert(net_ep(i));
    }
    dht->bootstrap(given);
    std::vector<dht_routing_bucket> buckets;
    std::vector<dht_lookup> lookups;
    dht->status(buckets, lookups);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_STREQ(lookups[0].type, "bootstrap");
    // Nothing has been answered yet, so queries in flight plus candidates still waiting make up
    // all the seeds that were kept: 32 of the 50 given.
    EXPECT_EQ(lookups[0].in_flight + lookups[0].unqueried, 32);

    // Every query asks for a fresh variant of our id: our id's first 12 bytes.
    std::string const own = dht->nid().to_string();
    std::set<std::string> asked_for;
    std::set<udp::endpoint> kept;
    for (auto const& s : sock.sent) {
        std::string const ih = s.message["a"]["info_hash"].string();
        EXPECT_EQ(ih.substr(0, 12), own.substr(0, 12));
        EXPECT_NE(ih, own);
        // The set drops duplicates, so its size equals the number of messages only if each query
        // asked for a different id.
        asked_for.insert(ih);
        kept.insert(s.to);
    }
    EXPECT_EQ(asked_for.size(), sock.sent.size());

    // The seeds answer (with our own neighbourhood's ids) until the lookup ends; the
    // seeds it never asked are pinged then.
    for (udp::endpoint const& ep : given) ids[ep] = near(dht->nid(), int(ep.address().to_v4().to_bytes()[2]) + 100);
    // The ids entered just above are needed here, since answer() looks them up by endpoint. The
    // closing pings are not get_peers queries and stay open.
    answer_all([](udp::endpoint const&) { return entry(entry::dictionary_data); });
    EXPECT_EQ(dht->num_running_lookups(), 0u);
    std::set<udp::endpoint> contacted;
    for (auto const& s : sock.sent) contacted.insert(s.to);
    // Queried and pinged seeds together come to 32, so the 18 seeds that were not kept are not
    // contacted at all.
    EXPECT_EQ(contacted.size(), 32u);
    for (udp::endpoint const& ep : contacted) EXPECT_TRUE(seeds.count(ep)) << ep;
}

TEST_F(DhtLookups, TickBootstrapsTowardOurIdAtMostEveryTenMinutesWhileTheTableIsShallow) {
    node_id far = dht->nid();
    // Flipping the top bit gives an id that shares no leading bit with ours, so the table's one
    // node is as far off as possible and the table stays shallow.
    far[0] ^= 0x80;
    dht->table().node_seen(far, net_ep(1), 20);
    // Counts get_peers queries whose target shares our first 12 bytes and passes verify_secret_id,
    // which tells bootstrap queries from refresh traffic. As the table is given one node, each
    // bootstrap shows up as one query.
    auto const bootstraps = [&] {
        int n = 0;
        for (auto const& s : sock.sent) {
            entry const* const a = s.message.find_key("a");
            // Messages without "a" or without "info_hash" are skipped instead of being read as
            // lookups.
            entry const* const h = a ? a->find_key("info_hash") : nullptr;
            if (h == nullptr) continue;
            std::string const ih = h->string();
            if (s.message["q"].string() == "get_peers" && ih.substr(0, 12) == dht->nid().to_string().substr(0, 12) &&
                verify_secret_id(node_id(ih)))
                ++n;
        }
        return n;
    };
    dht->tick();
    EXPECT_EQ(bootstraps(), 1);
    // Within ten minutes the ticks refresh single nodes.
    clock.advance(9min);
    std::size_t const sent = sock.sent.size();
    dht->tick();
    EXPECT_EQ(bootstraps(), 1);
    // The tick does send one message, so the unchanged bootstrap count is not due to the node
    // being idle.
    EXPECT_EQ(sock.sent.size(), sent + 1);
    // This makes 11 minutes since the first bootstrap, past the ten-minute limit.
    clock.advance(2min);
    dht->tick();
    EXPECT_EQ(bootstraps(), 2);
}

}  // namespace
}  // namespace libvelmora::bt
