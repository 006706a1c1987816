// The KRPC transaction layer: time-outs on the virtual clock, matching of replies by
// transaction id and address, errors, unreachable reports, destruction; and round
// trips with the scripted KRPC node answering the node's refresh queries.
#include "libvelmora/bt_dht/rpc_manager.hpp"

#include "dht_test_host.hpp"
#include "dht_test_support.hpp"
#include "krpc_stand_in.hpp"
#include "test_lookup.hpp"

#include "libvelmora/bt_dht/node.hpp"
#include "support/LineRecorder.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using namespace std::chrono_literals;
using testing::dht_test_host;
using testing::dht_module;
using testing::incoming_message;
using testing::json_bytes;
using testing::krpc_stand_in;
using testing::recording_socket;
using testing::test_lookup;
using testing::udp_ep;
using udp = boost::asio::ip::udp;

int count_lines(logger::testing::line_recorder const& lines, std::string const& prefix) {
    int n = 0;
    for (auto const& [module, text] : lines.lines())
        if (module == dht_module && text.rfind(prefix, 0) == 0) ++n;
    return n;
}

class DhtRpc : public ::testing::Test, protected testing::node_on_virtual_clock {
protected:
    rpc_manager& rpc() { return dht->rpc(); }

    // Sends a "ping" owned by a plain (never started) lookup; the transaction id bytes.
    std::string send_ping(udp::endpoint const& to) {
        boost::intrusive_ptr<traversal_algorithm> const algo(new traversal_algorithm(*dht, node_id()));
        void* const p = rpc().allocate_observer();
        observer_ptr o(new (p) null_observer(algo, to, node_id()));
        utility::entry e;
        e["q"] = "ping";
        EXPECT_TRUE(rpc().invoke(e, to, o));
        return sock.sent.back().message["t"].string();
    }

    static utility::entry reply(std::string const& t, std::string const& id = std::string(20, '\x33')) {
        utility::entry e;
        e["t"] = t;
        e["y"] = "r";
        e["r"]["id"] = id;
        return e;
    }

    bool deliver(utility::entry const& e, udp::endpoint const& from, node_id* id = nullptr) {
        node_id ignored;
        return rpc().incoming(incoming_message(e, from), id ? id : &ignored);
    }
};

TEST_F(DhtRpc, QueriesAreCompletedWithTypeIdAndTwoByteTransaction) {
    settings.read_only_mode = true;
    std::string const t = send_ping(udp_ep("1.2.3.4", 6881));
    utility::entry const& q = sock.sent.back().message;
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(q["y"].string(), "q");
    EXPECT_EQ(q["q"].string(), "ping");
    EXPECT_EQ(q["a"]["id"].string(), dht->nid().to_string());
    EXPECT_EQ(q["ro"].integer(), 1);
    EXPECT_EQ(rpc().num_pending(), 1);
}

TEST_F(DhtRpc, TickDelaysFollowTheOldestQuery) {
    logger::testing::line_recorder lines;
    EXPECT_EQ(rpc().tick(), 1s);
    send_ping(udp_ep("1.2.3.4", 6881));
    clock.advance(400ms);
    EXPECT_EQ(rpc().tick(), 1s);  // never more than 1 s
    clock.advance(600ms);
    EXPECT_EQ(rpc().tick(), 1s);  // the short time-out does not lower the delay
    EXPECT_EQ(count_lines(lines, "short-timing out|"), 1);
    clock.advance(13500ms);  // 14.5 s
    EXPECT_EQ(rpc().tick(), 500ms);
    clock.advance(450ms);  // 14.95 s
    EXPECT_EQ(rpc().tick(), 200ms);
    EXPECT_EQ(count_lines(lines, "short-timing out|"), 1);  // once, though its lookup has ended
    clock.advance(50ms);
    rpc().tick();
    EXPECT_EQ(count_lines(lines, "timing out|"), 1);
    EXPECT_EQ(rpc().num_pending(), 0);
    EXPECT_EQ(rpc().tick(), 1s);
}

