/*
 * Drives routing_table and node_entry through their public calls and compares the state they
 * expose with hand-worked expectations. Nodes enter through heard_about (a mere mention) or
 * node_seen (an answer with a round-trip time), and node_failed reports a missed answer, so most
 * expectations turn on whether a stored node has answered yet. A shared fixture supplies the
 * settings, a virtual clock and a fixed-seed generator. One invariant check walks the buckets and
 * rebuilds the address set independently; the randomized test runs it after its steps, and many
 * others run it once at the end.
 */
#include "libvelmora/bt_dht/routing_table.hpp"

#include "dht_test_support.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/time_units.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using testing::id_of;
using testing::dht_module;
using testing::net_ep;
using testing::udp_ep;
using udp = boost::asio::ip::udp;

// An id sharing exactly `shared` leading bits with `self`, the bits after that random.
node_id id_sharing(node_id const& self, int shared, std::mt19937& rng) {
    node_id id;
    for (int i = 0; i < 20; ++i) id[i] = static_cast<unsigned char>(rng());
    // The mask keeps the first `shared` bits from self and leaves the rest to the random bytes, so
    // both halves can be merged with a plain OR.
    node_id const mask = generate_prefix_mask(shared);
    id = id & ~mask;
    id |= self & mask;
    // With shared at 160 the id equals self and there is no next bit; indexing byte 20 would run
    // past the end of the id.
    if (shared < 160) {
        // The next bit differs from the own id's.
        auto const bit = static_cast<unsigned char>(0x80 >> (shared % 8));
        // Forcing this bit to the opposite of self's makes the shared length exact, since a random
        // bit would match half the time and lengthen the prefix. For shared = 10 the bit is 0x80
        // >> 2 = 0x20 in byte 1.
        id[shared / 8] = static_cast<unsigned char>((id[shared / 8] & ~bit) | (~self[shared / 8] & bit));
    }
    return id;
}

std::string hex(node_id const& id) { return utility::id2string(id.to_string()); }

// Common ground for the table tests. The leading :: is needed because a plain `testing` inside
// this namespace finds the project's own helper namespace rather than GoogleTest's.
class DhtRoutingTable : public ::testing::Test {
protected:
    // Restriction is on by default, so tests that store several nodes in one bucket must give each
    // its own /24, or the later ones are refused.
    DhtRoutingTable() { settings.restrict_routing_ips = true; }

    // Every invariant of the table; the failure names the first broken one.
    static void check_invariants(routing_table const& t, std::set<udp::endpoint> const& routers, bool restrict_ips) {
        // A failed ASSERT in a helper returns from the helper only; the calling test is marked
        // failed but carries on with its next statement.
        std::string const broken = first_broken_invariant(t, routers, restrict_ips);
        ASSERT_TRUE(broken.empty()) << broken;
    }

