// The DHT node's answers, tokens and ids. Answers: a scripted KRPC node
// (krpc_node.py) on 127.0.2.1 asks the node, which runs in a test host on 127.0.1.1,
// and the answer is decoded by the script's own reader and compared key by key.
#include "libvelmora/bt_dht/node.hpp"

#include "dht_test_host.hpp"
#include "dht_test_support.hpp"
#include "krpc_stand_in.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "base/Clock.hpp"
#include "support/NetNamespaceChild.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using testing::bencoded;
using testing::dht_module;
using testing::dht_test_host;
using testing::incoming_message;
using testing::json_bytes;
using testing::krpc_record;
using testing::krpc_stand_in;
using testing::recording_socket;
using testing::udp_ep;
using udp = boost::asio::ip::udp;

std::string const querier_id(20, '\x11');
std::string const info_hash(20, '\x22');

// Gives the six raw bytes, address then port, that "ip", "nodes" and "values" carry.
std::string compact(udp::endpoint const& ep) { return endpoint_to_bytes(ep); }

// Runs the node behind a real socket. Port 0 lets the system choose the host's port, so queries go
// to host.local_endpoint(). Each test builds a new host and querier, so exact counts such as one
// table entry can be expected.
class DhtNodeAnswers : public ::testing::Test {
protected:
    DhtNodeAnswers() : host(udp_ep("127.0.1.1", 0)), querier("127.0.2.1", querier_id) {}

    // The stand-in sends the query (JSON); the answer it recorded.
    krpc_record ask(std::string const& query) {
        // Both counts are taken before sending, so an answer shows as a new record and is not
        // confused with one from an earlier ask in the same test.
        std::size_t const before = querier.count();
        int const sent = host.sent;
        querier.send(host.local_endpoint(), query);
        bool const answered = host.run_until([&] { return querier.count() > before; });
        EXPECT_TRUE(answered) << querier.log();
        EXPECT_EQ(host.sent, sent + 1);
        // Without an answer, back() would return an earlier record or, with no records, be
        // undefined.
        if (!answered) return {};
        return querier.records().back();
    }

    // The stand-in sends the query; true when the node sent nothing back.
    bool unanswered(std::string const& query) {
        // Silence cannot be waited for. The test waits until the host has taken in the query and
        // then compares the send counter, which relies on an answer being sent while the query is
        // handled.
        int const received = host.received;
        int const sent = host.sent;
        querier.send(host.local_endpoint(), query);
        EXPECT_TRUE(host.run_until([&] { return host.received > received; }));
        return host.sent == sent;
    }

    // args goes inside "a" after the id and extra goes at the top level; both are JSON members
    // without outer commas. The prefix hex: gives raw bytes, here aa 01.
    static std::string query(std::string const& name, std::string const& args, std::string const& extra = "") {
        return "{\"t\":\"hex:aa01\",\"y\":\"q\",\"q\":\"" + name + "\",\"a\":{\"id\":" + json_bytes(querier_id) +
               (args.empty() ? "" : "," + args) + "}" + (extra.empty() ? "" : "," + extra) + "}";
    }

    std::string token() {
        krpc_record const r = ask(query("get_peers", "\"info_hash\":" + json_bytes(info_hash)));
        return r.str("r.token");
    }

    // In the flat record "-" holds the key names of the top dictionary, and e.0 and e.1 are the
    // items of the list "e". Comparing the whole key set makes an extra key fail as well as an
    // absent one.
    static void expect_error(krpc_record const& r, std::string const& text, std::string const& keys) {
        EXPECT_EQ(r.keys.at("-"), keys);
        EXPECT_EQ(r.str("y"), "e");
        EXPECT_EQ(r.integer("e.0"), 203);
        EXPECT_EQ(r.str("e.1"), text);
    }

    int table_entries() {
        auto const [live, replacements, confirmed] = host.dht->table().size();
        return live + replacements;
    }

    dht_test_host host;
    krpc_stand_in querier;
};