TEST_F(DhtRpc, OnlyTwoByteTransactionIdsFromTheQueriedAddressMatch) {
    udp::endpoint const to = udp_ep("1.2.3.4", 6881);
    std::string const t = send_ping(to);
    for (std::string const& wrong : {t.substr(0, 1), t + "x", std::string()}) {
        EXPECT_FALSE(deliver(reply(wrong), to));
        EXPECT_EQ(rpc().num_pending(), 1);
    }
    EXPECT_FALSE(deliver(reply(t), udp_ep("1.2.3.5", 6881)));  // another address
    EXPECT_EQ(rpc().num_pending(), 1);

    // Another port of the queried address is accepted.
    node_id id;
    EXPECT_TRUE(deliver(reply(t), udp_ep("1.2.3.4", 7000), &id));
    EXPECT_EQ(id, node_id(std::string(20, '\x33')));
    EXPECT_EQ(rpc().num_pending(), 0);
}

TEST_F(DhtRpc, ASharedTransactionIdIsMatchedByTheSendersAddress) {
    udp::endpoint const a = udp_ep("1.2.3.4", 6881);
    udp::endpoint const b = udp_ep("5.6.7.8", 6881);
    // Transaction ids are random: 1000 queries to each address share an id with
    // probability 1 - e^-15.
    std::map<std::string, int> to_a;
    std::string shared;
    for (int i = 0; i < 1000; ++i) ++to_a[send_ping(a)];
    for (int i = 0; i < 1000; ++i) {
        std::string const t = send_ping(b);
        if (shared.empty() && to_a.count(t) != 0) shared = t;
    }
    ASSERT_FALSE(shared.empty());
    int const pending = rpc().num_pending();

    EXPECT_FALSE(deliver(reply(shared), udp_ep("9.9.9.9", 6881)));  // a third address
    EXPECT_EQ(rpc().num_pending(), pending);
    EXPECT_TRUE(deliver(reply(shared), b));
    EXPECT_EQ(rpc().num_pending(), pending - 1);
    // The queries to a are still waiting for their own replies.
    for (int i = 0; i < to_a[shared]; ++i) EXPECT_TRUE(deliver(reply(shared, std::string(20, char('\x40' + i))), a));
    EXPECT_EQ(rpc().num_pending(), pending - 1 - to_a[shared]);
}

TEST_F(DhtRpc, ErrorsAndBadRepliesFailTheQuery) {
    logger::testing::line_recorder lines;
    utility::entry error;
    error["y"] = "e";
    error["e"].list().push_back(utility::entry(201));
    error["e"].list().push_back(utility::entry(std::string("go away")));
    utility::entry no_r = reply("");
    no_r.dict().erase("r");
    utility::entry short_id = reply("", std::string(19, 'x'));

    for (utility::entry* bad : {&error, &no_r, &short_id}) {
        boost::intrusive_ptr<test_lookup> const lookup(new test_lookup(*dht, node_id()));
        lookup->add_entry(node_id(std::string(20, '\x44')), udp_ep("1.2.3.4", 6881), observer::flag_starting);
        lookup->start();
        ASSERT_EQ(rpc().num_pending(), 1);
        (*bad)["t"] = sock.sent.back().message["t"].string();
        EXPECT_FALSE(deliver(*bad, udp_ep("1.2.3.4", 6881)));
        EXPECT_EQ(rpc().num_pending(), 0);
        EXPECT_EQ(lookup->done_calls, 1);  // its only query failed
    }
    EXPECT_TRUE(lines.has_line(dht_module, "reply with error|from=1.2.3.4|"));
}

TEST_F(DhtRpc, UnreachableFailsOneOfTwoQueries) {
    udp::endpoint const to = udp_ep("1.2.3.4", 6881);
    send_ping(to);
    send_ping(to);
    rpc().unreachable(udp_ep("1.2.3.4", 6882));
    EXPECT_EQ(rpc().num_pending(), 2);
    rpc().unreachable(to);
    EXPECT_EQ(rpc().num_pending(), 1);
}

TEST_F(DhtRpc, NothingIsSentOnceDestructionBegan) {
    std::shared_ptr<std::vector<bool>> invokes;
    {
        boost::intrusive_ptr<test_lookup> const lookup(new test_lookup(*dht, node_id()));
        for (int i = 0; i < 10; ++i)
            lookup->add_entry(node_id(std::string(20, char(i + 1))), udp_ep(0x14000001u + (std::uint32_t(i) << 8), 6881),
                              0);
        lookup->start();
        invokes = lookup->invokes;
    }
    ASSERT_EQ(*invokes, std::vector<bool>(5, true));
    // Each aborted query lets the lookup try the next candidate, which is refused.
    dht.reset();
    EXPECT_EQ(invokes->size(), 10u);
    for (std::size_t i = 5; i < invokes->size(); ++i) EXPECT_FALSE((*invokes)[i]);
    EXPECT_EQ(sock.sent.size(), 5u);
}