    // The text of the first invariant the table breaks, or empty. Plain tests rather
    // than assertions per entry: it runs after every step of long randomized runs.
    static std::string first_broken_invariant(routing_table const& t, std::set<udp::endpoint> const& routers,
                                              bool restrict_ips) {
        auto const& buckets = t.buckets();
        if (buckets.size() > 159) return "more than 159 buckets";
        ip_set addresses;
        std::vector<node_id> ids;
        std::vector<std::uint32_t> all_addresses;
        for (std::size_t bi = 0; bi < buckets.size(); ++bi) {
            // The last bucket is treated differently throughout: it collects every node at its
            // depth or deeper until a split moves the deeper ones on.
            bool const last = bi + 1 == buckets.size();
            // Collected per bucket, across live and replacement nodes together: the same /24 may
            // appear in two different buckets, but not twice within one.
            std::vector<std::uint32_t> nets;
            for (auto const* list : {&buckets[bi].live_nodes, &buckets[bi].replacement_nodes}) {
                for (node_entry const& n : *list) {
                    // Addresses are gathered twice: as an ip_set to compare with the table's own,
                    // and as a plain list that keeps repeats so that they can be counted.
                    addresses.insert(n.addr());
                    all_addresses.push_back(n.udp_ep.addr.to_uint());
                    ids.push_back(n.id);
                    // This has to come before the distance is taken, because an id at distance
                    // zero from the own id has no first differing bit.
                    if (n.id == t.id()) return "own id stored";
                    if (routers.count(n.ep())) return "router stored: " + print_endpoint(n.ep());
                    // Turns the distance exponent into the number of leading bits shared with the
                    // own id: ids that differ in the top bit have exponent 159, so they share 0
                    // bits and belong in bucket 0.
                    int const shared = 159 - distance_exp(t.id(), n.id);
                    // With three buckets, a node sharing 5 bits belongs in bucket 2, the last one;
                    // in bucket 1 it would be an error, because a bucket that is not last holds
                    // exactly its own prefix length.
                    if (last ? shared < int(bi) : shared != int(bi))
                        return "node " + hex(n.id) + " in bucket " + std::to_string(bi);
                    nets.push_back(n.udp_ep.addr.to_uint() >> 8);
                }
            }
            // The last bucket is exempt because it may hold more than its own limit while it still
            // covers deeper levels. Only live nodes count towards the limit.
            if (!last && int(buckets[bi].live_nodes.size()) > t.bucket_limit(int(bi)))
                return "bucket " + std::to_string(bi) + " over its limit";
            if (restrict_ips) {
                // Sorting first brings equal networks side by side, which adjacent_find needs in
                // order to see a repeat.
                std::sort(nets.begin(), nets.end());
                if (std::adjacent_find(nets.begin(), nets.end()) != nets.end())
                    return "a /24 twice in bucket " + std::to_string(bi);
            }
        }
        std::sort(ids.begin(), ids.end());
        if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return "an id twice";
        // The table keeps its address set apart from the buckets, so an insertion or removal that
        // updates only one of them shows up here. The size is compared as well, since an address
        // may be stored more than once when the restriction is off.
        if (!(addresses == t.addresses()) || t.addresses().size() != all_addresses.size())
            return "address multiset differs from the entries";
        // Unlike the /24 rule, the single-address rule spans the whole table, so this runs on the
        // list gathered from all buckets.
        if (restrict_ips) {
            std::sort(all_addresses.begin(), all_addresses.end());
            if (std::adjacent_find(all_addresses.begin(), all_addresses.end()) != all_addresses.end())
                return "an address twice";
        }
        return {};
    }

    // Searches live and replacement nodes alike. The pointer leads into the table's own vectors,
    // so use it before the next call that changes the table; the tests look it up afresh each
    // time.
    node_entry const* find(routing_table const& t, node_id const& id) {
        for (auto const& b : t.buckets())
            for (auto const* l : {&b.live_nodes, &b.replacement_nodes})
                for (node_entry const& n : *l)
                    if (n.id == id) return &n;
        return nullptr;
    }
    // Ignores the replacement lists, which lets a test tell a promoted node from one that is
    // merely stored.
    bool is_live(routing_table const& t, node_id const& id) {
        for (auto const& b : t.buckets())
            for (node_entry const& n : b.live_nodes)
                if (n.id == id) return true;
        return false;
    }

    platform::VirtualClock clock;
    // Declared after the clock it installs, so it is destroyed first and the installed clock never
    // outlives its object.
    platform::ScopedClock installed{clock};
    dht_settings settings;
    // The fixed seed gives the same ids and operations on each run, so a failing step number can
    // be reproduced.
    std::mt19937 rng{12345};
};

