// Relay connect requests (the relay's record of a request and back, the request as
// built and logged) and the traversal statistics (what each ended session counts, the
// relay's failure notices, the report's value and its clearing).
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"
#include "libvelmora/p2p_nat_service/relay_connect.hpp"

#include "traversal_fixture.hpp"

#include <gtest/gtest.h>

using namespace traversal_test;

namespace {

using counters = p2p::nat_traversal_statistics::counters;
using pair_t = p2p::nat_traversal_statistics::counter_pair;

}  // namespace

// The record's fields get values that differ between requester and target, so a swap of the two
// sides would show: the requester becomes the message's local peer and the target its remote peer.
// Addresses and ports go in as network byte order and must come out readable unchanged.
TEST(RelayConnect, DeliveredRecordBecomesTheSessionManagersRecord) {
    struct result_case {
        std::uint32_t delivered;
        std::int64_t taken;
    };
    // A delivered result of 1 is taken as 0, while 2 and 3 pass through as they are.
    for (result_case const c : {result_case{0, 0}, result_case{1, 0}, result_case{2, 2}, result_case{3, 3}}) {
        p2p::kx_proxy_call call;
        std::memcpy(call.requester_peer_id, peer(0xA1).data(), 20);
        std::memcpy(call.target_peer_id, peer(0xB2).data(), 20);
        call.requester_peer_type = -2;
        call.target_peer_type = 3;
        call.public_ip = inet_addr("203.0.113.1");
        call.public_port = htons(40000);
        call.local_ip = inet_addr("192.0.2.2");
        call.local_port = htons(9699);
        call.nat_type = -1;
        call.mode = 1;
        call.sn = -5;  // sign-extended
        call.result = c.delivered;
        std::memset(call.infohash, 0x5A, 20);
        p2p::proxy_message const pm = p2p::delivered_request(call);
        EXPECT_EQ(pm.result(), c.taken) << c.delivered;
        EXPECT_EQ(pm.local_peer_id(), peer(0xA1));
        EXPECT_EQ(pm.remote_peer_id(), peer(0xB2));
        EXPECT_EQ(pm.local_peer_type(), -2);
        EXPECT_EQ(pm.remote_peer_type(), 3);
        EXPECT_EQ(pm.sn(), -5);
        EXPECT_EQ(pm.mode(), 1);
        EXPECT_EQ(pm.nat_addr().type(), -1);
        // Nothing set in the record above gives a location, so the rebuilt address has to hold 0
        // there.
        EXPECT_EQ(pm.nat_addr().location(), 0);
        EXPECT_EQ(endpoint_text(pm.nat_addr().public_addr()), "203.0.113.1:40000");
        EXPECT_EQ(endpoint_text(pm.nat_addr().local()), "192.0.2.2:9699");
        EXPECT_EQ(pm.infohash_id(), std::string(20, '\x5A'));
    }
}

// One message shows two results: it holds 2, which is what the log prints, while proxy_call writes
// 0 into the record for the relay.
TEST(RelayConnect, RequestRecordCarriesResultZeroWhileItsLogShowsTwo) {
    libvelmora::logger::testing::line_recorder log;
    p2p::nataddr const own = record("203.0.113.1", 40000, 1, "192.0.2.2", 9699);
    p2p::proxy_message pm = p2p::make_connect_request(peer(0xB2), peer(0xA1), own, "", 1);
    pm.local_peer_type(5);
    EXPECT_EQ(pm.result(), 2);
    auto const call = p2p::proxy_call(pm, p2p::kx_proxy_call::connect_kind);
    EXPECT_EQ(call->result, 0u);
    // The empty infohash given above fills the record's field with 20 zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(call->infohash), 20), std::string(20, '\0'));
    EXPECT_EQ(call->target_peer_type, 3);
    EXPECT_EQ(call->requester_peer_type, 5);
    // Compared as an unsigned byte because 177 does not fit a signed one, where the same bits read
    // as -79.
    EXPECT_EQ(static_cast<std::uint8_t>(call->kind), 177);
    EXPECT_EQ(call->version, 1u);
    EXPECT_EQ(call->mode, 1);
    // The record holds the sn in 32 bits, so the message's 64-bit value is narrowed the same way
    // before comparing.
    EXPECT_EQ(call->sn, static_cast<std::int32_t>(pm.sn()));
    EXPECT_EQ(call->public_ip, inet_addr("203.0.113.1"));
    EXPECT_EQ(call->public_port, htons(40000));
    EXPECT_EQ(call->local_ip, inet_addr("192.0.2.2"));
    EXPECT_EQ(call->local_port, htons(9699));
    EXPECT_EQ(call->nat_type, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(call->requester_peer_id), 20), std::string(peer(0xA1)));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(call->target_peer_id), 20), std::string(peer(0xB2)));

    // Sent: logged with result 2 (the relay client is not logged in here, so it only
    // logs that no task was made).
    std::int64_t const sn = p2p::proxy_connect_user(pm, p2p::kx_proxy_call::connect_kind, record("203.0.113.5", 41000, 1));
    // The caller gets the message's sn back even though no relay task came of the call.
    EXPECT_EQ(sn, pm.sn());
    EXPECT_TRUE(log.has_line(p2p::traversal_log_module, "ProxyConnectUser, " + p2p::pm_to_str(pm) + "|"));
    EXPECT_NE(p2p::pm_to_str(pm).find(",result:2,"), std::string::npos);
}

