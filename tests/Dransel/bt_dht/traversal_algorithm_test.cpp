// The iterative lookup: routers and re-sorting, the /24 rule, the 100-candidate cap,
// the branch factor under short and full time-outs (virtual clock), the end once the
// k closest answered, abandoned queries and the status record. Replies are made in
// the test and handed to the node as if they came from the queried address.
#include "libvelmora/bt_dht/traversal_algorithm.hpp"

#include "dht_test_host.hpp"
#include "dht_test_support.hpp"
#include "test_lookup.hpp"

#include "libvelmora/bt_dht/node.hpp"
#include "support/LineRecorder.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using namespace std::chrono_literals;
using testing::incoming_message;
using testing::dht_module;
using testing::net_ep;
using testing::recording_socket;
using testing::test_lookup;
using testing::udp_ep;
using udp = boost::asio::ip::udp;

// An id at distance `n` (a small number) from the all-zero target.
node_id near_id(int n) {
    node_id id;
    id[18] = static_cast<unsigned char>(n >> 8);
    id[19] = static_cast<unsigned char>(n);
    return id;
}

class DhtLookup : public ::testing::Test, protected testing::node_on_virtual_clock {
protected:
    boost::intrusive_ptr<test_lookup> make_lookup(node_id const& target = node_id()) {
        return boost::intrusive_ptr<test_lookup>(new test_lookup(*dht, target));
    }

    // The index of the last query sent to ep.
    std::size_t sent_to(udp::endpoint const& ep) const {
        for (std::size_t i = sock.sent.size(); i-- > 0;)
            if (sock.sent[i].to == ep) return i;
        ADD_FAILURE() << "nothing sent to " << ep;
        return 0;
    }
    bool was_sent_to(udp::endpoint const& ep) const {
        for (auto const& s : sock.sent)
            if (s.to == ep) return true;
        return false;
    }

    // The queried node at ep answers with its id and the named nodes.
    void answer(udp::endpoint const& ep, node_id const& id, std::string const& nodes = {}) {
        utility::entry e;
        e["t"] = sock.sent[sent_to(ep)].message["t"].string();
        e["y"] = "r";
        e["r"]["id"] = id.to_string();
        if (!nodes.empty()) e["r"]["nodes"] = nodes;
        dht->incoming(incoming_message(e, ep));
    }

    static std::string compact_node(node_id const& id, udp::endpoint const& ep) {
        return id.to_string() + endpoint_to_bytes(ep);
    }
};

TEST_F(DhtLookup, RoutersAreAskedUnderRandomIdsUntilTheirAnswerGivesTheRealOne) {
    udp::endpoint const r1 = udp_ep("30.0.0.1", 6881);
    udp::endpoint const r2 = udp_ep("40.0.0.1", 6881);
    dht->add_router_node(r1);
    dht->add_router_node(r2);
    auto const lookup = make_lookup();
    lookup->start();
    ASSERT_EQ(sock.sent.size(), 2u);
    EXPECT_TRUE(was_sent_to(r1) && was_sent_to(r2));
    for (observer_ptr const& o : lookup->results()) {
        EXPECT_EQ(o->flags & (observer::flag_starting | observer::flag_no_id | observer::flag_queried),
                  observer::flag_starting | observer::flag_no_id | observer::flag_queried);
        EXPECT_FALSE(o->id().is_all_zeros());
    }
    answer(r2, near_id(1));
    ASSERT_EQ(lookup->results().size(), 2u);
    EXPECT_EQ(lookup->results()[0]->target_ep(), r2);
    EXPECT_EQ(lookup->results()[0]->id(), near_id(1));
    EXPECT_EQ(lookup->invoke_count(), 1);
}

TEST_F(DhtLookup, OneCandidatePerSlash24ButRoutersAreExempt) {
    logger::testing::line_recorder lines;
    udp::endpoint const router = udp_ep("10.1.2.50", 6881);
    dht->add_router_node(router);
    auto const lookup = make_lookup();
    lookup->start();
    answer(router, near_id(50),
           compact_node(near_id(3), udp_ep("10.1.2.3", 6881)) + compact_node(near_id(2), udp_ep("10.1.2.200", 6881)));
    std::set<std::string> addresses;
    for (observer_ptr const& o : lookup->results()) addresses.insert(o->target_addr().to_string());
    EXPECT_EQ(addresses, (std::set<std::string>{"10.1.2.50", "10.1.2.3"}));
    bool duplicate = false;
    for (auto const& [module, text] : lines.lines())
        if (module == dht_module && text.rfind("traversal DUPLICATE node|", 0) == 0) duplicate = true;
    EXPECT_TRUE(duplicate);
}

TEST_F(DhtLookup, TheHundredFirstCloserCandidateDropsTheFarthestAndAbandonsItsQuery) {
    node_id far;
    far[0] = 0xff;
    udp::endpoint const far_ep = udp_ep("30.0.0.1", 6881);
    auto const lookup = make_lookup();
    lookup->add_entry(far, far_ep, observer::flag_starting);
    lookup->start();
    ASSERT_EQ(lookup->invoke_count(), 1);
    for (int i = 1; i <= 100; ++i) lookup->add_entry(near_id(i), net_ep(i), 0);
    ASSERT_EQ(lookup->results().size(), 100u);
    EXPECT_EQ(lookup->results().back()->id(), near_id(100));
    EXPECT_EQ(lookup->invoke_count(), 0);

    // Its late answer is taken by the RPC layer but reports nothing to the lookup.
    answer(far_ep, far);
    dht_lookup status;
    lookup->status(status);
    EXPECT_EQ(status.responses, 0);
    EXPECT_EQ(lookup->invoke_count(), 0);
    EXPECT_EQ(dht->rpc().num_pending(), 0);
    // Nothing is in flight to end it; the candidates and the lookup hold each other.
    lookup->done();
}