// Of 100 draws, about 40 mention a node, 35 report an answer and 24 a failure. The own id changes
// only on draw 99 and then one time in 20, roughly 25 times in 50000 steps, since each change
// rebuilds the table.
TEST_F(DhtRoutingTable, RandomizedOperationsKeepTheInvariants) {
    for (bool restrict_ips : {true, false}) {
        SCOPED_TRACE(restrict_ips ? "206 on" : "206 off");
        settings.restrict_routing_ips = restrict_ips;
        node_id self;
        for (auto& b : self) b = static_cast<unsigned char>(rng());
        routing_table t(self, 8, settings);
        std::set<udp::endpoint> routers{udp_ep("30.0.0.1", 6881), udp_ep("30.0.1.1", 6881)};
        for (auto const& r : routers) t.add_router_node(r);

        // Few /24 networks and ports, so addresses, networks and ids collide often.
        auto random_ep = [&] {
            // Router endpoints are offered on purpose, since the table must refuse them whatever
            // id they come with.
            if (rng() % 50 == 0) return *std::next(routers.begin(), long(rng() % 2));
            // Six networks, twelve hosts and three ports give only 216 endpoints. The routers'
            // addresses lie in the same range, so they also turn up with other ports.
            std::uint32_t const net = 0x1e000000u | ((rng() % 6) << 8);  // 30.0.0-5.x
            return udp_ep(net | (1 + rng() % 12), 6881 + int(rng() % 3));
        };
        std::vector<std::pair<node_id, udp::endpoint>> known;
        auto random_id = [&] {
            // A reused id is paired with a freshly drawn endpoint, which produces the case of a
            // stored id turning up somewhere else.
            if (!known.empty() && rng() % 3 == 0) return known[rng() % known.size()].first;
            if (rng() % 200 == 0) return t.id();
            // Mostly far buckets, some deep ones.
            int const shared = rng() % 4 == 0 ? int(rng() % 40) : int(rng() % 6);
            return id_sharing(t.id(), shared, rng);
        };

        for (int step = 0; step < 50000; ++step) {
            int const op = int(rng() % 100);
            if (op < 40) {
                auto const id = random_id();
                auto const ep = random_ep();
                t.heard_about(id, ep);
                // Recorded whether or not the table accepted the node, so later failures also hit
                // ids that were refused or already evicted.
                known.emplace_back(id, ep);
            } else if (op < 75) {
                auto const id = random_id();
                auto const ep = random_ep();
                t.node_seen(id, ep, int(rng() % 600));
                known.emplace_back(id, ep);
            } else if (op < 99) {
                if (known.empty()) continue;
                auto const& [id, ep] = known[rng() % known.size()];
                // One failure in four names a random endpoint instead of the recorded one,
                // covering reports that do not match the stored entry.
                t.node_failed(id, rng() % 4 == 0 ? random_ep() : ep);
            } else if (op == 99 && rng() % 20 == 0) {
                // Sometimes the new own id is a stored node's.
                t.update_node_id(!known.empty() && rng() % 2 ? known[rng() % known.size()].first
                                                             : id_sharing(t.id(), int(rng() % 3), rng));
            }
            // Keeps the pool recent, so that failures and reused ids mostly concern nodes that may
            // still be in the table. It runs after the branches, when no reference into the vector
            // is in use.
            if (known.size() > 400) known.erase(known.begin(), known.begin() + 200);
            std::string const broken = first_broken_invariant(t, routers, restrict_ips);
            ASSERT_TRUE(broken.empty()) << broken << " after step " << step << " (op " << op << ")";
        }
        auto const [live, replacements, confirmed] = t.size();
        EXPECT_GT(live, 0);
        EXPECT_LE(confirmed, live);
        (void)replacements;
    }
}

TEST_F(DhtRoutingTable, EmptyTable) {
    routing_table t(id_of({0x55}), 8, settings);
    EXPECT_EQ(t.num_active_buckets(), 0);
    EXPECT_EQ(t.depth(), -1);
    EXPECT_EQ(t.next_refresh(), nullptr);
    EXPECT_EQ(t.bucket_size(0), 0);
    EXPECT_FALSE(t.is_full(0));
    // Starts with one entry so that the check below shows find_node clears the caller's vector.
    // The call also creates the first bucket, as the count of 1 confirms.
    std::vector<node_entry> l{node_entry()};
    t.find_node(id_of({0x12}), l, 0, 0);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(t.num_active_buckets(), 1);
    // The hint left at -1 by the empty table starts over now that a bucket exists.
    EXPECT_EQ(t.depth(), 0);
    EXPECT_EQ(t.next_refresh(), nullptr);
    EXPECT_EQ(t.num_global_nodes(), 1);
}

TEST_F(DhtRoutingTable, OwnIdRoutersAndNonIpv4AreRefused) {
    routing_table t(id_of({0x55}), 8, settings);
    t.add_router_node(udp_ep("67.215.246.10", 6881));
    // Adding the same router again must leave a single entry.
    t.add_router_node(udp_ep("67.215.246.10", 6881));
    EXPECT_EQ(std::distance(t.router_begin(), t.router_end()), 1);
    EXPECT_FALSE(t.node_seen(id_of({0x55}), net_ep(1), 10));
    EXPECT_FALSE(t.node_seen(id_of({0x11}), udp_ep("67.215.246.10", 6881), 10));
    EXPECT_FALSE(t.node_seen(id_of({0x12}), udp::endpoint(boost::asio::ip::make_address("2001:db8::1"), 6881), 10));
    // An IPv4 address mapped into IPv6 is refused like any other IPv6 endpoint. heard_about
    // returns nothing, so the refusal is read from the table's size.
    t.heard_about(id_of({0x13}), udp::endpoint(boost::asio::ip::make_address("::ffff:1.2.3.4"), 6881));
    EXPECT_EQ(std::get<0>(t.size()) + std::get<1>(t.size()), 0);
    EXPECT_TRUE(t.node_seen(id_of({0x11}), udp_ep("67.215.246.10", 6882), 10));  // another port: not the router
}