TEST_F(DhtNodeAnswers, PingIsAnsweredWithExactlyTheDocumentedKeys) {
    krpc_record const r = ask(query("ping", ""));
    // "v" is the host's version tag.
    EXPECT_EQ(r.keys.at("-"), "ip,r,t,v,y");
    EXPECT_EQ(r.keys.at("r"), "id,p");
    EXPECT_EQ(r.str("y"), "r");
    EXPECT_EQ(r.str("t"), std::string("\xaa\x01", 2));
    // The node tells the querier how it appears from outside: "ip" is the query's source endpoint,
    // and r.p repeats its port as an integer.
    EXPECT_EQ(r.str("ip"), compact(querier.endpoint()));
    EXPECT_EQ(r.str("r.id"), host.dht->nid().to_string());
    EXPECT_EQ(r.integer("r.p"), querier.endpoint().port());
    EXPECT_EQ(r.str("v"), testing::client_version);
    EXPECT_EQ(r.from, host.local_endpoint());
    // The sender was heard about.
    EXPECT_EQ(table_entries(), 1);
}

TEST_F(DhtNodeAnswers, QueryWithoutTransactionIdIsAnsweredWithAnEmptyOne) {
    krpc_record const r = ask("{\"y\":\"q\",\"q\":\"ping\",\"a\":{\"id\":" + json_bytes(querier_id) + "}}");
    EXPECT_EQ(r.str("y"), "r");
    EXPECT_EQ(r.str("t"), "");
}

TEST_F(DhtNodeAnswers, ReadOnlyQuerierIsAnsweredButNotAdded) {
    krpc_record const r = ask(query("ping", "", "\"ro\":1"));
    EXPECT_EQ(r.str("y"), "r");
    EXPECT_EQ(table_entries(), 0);
}

// Nodes are left out only when "want" is a list without a string in it. What the string says does
// not matter, and one string among other items is enough.
TEST_F(DhtNodeAnswers, FindNodeWantDecidesWhetherNodesAreWritten) {
    node_id known;
    // This id shares its first byte with the target, so their XOR distance starts with 00. The
    // querier's starts with 0x11 ^ 0x42 = 0x53, so the known node comes first.
    known[0] = 0x42;
    host.dht->table().node_seen(known, udp_ep("20.1.2.3", 6881), 40);
    std::string const expected_nodes = known.to_string() + compact(udp_ep("20.1.2.3", 6881));
    struct case_t {
        char const* want;  // JSON, or empty for none
        bool nodes;
    } const cases[] = {
        {"", true},
        {"[\"n4\"]", true},
        {"[\"anything\"]", true},
        {"[1,\"n6\"]", true},
        {"[1,2]", false},
        {"[]", false},
        {"\"n4\"", true},  // not a list: as if absent
    };
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.want);
        std::string args = "\"target\":" + json_bytes(std::string(20, '\x42'));
        if (*c.want) args += std::string(",\"want\":") + c.want;
        krpc_record const r = ask(query("find_node", args));
        EXPECT_EQ(r.str("y"), "r");
        ASSERT_EQ(r.has("r.nodes"), c.nodes);
        // The closest node first (the querier itself may follow once the table has it).
        if (c.nodes) EXPECT_EQ(r.str("r.nodes").substr(0, 26), expected_nodes);
    }
}

TEST_F(DhtNodeAnswers, GetPeersOnAnUnknownHashGivesTokenAndNodesWhateverScrapeSays) {
    for (char const* scrape : {"", ",\"scrape\":1", ",\"scrape\":\"x\""}) {
        SCOPED_TRACE(scrape);
        krpc_record const r = ask(query("get_peers", "\"info_hash\":" + json_bytes(info_hash) + scrape));
        EXPECT_EQ(r.str("y"), "r");
        EXPECT_EQ(r.keys.at("r"), "id,nodes,p,token");
        EXPECT_EQ(r.str("r.token").size(), 4u);
        EXPECT_EQ(r.str("r.token"), host.dht->generate_token(querier.endpoint(), info_hash.data()));
    }
}