TEST_F(DhtLookup, ShortTimeoutsWidenTheBranchFactorAndFullOnesNarrowItAgain) {
    auto const lookup = make_lookup();
    for (int i = 1; i <= 10; ++i) lookup->add_entry(near_id(i), net_ep(i), 0);
    lookup->start();
    EXPECT_EQ(lookup->branch_factor(), 5);
    EXPECT_EQ(sock.sent.size(), 5u);

    clock.advance(1s);
    dht->connection_timeout();
    EXPECT_EQ(lookup->branch_factor(), 10);
    EXPECT_EQ(sock.sent.size(), 10u);
    EXPECT_EQ(lookup->invoke_count(), 10);

    // The second five answer; the first five stay silent.
    for (int i = 6; i <= 10; ++i) answer(net_ep(i), near_id(i));
    EXPECT_EQ(lookup->branch_factor(), 10);
    EXPECT_EQ(lookup->done_calls, 0);

    clock.advance(14s);
    dht->connection_timeout();
    EXPECT_EQ(lookup->branch_factor(), 5);
    EXPECT_EQ(lookup->invoke_count(), 0);
    EXPECT_EQ(lookup->done_calls, 1);
    dht_lookup status;
    lookup->status(status);
    EXPECT_EQ(status.timeouts, 5);
    EXPECT_EQ(status.responses, 5);
}

TEST_F(DhtLookup, EndsOnceTheKClosestAnsweredAndIgnoresTheQueriesStillOut) {
    auto const lookup = make_lookup();
    for (int i = 1; i <= 12; ++i) lookup->add_entry(near_id(i), net_ep(i), 0);
    lookup->start();
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(lookup->done_calls, 0);
        answer(net_ep(i), near_id(i));
    }
    EXPECT_EQ(lookup->done_calls, 1);
    EXPECT_TRUE(lookup->results().empty());
    EXPECT_EQ(sock.sent.size(), 12u);  // 9 to 12 were asked meanwhile

    // A late answer naming nodes adds nothing to the ended lookup.
    answer(net_ep(9), near_id(9), compact_node(near_id(40), net_ep(40)));
    dht_lookup status;
    lookup->status(status);
    EXPECT_EQ(status.responses, 8);
    EXPECT_EQ(lookup->done_calls, 1);
    EXPECT_TRUE(lookup->results().empty());
}

TEST_F(DhtLookup, AnEndedLookupGoesAwayAfterLateAnswersNamingNodes) {
    {
        auto const lookup = make_lookup();
        for (int i = 1; i <= 9; ++i) lookup->add_entry(near_id(i), net_ep(i), 0);
        lookup->start();
        for (int i = 1; i <= 8; ++i) answer(net_ep(i), near_id(i));
        ASSERT_EQ(lookup->done_calls, 1);
    }
    // The ninth query is still out; its answer names a node the lookup must not keep.
    EXPECT_EQ(dht->num_running_lookups(), 1u);
    answer(net_ep(9), near_id(9), compact_node(near_id(40), net_ep(40)));
    EXPECT_EQ(dht->num_running_lookups(), 0u);
}

TEST_F(DhtLookup, AbandonKeepsTheBranchFactorAtOne) {
    settings.lookup_branching = 1;
    auto const lookup = make_lookup();
    lookup->add_entry(near_id(1), net_ep(1), 0);
    lookup->add_entry(near_id(2), net_ep(2), 0);
    lookup->add_entry(near_id(3), net_ep(3), 0);
    lookup->start();
    ASSERT_EQ(sock.sent.size(), 1u);
    lookup->results()[0]->abort();
    EXPECT_EQ(lookup->branch_factor(), 1);
    EXPECT_EQ(sock.sent.size(), 2u);
    EXPECT_TRUE(was_sent_to(net_ep(2)));
}

TEST_F(DhtLookup, NodeStatusListsRunningLookups) {
    auto const lookup = make_lookup();
    for (int i = 1; i <= 7; ++i) lookup->add_entry(near_id(i), net_ep(i), 0);
    lookup->start();
    clock.advance(3s);
    std::vector<dht_routing_bucket> buckets;
    std::vector<dht_lookup> lookups;
    dht->status(buckets, lookups);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_STREQ(lookups[0].type, "test_lookup");
    EXPECT_EQ(lookups[0].in_flight, 5);
    EXPECT_EQ(lookups[0].unqueried, 2);
    EXPECT_EQ(lookups[0].branch_factor, 5);
    EXPECT_EQ(lookups[0].seconds_since_last_send, 3);
    EXPECT_EQ(dht->num_running_lookups(), 1u);
}

TEST_F(DhtLookup, AnEndedLookupLeavesTheNodeWhenItsLastQueryEnds) {
    {
        auto const lookup = make_lookup();
        lookup->add_entry(near_id(1), net_ep(1), 0);
        lookup->start();
    }
    EXPECT_EQ(dht->num_running_lookups(), 1u);  // its query holds it
    clock.advance(15s);
    dht->connection_timeout();
    EXPECT_EQ(dht->num_running_lookups(), 0u);
}

}  // namespace
}  // namespace libvelmora::bt