TEST_F(DhtRoutingTable, OnlyBucketTakes64ThenSplitsOrOverwrites) {
    node_id const self;  // all zero: bucket 0 is ids with the top bit set
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered 65th" : "heard-about 65th");
        routing_table t(self, 8, settings);
        std::vector<node_id> ids;
        for (int i = 0; i < 64; ++i) {
            // Even i gives ids that share no bit with self, 32 in all; odd i gives 1 to 7 shared
            // bits. A split therefore has nodes to keep in bucket 0 and nodes to move on.
            ids.push_back(id_sharing(self, i % 2 == 0 ? 0 : 1 + i % 7, rng));
            t.heard_about(ids.back(), net_ep(i));
        }
        ASSERT_EQ(t.num_active_buckets(), 1);
        ASSERT_EQ(t.bucket_size(0), 64);
        node_id const newcomer = id_sharing(self, 0, rng);
        // heard_about returns no value, so the comma expression supplies true and both kinds of
        // newcomer go through one check.
        bool const ok = answered ? t.node_seen(newcomer, net_ep(64), 20) : (t.heard_about(newcomer, net_ep(64)), true);
        EXPECT_TRUE(ok);
        if (answered) {
            // The first never-answered node is overwritten; no split.
            EXPECT_EQ(t.num_active_buckets(), 1);
            EXPECT_EQ(t.bucket_size(0), 64);
            EXPECT_EQ(find(t, ids[0]), nullptr);
            EXPECT_TRUE(is_live(t, newcomer));
        } else {
            EXPECT_GE(t.num_active_buckets(), 2);
            EXPECT_EQ(t.bucket_size(0), 33);  // the 32 top-bit ids and the newcomer
            for (node_entry const& n : t.buckets()[0].live_nodes) EXPECT_EQ(n.id[0] & 0x80, 0x80);
            for (auto const& id : ids) EXPECT_NE(find(t, id), nullptr);
        }
        check_invariants(t, {}, true);
    }
}

TEST_F(DhtRoutingTable, SharedNetworkAndAddressRulesFollowSetting206) {
    for (bool restrict_ips : {true, false}) {
        SCOPED_TRACE(restrict_ips ? "206 on" : "206 off");
        settings.restrict_routing_ips = restrict_ips;
        logger::testing::line_recorder lines;
        routing_table t(id_of({0x00}), 8, settings);
        // All three ids differ from the own id in the top bit and so share bucket 0, where the /24
        // rule applies between them.
        node_id const a = id_of({0x80, 1}), b = id_of({0x80, 2}), c = id_of({0x80, 3});
        ASSERT_TRUE(t.node_seen(a, udp_ep("40.1.2.3", 6881), 50));
        bool const same_net = t.node_seen(b, udp_ep("40.1.2.4", 6881), 50);
        bool const same_addr = t.node_seen(c, udp_ep("40.1.2.3", 7000), 50);
        EXPECT_EQ(same_net, !restrict_ips);
        EXPECT_EQ(same_addr, !restrict_ips);
        EXPECT_EQ(lines.has_line(dht_module, "ignoring node: " + hex(b) + " 40.1.2.4 existing node: " + hex(a) +
                                                 " 40.1.2.3"),
                  restrict_ips);
        // c clashes with a on both network and address; the expected text is the duplicate-address
        // one, so that rule must be the one that reports it.
        EXPECT_EQ(lines.has_line(dht_module, "ignoring node (duplicate IP):" + hex(c) + " 40.1.2.3|"), restrict_ips);
        check_invariants(t, {}, restrict_ips);
    }
}