// With "implied_port" the node stores the query's source port in place of the 0 in "port", so the
// stored peer equals the querier's endpoint. Returning a valid token shows that the sender
// receives at its address, and the table then counts it as confirmed.
TEST_F(DhtNodeAnswers, AnnouncePeerStoresTheImpliedPortAndConfirmsTheSender) {
    std::string const t = token();
    krpc_record const r =
        ask(query("announce_peer", "\"info_hash\":" + json_bytes(info_hash) + ",\"port\":0,\"implied_port\":1,\"token\":" +
                                       json_bytes(t) + ",\"seed\":1,\"n\":\"name\""));
    EXPECT_EQ(r.str("y"), "r");
    EXPECT_EQ(r.keys.at("r"), "id,p");
    auto const [live, replacements, confirmed] = host.dht->table().size();
    EXPECT_EQ(confirmed, 1);

    krpc_record const peers = ask(query("get_peers", "\"info_hash\":" + json_bytes(info_hash)));
    ASSERT_EQ(peers.values.at("r.values"), "l 1");
    EXPECT_EQ(peers.str("r.values.0"), compact(querier.endpoint()));
    EXPECT_EQ(peers.str("r.n"), "name");
}

// Each case has one fault. The port cases carry a valid token, with 70000 above 65535 and -1 below
// 0. The token cases carry a valid port, with one token a byte too long and the other of the right
// length but wrong content.
TEST_F(DhtNodeAnswers, AnnouncePeerRefusesBadPortsAndTokens) {
    logger::testing::line_recorder lines;
    std::string const t = token();
    std::string const args = "\"info_hash\":" + json_bytes(info_hash);
    struct case_t {
        std::string args;
        char const* error;
    } const cases[] = {
        {args + ",\"port\":70000,\"token\":" + json_bytes(t), "invalid port"},
        {args + ",\"port\":-1,\"token\":" + json_bytes(t), "invalid port"},
        {args + ",\"port\":6881,\"token\":" + json_bytes(t + "x"), "invalid token"},
        {args + ",\"port\":6881,\"token\":" + json_bytes("abcd"), "invalid token"},
    };
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.args);
        krpc_record const r = ask(query("announce_peer", c.args));
        expect_error(r, c.error, "e,ip,r,t,v,y");
        EXPECT_EQ(r.keys.at("r"), "id,p");
    }
    EXPECT_TRUE(lines.has_line(dht_module, "token of incorrect length: 5"));
    EXPECT_EQ(host.dht->storage().counters().peer_count, 0);
}

// These names are answered like a node lookup if the query has a 20-byte "target" or, failing
// that, a 20-byte "info_hash". In "vote" the 5-byte target is passed over for the hash. With
// neither, the message is reported as unknown.
TEST_F(DhtNodeAnswers, OtherQueryNamesNeedATwentyByteTarget) {
    krpc_record const found = ask(query("sample_infohashes", "\"target\":" + json_bytes(std::string(20, 'z'))));
    EXPECT_EQ(found.str("y"), "r");
    EXPECT_TRUE(found.has("r.nodes"));

    krpc_record const by_hash = ask(query("vote", "\"target\":\"short\",\"info_hash\":" + json_bytes(info_hash)));
    EXPECT_TRUE(by_hash.has("r.nodes"));

    krpc_record const unknown = ask(query("sample_infohashes", "\"target\":" + json_bytes(std::string(19, 'z'))));
    expect_error(unknown, "unknown message", "e,ip,r,t,v,y");
}

// The last query, with both switches restored, shows that the silence came from them and not from
// a dead socket. The settings change while the node runs and apply to the next query.
TEST_F(DhtNodeAnswers, ReadOnlyModeOrNoQuotaAnswersNothing) {
    host.quota = false;
    EXPECT_TRUE(unanswered(query("ping", "")));
    host.quota = true;
    host.settings.read_only_mode = true;
    EXPECT_TRUE(unanswered(query("ping", "")));
    host.settings.read_only_mode = false;
    EXPECT_FALSE(unanswered(query("ping", "")));
}

// The first message is a complete ping apart from "y"; in the others "y" is empty, an unknown
// letter or an integer. Such messages get silence, not an error reply.
TEST_F(DhtNodeAnswers, MessagesWithoutAKnownKindAreDropped) {
    EXPECT_TRUE(unanswered("{\"t\":\"aa\",\"q\":\"ping\",\"a\":{\"id\":" + json_bytes(querier_id) + "}}"));
    EXPECT_TRUE(unanswered("{\"t\":\"aa\",\"y\":\"\",\"q\":\"ping\"}"));
    EXPECT_TRUE(unanswered("{\"t\":\"aa\",\"y\":\"x\",\"q\":\"ping\"}"));
    EXPECT_TRUE(unanswered("{\"t\":\"aa\",\"y\":1}"));
}