TEST_F(DhtRpc, PoolBlocksFitEveryObserverKind) {
    EXPECT_GE(rpc_manager::m_observer_storage_size, sizeof(ping_observer));
    EXPECT_GE(rpc_manager::m_observer_storage_size, sizeof(testing::find_observer));
    // Blocks are reused: freeing and allocating again needs no new memory.
    void* const p = rpc().allocate_observer();
    rpc().free_observer(p);
    EXPECT_EQ(rpc().allocate_observer(), p);
    rpc().free_observer(nullptr);
}

// ---- round trips with the scripted node answering ----

class DhtRpcRoundTrip : public ::testing::Test {
protected:
    DhtRpcRoundTrip() : host(udp_ep("127.0.1.1", 0)), peer("127.0.3.1", std::string(20, '\x55')) {}

    // The node refreshes toward the stand-in; runs until the stand-in got the query and
    // the node has taken what came back (a reply or nothing).
    void refresh_and_wait(int datagrams_back) {
        int const received = host.received;
        host.dht->add_node(peer.endpoint());
        ASSERT_TRUE(host.run_until([&] { return host.received >= received + datagrams_back && peer.count() >= 1; }))
            << peer.log();
    }

    std::tuple<int, int, int> table_size() { return host.dht->table().size(); }

    dht_test_host host;
    krpc_stand_in peer;
};

TEST_F(DhtRpcRoundTrip, AnsweredRefreshConfirmsTheNodeAndHearsWholeNamedEntries) {
    // One whole entry and a 25-byte tail.
    std::string const nodes = std::string(20, '\x66') + std::string("\x14\x00\x00\x01\x1a\xe1", 6) + std::string(25, 'x');
    peer.answer("*", "{\"mode\":\"reply\",\"r\":{\"nodes\":" + json_bytes(nodes) + "}}");
    refresh_and_wait(1);
    testing::krpc_record const q = peer.records().at(0);
    EXPECT_EQ(q.str("y"), "q");
    EXPECT_EQ(q.str("q"), "get_peers");  // the bucket is not full
    EXPECT_EQ(q.str("a.id"), host.dht->nid().to_string());
    EXPECT_EQ(q.str("t").size(), 2u);
    EXPECT_EQ(q.str("v"), testing::client_version);

    auto const [live, replacements, confirmed] = table_size();
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(live + replacements, 2);  // the stand-in and the one whole entry it named
    EXPECT_EQ(host.dht->rpc().num_pending(), 0);
    EXPECT_EQ(host.sent, 1);  // the answer made the node send nothing more
    bool measured = false;
    host.dht->table().for_each_node(
        [](void* m, node_entry const& n) {
            if (n.confirmed()) *static_cast<bool*>(m) = n.rtt != 0xffff;
        },
        nullptr, &measured);
    EXPECT_TRUE(measured);
}

TEST_F(DhtRpcRoundTrip, ReplyFromAnotherPortIsTaken) {
    peer.answer("*", "{\"mode\":\"reply\",\"from\":\"other\"}");
    refresh_and_wait(1);
    EXPECT_EQ(std::get<2>(table_size()), 1);
}

TEST_F(DhtRpcRoundTrip, WrongTransactionIdsAndErrorsConfirmNothing) {
    logger::testing::line_recorder lines;
    for (char const* t : {"hex:01", "hex:010203"}) {
        peer.answer("*", std::string("{\"mode\":\"reply\",\"t\":\"") + t + "\"}");
        int const pending = host.dht->rpc().num_pending();
        refresh_and_wait(1);
        EXPECT_EQ(host.dht->rpc().num_pending(), pending + 1);
    }
    EXPECT_EQ(std::get<2>(table_size()), 0);

    peer.answer("*", "{\"mode\":\"error\",\"e\":[202,\"server error\"]}");
    int const pending = host.dht->rpc().num_pending();
    refresh_and_wait(1);
    EXPECT_EQ(host.dht->rpc().num_pending(), pending);  // sent and failed
    EXPECT_EQ(std::get<2>(table_size()), 0);
    EXPECT_TRUE(lines.has_line(dht_module, "reply with error|from=127.0.3.1|"));
}

}  // namespace
}  // namespace libvelmora::bt