TEST_F(DhtRoutingTable, StoredEndpointUnderANewIdAndStoredIdElsewhere) {
    routing_table t(id_of({0x00}), 8, settings);
    node_id const old_id = id_of({0x80, 1}), new_id = id_of({0x90, 1}), other = id_of({0xa0, 1});
    auto const ep = udp_ep("50.0.0.1", 6881);
    ASSERT_TRUE(t.node_seen(old_id, ep, 50));

    t.heard_about(new_id, ep);  // only heard about: refused
    EXPECT_NE(find(t, old_id), nullptr);
    EXPECT_EQ(find(t, new_id), nullptr);

    EXPECT_TRUE(t.node_seen(new_id, ep, 50));  // answers there: replaces
    EXPECT_EQ(find(t, old_id), nullptr);
    EXPECT_NE(find(t, new_id), nullptr);

    // The stored id at another address or port.
    EXPECT_FALSE(t.node_seen(new_id, udp_ep("51.0.0.1", 6881), 50));
    ASSERT_TRUE(t.node_seen(other, udp_ep("52.0.0.1", 6881), 50));
    settings.restrict_routing_ips = false;
    EXPECT_FALSE(t.node_seen(other, udp_ep("52.0.0.1", 6882), 50));
    EXPECT_EQ(find(t, other)->port(), 6881);
    check_invariants(t, {}, false);
}

// A table whose bucket 0 is full (8 answered nodes on distinct prefixes) and no longer
// the last bucket, so newcomers go to its replacement list.
class DhtRoutingTableFullBucket : public DhtRoutingTable {
protected:
    DhtRoutingTableFullBucket() {
        // The member t is built before this body runs, so the smaller limit must still take effect
        // on an existing table. With the larger first bucket, eight nodes would not fill it.
        settings.larger_first_buckets = false;
        for (int s = 0; s < 8; ++s) {
            // s fills the three bits after the top one: 0 gives 0x80, 3 gives 0xb0 and 7 gives
            // 0xf0. All eight ids keep the top bit and stay in bucket 0 when the table splits.
            live.push_back(id_of({0x80 | (s << 4), 0x11}));
            // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
            // function and cannot be used in a constructor.
            EXPECT_TRUE(t.node_seen(live.back(), net_ep(s), 100));
        }
        // A ninth (heard about) needs a split, then goes to the replacements.
        first_replacement = id_of({0x80, 0x22});
        t.heard_about(first_replacement, net_ep(100));
        EXPECT_EQ(t.num_active_buckets(), 2);
        EXPECT_EQ(t.bucket_size(0), 8);
    }
    std::vector<node_entry> const& replacements() { return t.buckets()[0].replacement_nodes; }

    routing_table t{node_id(), 8, settings};
    std::vector<node_id> live;
    node_id first_replacement;
};

TEST_F(DhtRoutingTableFullBucket, FullReplacementListEvictsItsFirstNeverAnsweredEntry) {
    // Answered newcomers with a higher RTT than the live node of their prefix.
    node_id const p1 = id_of({0x80, 0x33}), p2 = id_of({0x90, 0x33});
    // The list fills in order: first_replacement, p1, p2, then five nodes that were only
    // mentioned, eight in all.
    EXPECT_TRUE(t.node_seen(p1, net_ep(101), 200));
    EXPECT_TRUE(t.node_seen(p2, net_ep(102), 200));
    for (int i = 0; i < 5; ++i) t.heard_about(id_of({0xa0, 0x40 + i}), net_ep(103 + i));
    ASSERT_EQ(replacements().size(), 8u);
    EXPECT_EQ(t.bucket_size(0), 8);
    EXPECT_TRUE(t.is_full(0));

    node_id const ninth = id_of({0xb0, 0x55});
    t.heard_about(ninth, net_ep(110));
    ASSERT_EQ(replacements().size(), 8u);
    EXPECT_EQ(find(t, first_replacement), nullptr);  // the first never-answered one
    EXPECT_EQ(replacements()[0].id, p1);
    EXPECT_EQ(replacements().back().id, ninth);

    // All answered (a sighting confirms a stored entry): the first entry goes.
    for (node_entry const n : std::vector<node_entry>(replacements())) t.heard_about(n.id, n.ep());
    // A single unconfirmed entry left here would be evicted in place of p1, and the next step
    // would test the wrong rule.
    for (node_entry const& n : replacements()) ASSERT_TRUE(n.confirmed());
    t.heard_about(id_of({0xc0, 0x66}), net_ep(111));
    EXPECT_EQ(find(t, p1), nullptr);
    EXPECT_EQ(replacements()[0].id, p2);
    check_invariants(t, {}, true);
}