// ---- failure points, in-process: the key set each failure leaves ----

class DhtNodeInProcess : public ::testing::Test {
protected:
    // The reply starts empty, so its keys are the ones the node wrote. The host takes no part
    // here, which is why "v" is not expected.
    utility::entry answer(utility::entry const& query, udp::endpoint const& from) {
        incoming_message const m(query, from);
        utility::entry e;
        dht->incoming_request(m, e);
        return e;
    }

    static std::string keys(utility::entry const& e) {
        std::string out;
        for (auto const& [k, v] : e.dict()) out += (out.empty() ? "" : ",") + k;
        return out;
    }

    static utility::entry ping(std::string const& id) {
        utility::entry q;
        q["t"] = "tt";
        q["y"] = "q";
        q["q"] = "ping";
        q["a"]["id"] = id;
        return q;
    }

    // The node is built from the socket and the settings, so both have to be declared before it;
    // they are then also destroyed after it.
    recording_socket sock;
    dht_settings settings;
    std::unique_ptr<node> dht = std::make_unique<node>(&sock, settings, node_id());
};

// The reply gains keys as the query passes each stage. A bad shape is refused before "ip" is
// written, a bad id after "ip" but before "r", and bad arguments after "r". "t" and "y" are there
// in every case.
TEST_F(DhtNodeInProcess, EachFailurePointSendsItsKeySet) {
    settings.require_node_id_match = true;
    udp::endpoint const from = udp_ep("1.2.3.4", 5000);

    utility::entry no_args = ping(querier_id);
    no_args.dict().erase("a");
    utility::entry short_id = ping(std::string(19, 'a'));
    utility::entry bad_id = ping(querier_id);  // fails the BEP 42 check for 1.2.3.4
    utility::entry good = ping(generate_id(from.address()).to_string());
    utility::entry bad_args = good;
    bad_args["q"] = "find_node";
    bad_args["a"]["target"] = "short";

    struct case_t {
        utility::entry const* query;
        char const* keys;
        char const* error;
    } const cases[] = {
        {&no_args, "e,t,y", nullptr},
        {&short_id, "e,t,y", nullptr},
        {&bad_id, "e,ip,t,y", "invalid node ID"},
        {&bad_args, "e,ip,r,t,y", nullptr},
        {&good, "ip,r,t,y", nullptr},
    };
    for (case_t const& c : cases) {
        utility::entry const e = answer(*c.query, from);
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(keys(e), c.keys);
        if (e.find_key("e")) {
            EXPECT_EQ(e["e"].list().front().integer(), 203);
            if (c.error) EXPECT_EQ(e["e"].list().back().string(), c.error);
        }
    }
    // Only the valid id entered the table.
    auto const [live, replacements, confirmed] = dht->table().size();
    EXPECT_EQ(live + replacements, 1);
}

// Tokens made with the current key or the one before it are accepted. After one rotation the old
// token still passes although new ones differ; the second rotation drops its key.
TEST_F(DhtNodeInProcess, TokensHoldAcrossOneRotationAndOnlyForTheirAddress) {
    udp::endpoint const from = udp_ep("1.2.3.4", 5000);
    std::string const t = dht->generate_token(from, info_hash.data());
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(dht->verify_token(t, info_hash.data(), from));
    // Another port of the same address holds the same token; another address does not.
    EXPECT_TRUE(dht->verify_token(t, info_hash.data(), udp_ep("1.2.3.4", 6000)));
    EXPECT_FALSE(dht->verify_token(t, info_hash.data(), udp_ep("1.2.3.5", 5000)));
    EXPECT_FALSE(dht->verify_token(t, std::string(20, 'x').data(), from));
    dht->new_write_key();
    EXPECT_TRUE(dht->verify_token(t, info_hash.data(), from));
    EXPECT_NE(dht->generate_token(from, info_hash.data()), t);
    dht->new_write_key();
    EXPECT_FALSE(dht->verify_token(t, info_hash.data(), from));
}

TEST_F(DhtNodeInProcess, TokenSecretsDifferBetweenNodes) {
    // Secrets come from the kernel at construction: two nodes issue different tokens
    // (equal ones with probability 2^-32).
    node other(&sock, settings, node_id());
    udp::endpoint const from = udp_ep("1.2.3.4", 5000);
    EXPECT_NE(dht->generate_token(from, info_hash.data()), other.generate_token(from, info_hash.data()));
}