TEST(RelayConnect, RecordSurvivesTheRelayWireBothWays) {
    // The relay client's body of message 308 is what the server hands on in 309.
    p2p::proxy_message pm =
        p2p::make_connect_request(peer(0xB2), peer(0xA1), record("203.0.113.1", 40000, 9), "0123456789abcdefghij", 1);
    // The round trip is message to record, record to body, body behind a prefix to a second
    // record, and that record to a message again.
    auto const call = p2p::proxy_call(pm, p2p::kx_proxy_call::connect_kind);
    std::string body(p2p::agentd_call_body_len, '\0');
    p2p::agentd_protocol_adapter::encode_cmd(call.get(), body.data());
    // The decoder expects the body 18 bytes into its input; the prefix stays zero here, and a
    // return of 0 means the record was decoded.
    std::string deliver(18, '\0');
    deliver += body;
    p2p::kx_proxy_call back;
    ASSERT_EQ(p2p::agentd_protocol_adapter::decode_deliver_msg(deliver.data(), &back), 0);
    p2p::proxy_message const got = p2p::delivered_request(back);
    EXPECT_EQ(got.sn(), static_cast<std::int32_t>(pm.sn()));
    EXPECT_EQ(got.local_peer_id(), peer(0xA1));
    EXPECT_EQ(got.remote_peer_id(), peer(0xB2));
    EXPECT_EQ(got.nat_addr(), pm.nat_addr());
    // These 20 characters fill the infohash field exactly, so they come back with no padding.
    EXPECT_EQ(got.infohash_id(), "0123456789abcdefghij");
    // The message built above holds 2, but proxy_call put 0 on the wire, so 0 is what arrives.
    EXPECT_EQ(got.result(), 0);
}

// In each pair the first number rises for every counted session and the second only when the
// status is 4. Own type 1 counts only against peer type 1, with the mode choosing A (1) or B (2).
// Own types 3 and 9 always count in C and E, and also in D and F when the peer is type 1. Other
// own types count nothing.
TEST(TraversalStatistics, EndedSessionsCount) {
    struct count_case {
        int own, peer;
        std::int64_t status, mode;
        counters expected;
    };
    count_case const cases[] = {
        {1, 1, 4, 1, {.a = {1, 1}}},
        {1, 1, 5, 2, {.b = {1, 0}}},
        {1, 2, 4, 1, {}},
        {1, 3, 4, 2, {}},
        {3, 1, 4, 1, {.c = {1, 1}, .d = {1, 1}}},
        {3, 2, 4, 2, {.c = {1, 1}}},
        {3, 1, 5, 2, {.c = {1, 0}, .d = {1, 0}}},
        {9, 1, 4, 1, {.e = {1, 1}, .f = {1, 1}}},
        {9, 4, 3, 1, {.e = {1, 0}}},
        {2, 1, 4, 1, {}},
        {0, 1, 4, 1, {}},
    };
    for (count_case const& c : cases) {
        // A new table for each case keeps one case's counts out of the next.
        p2p::nat_traversal_statistics s;
        s.update_traversal_info(c.own, c.peer, c.status, c.mode);
        EXPECT_EQ(s.snapshot(), c.expected) << "own " << c.own << " peer " << c.peer << " status " << c.status;
    }
}