TEST_F(DhtRoutingTableFullBucket, FailingLiveNodeIsReplacedByTheFastestAnsweringReplacement) {
    EXPECT_TRUE(t.node_seen(id_of({0x80, 0x33}), net_ep(101), 300));
    node_id const fast = id_of({0x90, 0x33});
    EXPECT_TRUE(t.node_seen(fast, net_ep(102), 150));
    t.heard_about(id_of({0xa0, 0x33}), net_ep(103));
    ASSERT_EQ(replacements().size(), 4u);

    // One failure is enough here because a replacement is waiting. live[3] starts with 0xb0 and
    // fast with 0x90, so the promoted node need not share the failed one's prefix: 150 ms simply
    // beats 300 ms and the two that never answered.
    t.node_failed(live[3], net_ep(3));
    EXPECT_EQ(find(t, live[3]), nullptr);
    EXPECT_TRUE(is_live(t, fast));
    EXPECT_EQ(t.buckets()[0].live_nodes.back().id, fast);
    EXPECT_EQ(t.bucket_size(0), 8);
    EXPECT_EQ(replacements().size(), 3u);
    // Sorted by RTT from here on.
    EXPECT_TRUE(std::is_sorted(replacements().begin(), replacements().end(),
                               [](node_entry const& a, node_entry const& b) { return a.rtt < b.rtt; }));

    // A failure reported for another endpoint of the id blames nobody.
    t.node_failed(live[4], net_ep(99));
    EXPECT_TRUE(is_live(t, live[4]));
    check_invariants(t, {}, true);
}

TEST_F(DhtRoutingTable, FailingNodeWithoutReplacementsStaysUntilItsTwentiethFailure) {
    logger::testing::line_recorder lines;
    routing_table t(id_of({0x00}), 8, settings);
    node_id const answered = id_of({0x80, 1}), silent = id_of({0x90, 1});
    ASSERT_TRUE(t.node_seen(answered, net_ep(1), 40));
    t.heard_about(silent, net_ep(2));

    t.node_failed(silent, net_ep(2));
    EXPECT_EQ(find(t, silent), nullptr);  // never answered: gone at once

    clock.advance(std::chrono::seconds(5));
    // Failures 1 to 19 only raise the count, as no replacement exists; the twentieth, after the
    // loop, removes the node. The clock stands still meanwhile, so the logged up-time stays at 5
    // seconds.
    for (int i = 1; i < 20; ++i) {
        t.node_failed(answered, net_ep(1));
        ASSERT_NE(find(t, answered), nullptr) << i;
        EXPECT_EQ(find(t, answered)->fail_count(), i);
    }
    EXPECT_TRUE(lines.has_line(dht_module, "NODE FAILED id: " + hex(answered) + " ip: 20.0.1.1:6881 fails: 1 "
                                                                                 "pinged: 1 up-time: 5"));
    t.node_failed(answered, net_ep(1));
    EXPECT_EQ(find(t, answered), nullptr);
    // The address must leave the set together with the node; left behind, it would make the
    // restriction refuse the same node when it answers again below.
    EXPECT_EQ(t.addresses().size(), 0u);

    // A sighting confirms a failed node again.
    ASSERT_TRUE(t.node_seen(answered, net_ep(1), 40));
    t.node_failed(answered, net_ep(1));
    t.heard_about(answered, net_ep(1));
    EXPECT_TRUE(find(t, answered)->confirmed());
}

TEST(DhtNodeEntry, RttSmoothingAndTimeoutCounter) {
    // 0xffff stands for an unmeasured time: a first sample replaces it, and as a sample it changes
    // nothing. The 82 fits two thirds of 100 plus a third of 50, each truncated (66 + 16);
    // dividing the sum of 250 once would give 83.
    struct {
        int rtt, sample, expect;
    } const rtts[] = {{0xffff, 300, 300}, {100, 50, 82}, {100, 0xffff, 100}, {0xffff, 0xffff, 0xffff}};
    for (auto const& c : rtts) {
        node_entry n(node_id(), udp_ep("1.1.1.1", 1), c.rtt, true);
        n.update_rtt(c.sample);
        EXPECT_EQ(n.rtt, c.expect) << c.rtt << " " << c.sample;
    }
    // The failure count stops at 0xfe, because one step more would reach 0xff, the mark of a node
    // that was never pinged, which a time-out leaves alone.
    struct {
        int from, to;
    } const counters[] = {{0, 1}, {0xfd, 0xfe}, {0xfe, 0xfe}, {0xff, 0xff}};
    for (auto const& c : counters) {
        node_entry n;
        n.timeout_counter = std::uint8_t(c.from);
        n.timed_out();
        EXPECT_EQ(n.timeout_counter, c.to) << c.from;
    }
    node_entry n;
    EXPECT_FALSE(n.pinged());
    EXPECT_EQ(n.fail_count(), 0);
    n.set_pinged();
    EXPECT_TRUE(n.confirmed());
    n.timed_out();
    n.set_pinged();  // keeps the failure count
    EXPECT_EQ(n.fail_count(), 1);
    // A node never contacted carries the earliest possible time, which is why next_refresh treats
    // it as the oldest.
    EXPECT_EQ(n.last_contact, utility::min_time());
    EXPECT_EQ(n.ep(), udp_ep("0.0.0.0", 0));
}