// The address is passed as a number with the first octet highest, so 0x0a000001 is 10.0.0.1. Zero
// changes nothing.
TEST_F(DhtNodeInProcess, AddressUpdatesChangeTheIdOnlyWhenItNoLongerFits) {
    logger::testing::line_recorder lines;
    node_id const start = dht->nid();
    dht->update_node_id(std::uint32_t{0});
    EXPECT_EQ(dht->nid(), start);
    EXPECT_TRUE(dht->external_address().is_unspecified());

    // A local address keeps every id valid: only the address changes.
    dht->update_node_id(std::uint32_t{0x0a000001});
    EXPECT_EQ(dht->nid(), start);
    EXPECT_EQ(dht->external_address().to_string(), "10.0.0.1");
    EXPECT_TRUE(lines.lines().empty());

    // The starting id does not fit this public address, so a new one is generated. The routing
    // table has to follow, since its buckets depend on the distance from the own id.
    dht->update_node_id(std::uint32_t{0x01020304});
    node_id const public_id = dht->nid();
    EXPECT_TRUE(verify_id(public_id, dht->external_address()));
    EXPECT_EQ(dht->table().id(), public_id);
    EXPECT_TRUE(lines.has_line(dht_module, "updating node ID(because external IP address changed)|" +
                                               utility::id2string(public_id.to_string()) + "|"));

    // 5.2.3.4 masks (BEP 42: first octet & 3, second & 15, third & 63) as 1.2.3.4 does.
    dht->update_node_id(std::uint32_t{0x05020304});
    // 5 & 3 and 1 & 3 are both 1 and the other octets are equal, so the id still verifies and only
    // the address changes.
    EXPECT_EQ(dht->nid(), public_id);
    EXPECT_EQ(dht->external_address().to_string(), "5.2.3.4");
}

TEST_F(DhtNodeInProcess, SavedIdIsAdoptedOnlyWhenItFitsTheExternalAddress) {
    node_id const start = dht->nid();
    node_id const for_public = generate_id(boost::asio::ip::make_address("1.2.3.4"));
    dht->update_node_id(for_public);
    EXPECT_EQ(dht->nid(), start);
    node_id const for_unspecified = generate_id_impl(boost::asio::ip::make_address("0.0.0.0"), 7);
    dht->update_node_id(for_unspecified);
    EXPECT_EQ(dht->nid(), for_unspecified);
    EXPECT_EQ(dht->table().id(), for_unspecified);
}

// add_node sends a query at once, which shows the id in outgoing queries, and answer shows the one
// in replies. A stale copy of the id on either path would fail here.
TEST_F(DhtNodeInProcess, AfterAnIdChangeQueriesAndAnswersCarryTheNewId) {
    dht->update_node_id(std::uint32_t{0x01020304});
    node_id const now = dht->nid();
    dht->add_node(udp_ep("20.0.0.1", 6881));
    ASSERT_EQ(sock.sent.size(), 1u);
    EXPECT_EQ(sock.sent[0].message["a"]["id"].string(), now.to_string());
    EXPECT_EQ(sock.sent[0].to, udp_ep("20.0.0.1", 6881));

    utility::entry const e = answer(ping(querier_id), udp_ep("10.0.0.9", 1));
    EXPECT_EQ(e["r"]["id"].string(), now.to_string());
}

}  // namespace
}  // namespace libvelmora::bt