// A failure notice takes 1 from the first number of the pairs that the two types select and leaves
// the second alone. It carries no mode, so types 1 and 1 always take from A, never from B.
TEST(TraversalStatistics, RelayFailureWithdrawsAnAttempt) {
    struct fail_case {
        int own, peer;
        counters expected;  // from a table where every pair is {2, 1}
    };
    counters const start{{2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}};
    fail_case const cases[] = {
        {1, 1, {{1, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}}},
        {1, 3, start},
        {3, 1, {{2, 1}, {2, 1}, {1, 1}, {1, 1}, {2, 1}, {2, 1}}},
        {3, 9, {{2, 1}, {2, 1}, {1, 1}, {2, 1}, {2, 1}, {2, 1}}},
        {9, 1, {{2, 1}, {2, 1}, {2, 1}, {2, 1}, {1, 1}, {1, 1}}},
        {2, 1, start},
    };
    for (fail_case const& c : cases) {
        p2p::nat_traversal_statistics s;
        // Each combination ends once with status 4, adding {1, 1}, and once with status 5, adding
        // {1, 0}, which makes {2, 1}. The four combinations fill A, B, C with D, and E with F.
        for (auto [own, peer, mode] : {std::tuple{1, 1, 1}, {1, 1, 2}, {3, 1, 1}, {9, 1, 1}}) {
            s.update_traversal_info(own, peer, 4, mode);
            s.update_traversal_info(own, peer, 5, mode);
        }
        ASSERT_EQ(s.snapshot(), start);
        // The answer is 0 even for type pairs that change nothing, such as 1 and 3.
        EXPECT_EQ(s.notify_proxy_fail(c.own, c.peer), 0);
        EXPECT_EQ(s.snapshot(), c.expected) << "own " << c.own << " peer " << c.peer;
    }
    // Below zero is allowed.
    p2p::nat_traversal_statistics s;
    // The new table starts at zero, so a single notice with no session before it leaves {-1, 0};
    // the counters must stay signed.
    s.notify_proxy_fail(1, 1);
    EXPECT_EQ(s.snapshot().a, (pair_t{-1, 0}));
}

TEST(TraversalStatistics, ReportValueListsItsPairsAndEveryReportClears) {
    p2p::nat_traversal_statistics s;
    s.update_traversal_info(3, 1, 4, 1);  // C and D
    s.update_traversal_info(3, 2, 5, 1);  // C only
    s.update_traversal_info(1, 1, 4, 1);  // A
    s.update_traversal_info(1, 1, 5, 2);  // B
    s.update_traversal_info(9, 1, 5, 1);  // E and F
    std::uint32_t const ip = inet_addr("203.0.113.1");
    // After the leading 1, the address and the own type come D's pair {1, 1} and then C's {2, 1},
    // as the second type 3 session counted in C alone.
    EXPECT_EQ(s.traversal_value(3, ip), "1|203.0.113.1|3|1|1|2|1") << "D before C";
    EXPECT_EQ(s.traversal_value(1, ip), "1|203.0.113.1|1|1|1|1|0");
    EXPECT_EQ(s.traversal_value(9, ip), "1|203.0.113.1|9|1|0|1|0");
    // Own types without pairs of their own give an empty value.
    for (int other : {0, 2, 4, 6, 10, 11}) EXPECT_EQ(s.traversal_value(other, ip), "") << other;
    // Own type 2 has no pairs to report, yet its report must clear the table as well. Sessions are
    // added anew in each round so that there is something to clear, and pairs of other own types
    // have to go too.
    for (int own : {1, 2, 3, 9}) {
        s.update_traversal_info(1, 1, 4, 2);
        s.update_traversal_info(3, 1, 4, 1);
        s.labin_reporter_traversalinfo(own);
        EXPECT_EQ(s.snapshot(), counters{}) << "own " << own;
    }
}