TEST_F(DhtRoutingTable, FindNodeReturnsConfirmedClosestNodes) {
    routing_table t(node_id(), 8, settings);
    std::vector<node_id> confirmed_ids;
    for (int i = 0; i < 20; ++i) {
        confirmed_ids.push_back(id_sharing(t.id(), 0, rng));
        ASSERT_TRUE(t.node_seen(confirmed_ids.back(), net_ep(i), 30));
    }
    node_id const unconfirmed = id_sharing(t.id(), 0, rng), failed = id_sharing(t.id(), 0, rng);
    t.heard_about(unconfirmed, net_ep(40));
    ASSERT_TRUE(t.node_seen(failed, net_ep(41), 30));
    t.node_failed(failed, net_ep(41));
    // With a single bucket there are no replacements, so the failed node stays stored but
    // unconfirmed, which the counts below rely on.
    ASSERT_EQ(t.num_active_buckets(), 1);

    node_id const target = id_sharing(t.id(), 0, rng);
    std::vector<node_entry> l;
    // A count of 0 asks for the table's default, here the bucket size of 8.
    t.find_node(target, l, 0, 0);
    ASSERT_EQ(l.size(), 8u);
    std::vector<node_id> expect = confirmed_ids;
    // Sorts by closeness to the target, giving an independent ranking to hold the table's answer
    // against.
    std::sort(expect.begin(), expect.end(), [&](node_id const& a, node_id const& b) { return compare_ref(a, b, target); });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(l[std::size_t(i)].id, expect[std::size_t(i)]) << i;

    // 22 is the 20 answered nodes plus the one only mentioned and the one that failed; without the
    // flag those last two drop out.
    t.find_node(target, l, routing_table::include_unconfirmed, 30);
    EXPECT_EQ(l.size(), 22u);
    t.find_node(target, l, 0, 30);
    EXPECT_EQ(l.size(), 20u);
    for (node_entry const& n : l) EXPECT_TRUE(n.confirmed());
}

TEST_F(DhtRoutingTable, DeepTablesSplitOncePerInsertion) {
    routing_table t(node_id(), 8, settings);
    int n = 0;
    for (int level = 0; level < 80; ++level) {
        for (int j = 0; j < 2; ++j) {
            int const before = t.num_active_buckets();
            t.heard_about(id_sharing(t.id(), level, rng), net_ep(n++));
            // Up to 50 buckets one insertion may split several times; beyond that, at most one new
            // bucket may appear per insertion.
            if (before > 50) ASSERT_LE(t.num_active_buckets(), before + 1) << "level " << level;
            check_invariants(t, {}, true);
        }
    }
    EXPECT_GT(t.num_active_buckets(), 60);
    EXPECT_LE(t.num_active_buckets(), 159);
    // Buckets 0 to 3 hold their two nodes each; depth climbs over well-filled buckets.
    EXPECT_EQ(t.bucket_size(0), 2);
    // Bucket 0 holds two nodes, fewer than the four needed, so the climb stops at once however
    // many buckets lie deeper.
    EXPECT_EQ(t.depth(), 0);  // k/2 = 4 live nodes make a bucket well filled
    std::vector<dht_routing_bucket> st;
    t.status(st);
    EXPECT_EQ(int(st.size()), t.num_active_buckets());
    // An index past the end is answered with the size of the last bucket.
    EXPECT_EQ(t.bucket_size(1000), int(t.buckets().back().live_nodes.size()));
}