namespace libvelmora::bt {
namespace {

// Puts the test in charge of time. The base class builds its node before the virtual clock is
// installed, so a time read during that construction comes from the earlier clock. clock is
// declared first because installed refers to it.
class DhtNodeClock : public DhtNodeInProcess {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
};

TEST_F(DhtNodeInProcess, AWantListCostsOneTableSearchHoweverLong) {
    // The longest "want" one datagram can carry: hundreds of empty strings.
    std::string want = "l";
    // One search per string would raise the search counter by 470, where each query may raise it
    // by 1.
    for (int i = 0; i < 470; ++i) want += "0:";
    want += "e";
    std::string const target(20, '\x42');
    struct case_t {
        char const* query;
        char const* key;
    } const cases[] = {{"find_node", "target"}, {"get_peers", "info_hash"}, {"sample", "target"}};
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.query);
        std::string const q = "d1:ad2:id20:" + std::string(20, '\x11') + std::to_string(std::strlen(c.key)) + ":" +
                              c.key + "20:" + target + "4:want" + want + "e1:q" + std::to_string(std::strlen(c.query)) +
                              ":" + c.query + "1:t2:tt1:y1:qe";
        incoming_message const m(q, udp_ep("1.2.3.4", 5000));
        ASSERT_EQ(m.get().message.type(), utility::bdecode_node::dict_t);
        std::uint64_t const before = dht->table().num_searches();
        utility::entry e;
        dht->incoming_request(m, e);
        EXPECT_EQ(e["y"].string(), "r");
        EXPECT_NE(e["r"].find_key("nodes"), nullptr);
        EXPECT_EQ(dht->table().num_searches() - before, 1u);
    }
}

TEST_F(DhtNodeClock, TickRefreshesTheNodeContactedLongestAgoInsideItsBucket) {
    // A bootstrap just ran (nothing to ask: the table is empty), so the ticks of the
    // next 10 minutes refresh single nodes.
    dht->bootstrap({});
    ASSERT_TRUE(sock.sent.empty());
    // Flipping the first bit of the own id gives a node for bucket 0, flipping the second one for
    // bucket 1. a is seen one second before b, which makes it the older contact.
    node_id a = dht->nid();
    a[0] ^= 0x80;  // bucket 0
    node_id b = dht->nid();
    b[0] ^= 0x40;  // bucket 1
    dht->table().node_seen(a, udp_ep("20.0.0.1", 6881), 30);
    clock.advance(std::chrono::seconds(1));
    dht->table().node_seen(b, udp_ep("30.0.0.1", 6881), 30);
    clock.advance(std::chrono::seconds(1));
    dht->tick();
    ASSERT_EQ(sock.sent.size(), 1u);
    utility::entry const& q = sock.sent[0].message;
    EXPECT_EQ(sock.sent[0].to, udp_ep("20.0.0.1", 6881));
    EXPECT_EQ(q["q"].string(), "get_peers");
    node_id const target(q["a"]["info_hash"].string());
    // A random id of bucket 0's range (the first bit shared with the own id), marked own.
    node_id const mask = generate_prefix_mask(1);
    EXPECT_EQ(target & mask, dht->nid() & mask);
    EXPECT_TRUE(verify_secret_id(target));

    // The clock has not moved, but the query to a counts as contact, so b is now the one left
    // longest.
    dht->tick();
    ASSERT_EQ(sock.sent.size(), 2u);
    EXPECT_EQ(sock.sent[1].to, udp_ep("30.0.0.1", 6881));
}

// The storage is ticked at 44:00. The call at 45:30 comes only 90 seconds later, so the expired
// peer stays; at 46:00 the two minutes are over and it is removed.
TEST_F(DhtNodeClock, ConnectionTimeoutTicksThePeerStorageAtMostEveryTwoMinutes) {
    dht->storage().announce_peer(node_id(info_hash), boost::asio::ip::tcp::endpoint(
                                                         boost::asio::ip::make_address("1.2.3.4"), 6881),
                                 "", false);
    clock.advance(std::chrono::minutes(44));
    EXPECT_EQ(dht->connection_timeout(), std::chrono::seconds(1));
    EXPECT_EQ(dht->storage().counters().peer_count, 1);
    clock.advance(std::chrono::seconds(90));  // the peer expired 30 s ago
    dht->connection_timeout();
    EXPECT_EQ(dht->storage().counters().peer_count, 1);
    clock.advance(std::chrono::seconds(30));
    dht->connection_timeout();
    EXPECT_EQ(dht->storage().counters().peer_count, 0);
}

// A router whose answers name nodes at "this network", the broadcast address,
// multicast groups, port 0 and this node's own endpoint (as an address of this
// machine and as 0.0.0.0, which reaches it too): none of them is ever sent a query,
// get_peers or announce_peer, and none enters the routing table; the one usable node
// it names is asked and announced to.
TEST(DhtNodeAddresses, SpecialAddressesARouterNamesAreNeverContacted) {
    // The test starts itself again in a child with its own network namespace, where only loopback
    // is brought up. A datagram sent to a special address by mistake cannot reach a real network.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");

    dht_settings settings;
    // Every candidate of one answer is asked at once, whatever its /24 network.
    settings.restrict_lookup_ips = false;
    // With the window limit off and a branching of 32, above the ten candidates in the router's
    // answer, a wrong candidate cannot escape notice by still waiting its turn.
    settings.window_limited_lookups = false;
    settings.lookup_branching = 32;
    dht_test_host host(udp_ep("127.0.0.1", 0), settings);
    unsigned short const own = host.local_endpoint().port();

    std::string const good_id(20, '\x42');
    krpc_stand_in good("127.0.0.3", good_id);
    // Each reply gives a token but no further nodes, so the lookup gains no candidates here and
    // the announce has its token.
    good.answer("*", R"({"mode":"reply","r":{"token":"hex:a1b2"}})");
    std::vector<udp::endpoint> const special = {
        udp_ep("0.0.0.0", 6881),         udp_ep("0.0.0.0", own),     udp_ep("0.9.8.7", 6881),
        udp_ep("255.255.255.255", 6881), udp_ep("239.1.2.3", 6881),  udp_ep("224.0.0.1", 6881),
        udp_ep("240.0.0.9", 6881),       udp_ep("10.1.2.3", 0),      udp_ep("127.0.0.1", own),
    };
    std::string nodes;
    // Each special entry gets its own id, from 0x30 to 0x38 repeated twenty times, so none can be
    // dropped as a duplicate and the address has to decide.
    char next_id = '\x30';
    auto const compact = [](udp::endpoint const& ep) {
        std::uint32_t const a = ep.address().to_v4().to_uint();
        std::uint16_t const p = ep.port();
        return std::string{char(a >> 24), char(a >> 16), char(a >> 8), char(a), char(p >> 8), char(p)};
    };
    for (auto const& ep : special) nodes += std::string(20, next_id++) + compact(ep);
    nodes += good_id + compact(good.endpoint());
    krpc_stand_in router("127.0.0.2", std::string(20, '\x21'));
    router.answer("*", "{\"mode\":\"reply\",\"r\":{\"token\":\"hex:c3d4\",\"nodes\":" + json_bytes(nodes) + "}}");

    host.dht->add_router_node(router.endpoint());
    host.dht->announce(node_id(std::string(20, '\x44')), 6881, 0, [](std::vector<boost::asio::ip::tcp::endpoint> const&) {});
    // The announce_peer needs the token from good's get_peers answer, so once it arrives the
    // lookup has run and the destinations are worth checking.
    auto const announced = [&] {
        for (auto const& r : good.records())
            if (r.has("q") && r.str("q") == "announce_peer") return true;
        return false;
    };
    ASSERT_TRUE(host.run_until(announced)) << good.log();

    // Comparing with the two allowed endpoints, not with the special list, makes a datagram to any
    // other address fail too.
    for (auto const& to : host.destinations)
        EXPECT_TRUE(to == router.endpoint() || to == good.endpoint()) << to;
    std::vector<udp::endpoint> in_table;
    host.dht->table().for_each_node(
        [](void* out, node_entry const& n) { static_cast<std::vector<udp::endpoint>*>(out)->push_back(n.ep()); },
        [](void* out, node_entry const& n) { static_cast<std::vector<udp::endpoint>*>(out)->push_back(n.ep()); },
        &in_table);
    for (auto const& ep : in_table)
        for (auto const& bad : special) EXPECT_NE(ep, bad);
    // Own endpoints: the bound one; with the unspecified address, any of this machine.
    EXPECT_FALSE(is_node_address_usable(host.settings, udp_ep("127.0.0.1", own)));
    EXPECT_TRUE(is_node_address_usable(host.settings, udp_ep("127.0.0.1", own + 1)));
    EXPECT_TRUE(is_node_address_usable(host.settings, udp_ep("127.0.0.5", own)));
    dht_settings any;
    any.own_endpoint = udp_ep("0.0.0.0", own);
    EXPECT_FALSE(is_node_address_usable(any, udp_ep("127.0.0.5", own)));
    EXPECT_TRUE(is_node_address_usable(any, udp_ep("127.0.0.5", own + 1)));
}

}  // namespace
}  // namespace libvelmora::bt