TEST_F(DhtRoutingTable, BeyondFiftyBucketsAnInsertionSplitsOnce) {
    routing_table t(node_id(), 8, settings);
    int n = 0;
    // Each call takes a new endpoint index, so no node is turned away for sharing a network with
    // an earlier one.
    auto add_at = [&](int level) {
        node_id const id = id_sharing(t.id(), level, rng);
        t.heard_about(id, net_ep(n++));
        return id;
    };
    for (int level = 0; level < 56; ++level)
        for (int j = 0; j < 2; ++j) add_at(level);
    int const last = t.num_active_buckets() - 1;
    ASSERT_GT(last, 50);
    // The last bucket takes nodes up to the next bucket's limit; keep two at its own
    // level and fill it with deeper ones.
    int const own_level = last;
    while (t.bucket_size(last) < 8) add_at(own_level + 1);
    ASSERT_EQ(t.num_active_buckets() - 1, last);
    std::vector<dht_routing_bucket> st;
    t.status(st);
    std::string shape;
    for (auto const& b : st) shape += std::to_string(b.live_count) + "/" + std::to_string(b.replacement_count) + " ";
    SCOPED_TRACE(shape);
    int const before = t.num_active_buckets();
    // This node shares one bit more than the last bucket's index, so it belongs in the bucket that
    // the split creates.
    node_id const deeper = id_sharing(t.id(), own_level + 1, rng);
    t.heard_about(deeper, net_ep(n++));
    EXPECT_EQ(t.num_active_buckets(), before + 1);
}

TEST_F(DhtRoutingTable, UpdateNodeIdRebuildsTheTable) {
    routing_table t(node_id(), 8, settings);
    std::vector<node_id> ids;
    for (int i = 0; i < 60; ++i) {
        ids.push_back(id_sharing(t.id(), i % 10, rng));
        t.node_seen(ids.back(), net_ep(i), 20 + i);
    }
    auto const [live_before, repl_before, conf_before] = t.size();
    // Takes the id of a stored node, which must then vanish from the table, as the own id may not
    // be stored.
    node_id const new_self = ids[17];
    t.update_node_id(new_self);
    EXPECT_EQ(t.id(), new_self);
    EXPECT_EQ(find(t, new_self), nullptr);
    auto const [live_after, repl_after, conf_after] = t.size();
    // The sum is compared because the rebuild may move nodes between live and replacement lists;
    // only the node whose id was taken may be missing.
    EXPECT_EQ(live_after + repl_after, live_before + repl_before - 1);
    (void)conf_before;
    (void)conf_after;
    check_invariants(t, {}, true);
}

TEST_F(DhtRoutingTable, NextRefreshPicksTheOldestContactAndTouchesIt) {
    routing_table t(node_id(), 8, settings);
    node_id const a = id_of({0x80, 1}), b = id_of({0x90, 1}), never = id_of({0xa0, 1});
    ASSERT_TRUE(t.node_seen(a, net_ep(1), 10));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(t.node_seen(b, net_ep(2), 10));
    t.heard_about(never, net_ep(3));

    // The call also stamps the chosen node with the current time; without that, the same node
    // would be picked again on the next call.
    node_entry* n = t.next_refresh();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->id, never);  // never contacted counts as oldest
    EXPECT_EQ(n->last_contact, utility::engine_clock::now());
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(t.next_refresh()->id, a);
    clock.advance(std::chrono::seconds(1));
    // b was seen at 1 s, and the never-contacted node was stamped at 1 s by the first call. a was
    // stamped at 2 s, so the tie at 1 s decides, and it goes to b.
    EXPECT_EQ(t.next_refresh()->id, b);

    int live = 0, replacements = 0;
    // The callbacks are plain function pointers that capture nothing, so the counter travels
    // through the void pointer. A null callback skips that list.
    t.for_each_node([](void* c, node_entry const&) { ++*static_cast<int*>(c); }, nullptr, &live);
    t.for_each_node(nullptr, [](void* c, node_entry const&) { ++*static_cast<int*>(c); }, &replacements);
    EXPECT_EQ(live, 3);
    EXPECT_EQ(replacements, 0);
    std::vector<node_entry> cache;
    t.replacement_cache(cache);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(t.num_global_nodes(), 4);  // one bucket of 3: s + 1
}

}  // namespace
}  // namespace libvelmora::bt
