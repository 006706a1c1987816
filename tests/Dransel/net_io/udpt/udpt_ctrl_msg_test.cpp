// The udpt control channel on the simulated wire: one message in flight in order, the
// resends and the failure, the receive window and history, the handshake message and
// delivery through posted receives, the missing handshake and the oversize refusal.
#include "libvelmora/net_io/udpt/udpt_ctrl_msg.hpp"

#include "udpt_wire.hpp"
#include "udpt_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::net_io::udpt_peer;

namespace udpt_test {
namespace {

std::uint64_t key(peer_addr a) { return get_ip_port_idx(a.ip, a.port); }

// Control packets sent to an address, as (seq, content).
std::vector<std::pair<int, std::string>> ctl_to(udpt_bench const& b, peer_addr to) {
    std::vector<std::pair<int, std::string>> out;
    for (auto const& d : b.sent(to, udpt_cmd_ctrl)) out.emplace_back(d.seq, d.content);
    return out;
}

TEST(udpt_ctrl, QueuedMessagesGoOneAtATimeInOrder) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.wire->log.clear();
    // A's messages are sent to A's address and arrive at the connection of B.
    for (std::string m : {"one", "two", "three"}) EXPECT_EQ(b.post(A, message(4, m), udpt_irp_send), 0);
    b.pass();
    EXPECT_EQ(ctl_to(b, A).size(), 1u);  // one in flight
    ASSERT_TRUE(b.run_until([&] { return b.of_kind(udpt_irp_send).size() == 3; }, 5000));
    auto ctl = ctl_to(b, A);
    ASSERT_EQ(ctl.size(), 3u);  // no resends on a lossless wire
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctl[i].first, i);
    EXPECT_EQ(ctl[0].second, "one");
    EXPECT_EQ(ctl[2].second, "three");
    // Each message leaves only after the previous one's ack was reported.
    auto sends = b.of_kind(udpt_irp_send);
    auto all = b.sent(A, udpt_cmd_ctrl);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sends[i].result, 0);
        EXPECT_EQ(sends[i].payload, (i == 0 ? "one" : i == 1 ? "two" : "three"));
        EXPECT_EQ(sends[i].key, key(A));
    }
    for (int i = 1; i < 3; ++i) EXPECT_GT(all[i].at, sends[i - 1].at - udpts::busy_sleep_ms) << i;
    // The receiver acknowledged each exactly once.
    auto acks = b.sent(B, udpt_cmd_ctrl_ack);
    ASSERT_EQ(acks.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(acks[i].seq, i);
}

TEST(udpt_ctrl, EveryAckLostMeansFiveSendsThenFailure) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.wire->log.clear();
    b.wire->drop_if = [](sent_datagram const& d) { return (d.cmd & 31) == udpt_cmd_ctrl_ack; };
    b.post(A, message(4, "lost"), udpt_irp_send);
    ASSERT_TRUE(b.run_until([&] { return !b.of_kind(udpt_irp_send).empty(); }, 15000));
    auto sends = b.sent(A, udpt_cmd_ctrl);
    ASSERT_EQ(sends.size(), 5u);
    for (std::size_t i = 1; i < sends.size(); ++i) {
        EXPECT_GT(sends[i].at - sends[i - 1].at, 2000) << i;
        EXPECT_LE(sends[i].at - sends[i - 1].at, 2040) << i;
        EXPECT_EQ(sends[i].seq, 0);
    }
    auto c = b.of_kind(udpt_irp_send).at(0);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.payload, "lost");
    // Each check comes one pass after its 2000 ms; the report crosses two more passes.
    EXPECT_GT(c.at - sends[0].at, 10000);
    EXPECT_LE(c.at - sends[0].at, 10000 + 8 * udpts::busy_sleep_ms);
}

TEST(udpt_ctrl, ReceiveRules) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    auto* rb = b.conn(B);
    b.wire->log.clear();
    // Until a first message is recorded only number 0 is taken; 5 gets no ack.
    b.wire->inject(B, udpt_cmd_ctrl, 5, handshake_bytes("five"));
    b.pass();
    EXPECT_TRUE(b.sent(B, udpt_cmd_ctrl_ack).empty());
    EXPECT_EQ(udpt_peer::received_ctl(*rb), 0u);
    // The handshake (number 0) on the accepted side: a new message of type 10, kind 0.
    b.wire->inject(B, udpt_cmd_ctrl, 0, handshake_bytes("hs"));
    b.pass();
    b.pass();
    auto accepted = b.of_kind(udpt_irp_accept);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].type, 10);
    EXPECT_EQ(accepted[0].payload, handshake_bytes("hs"));
    EXPECT_EQ(accepted[0].key, key(B));
    // Duplicates at 1500 and 2500 ms are acknowledged and never delivered again.
    b.post(B, message(-1), udpt_irp_receive);
    b.pass(1500);
    b.wire->inject(B, udpt_cmd_ctrl, 0, handshake_bytes("hs"));
    b.pass(1000);
    b.wire->inject(B, udpt_cmd_ctrl, 0, handshake_bytes("hs"));
    b.pass();
    EXPECT_EQ(b.sent(B, udpt_cmd_ctrl_ack).size(), 3u);
    EXPECT_TRUE(b.of_kind(udpt_irp_receive).empty());
    // Outside the window (21 or more ahead of the last accepted): dropped, no ack.
    b.wire->inject(B, udpt_cmd_ctrl, 21, "far");
    b.pass();
    EXPECT_EQ(b.sent(B, udpt_cmd_ctrl_ack).size(), 3u);
    // Inside: queued, acked and delivered into the posted receive as raw bytes.
    b.wire->inject(B, udpt_cmd_ctrl, 20, "near");
    b.pass();
    b.pass();
    EXPECT_EQ(b.sent(B, udpt_cmd_ctrl_ack).size(), 4u);
    auto got = b.of_kind(udpt_irp_receive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, -1);
    EXPECT_EQ(got[0].payload, "near");
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(udpt_peer::get_last_rcvd_ctl_seq(*rb), 20);
    // Numbers out of range are not taken.
    b.wire->inject(B, udpt_cmd_ctrl, 32767, "x");
    b.pass();
    EXPECT_EQ(b.sent(B, udpt_cmd_ctrl_ack).size(), 4u);
}

TEST(udpt_ctrl, WindowWrapsFrom32766ToZero) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.wire->inject(B, udpt_cmd_ctrl, 0, handshake_bytes("hs"));
    b.pass();
    // Walk the last accepted number round in steps of 20.
    for (int s = 20; s < 32767; s += 20) b.wire->inject(B, udpt_cmd_ctrl, s, "w");
    b.pass();
    EXPECT_EQ(udpt_peer::get_last_rcvd_ctl_seq(*b.conn(B)), 32760);
    b.wire->inject(B, udpt_cmd_ctrl, 32766, "w");
    b.wire->inject(B, udpt_cmd_ctrl, 0 + 10, "w");  // 32766 -> 10 is 11 ahead
    b.pass();
    EXPECT_EQ(udpt_peer::get_last_rcvd_ctl_seq(*b.conn(B)), 10);
}

TEST(udpt_ctrl, HandshakeNeedsSixtyEightBytes) {
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened" : "accepted");
        udpt_bench b;
        ASSERT_TRUE(b.open_pair(A, B));
        // The connection under test, and the address its peer's datagrams come from.
        const peer_addr who = opened ? A : B;
        if (opened) b.post(who, message(-1), udpt_irp_receive);
        b.wire->inject(who, udpt_cmd_ctrl, 0, std::string(67, 's'));
        b.pass();
        b.pass();
        EXPECT_FALSE(b.conn(who)->is_handshake_rcvd());
        EXPECT_TRUE(b.of_kind(udpt_irp_accept).empty());
        EXPECT_TRUE(b.of_kind(udpt_irp_receive).empty());
        b.wire->inject(who, udpt_cmd_ctrl, 1, std::string(68, 'H'));
        b.pass();
        b.pass();
        EXPECT_TRUE(b.conn(who)->is_handshake_rcvd());
        auto got = b.of_kind(opened ? udpt_irp_receive : udpt_irp_accept);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, 10);
        EXPECT_EQ(got[0].payload, std::string(68, 'H'));
    }
}

TEST(udpt_ctrl, HandshakeOnAnOpenedConnectionWaitsForAReceive) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.wire->log.clear();
    b.wire->inject(A, udpt_cmd_ctrl, 0, handshake_bytes("hs"));
    b.wire->inject(A, udpt_cmd_ctrl, 1, "bitfield");
    b.run_for(1000);
    // Both acked, nothing delivered, the handshake not taken for an ordinary message.
    EXPECT_EQ(b.sent(A, udpt_cmd_ctrl_ack).size(), 2u);
    EXPECT_FALSE(b.conn(A)->is_handshake_rcvd());
    EXPECT_TRUE(b.of_kind(udpt_irp_receive).empty());
    b.post(A, message(-1), udpt_irp_receive);
    b.pass();
    b.pass();
    auto got = b.of_kind(udpt_irp_receive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 10);
    // After it, messages wait (acked) for posted receives, in order.
    b.wire->inject(A, udpt_cmd_ctrl, 2, "have");
    b.run_for(500);
    EXPECT_EQ(b.of_kind(udpt_irp_receive).size(), 1u);
    for (int i = 0; i < 2; ++i) b.post(A, message(-1), udpt_irp_receive);
    b.run_for(200);
    got = b.of_kind(udpt_irp_receive);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].payload, "bitfield");
    EXPECT_EQ(got[1].type, -1);
    EXPECT_EQ(got[2].payload, "have");
}

TEST(udpt_ctrl, AcceptedConnectionWithoutHandshakeFailsAfterTheTimeOut) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    auto* rb = b.conn(B);
    const std::int64_t start = rb->get_start_time();
    b.run_for(start + 60000 - udpt_bench::now(), 1000);
    b.set->run_pass();
    EXPECT_NE(b.conn(B), nullptr);  // exactly 60000 ms old
    b.advance_to(start + 60001);
    b.set->run_pass();
    EXPECT_EQ(b.conn(B), nullptr);
    EXPECT_NE(b.conn(A), nullptr);  // the opened side has no such rule
}

TEST(udpt_ctrl, OversizeContentIsRefusedAtOnce) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.wire->log.clear();
    b.post(A, message(5, std::string(1400, 'b')), udpt_irp_send);
    b.post(A, message(5, std::string(1399, 'c')), udpt_irp_send);
    ASSERT_TRUE(b.run_until([&] { return b.of_kind(udpt_irp_send).size() == 2; }, 5000));
    auto sends = b.of_kind(udpt_irp_send);
    EXPECT_EQ(sends[0].result, -1);
    EXPECT_EQ(sends[0].payload.size(), 1400u);
    EXPECT_EQ(sends[1].result, 0);
    auto ctl = ctl_to(b, A);
    ASSERT_EQ(ctl.size(), 1u);
    EXPECT_EQ(ctl[0].first, 0);  // the refused one took no number
    EXPECT_EQ(ctl[0].second.size(), 1399u);
}

TEST(udpt_ctrl, DataSendsGoToTheDataLayersAndCompleteAtOnce) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.post(A, message(6), udpt_irp_send);
    b.post(A, message(7, "block"), udpt_irp_send);
    b.pass();
    auto sends = b.of_kind(udpt_irp_send);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].result, 0);
    EXPECT_EQ(sends[0].type, 6);
    EXPECT_EQ(sends[1].result, 0);
    // The upload side keeps the block: the completion carries no payload.
    EXPECT_EQ(sends[1].payload, "");
}

}  // namespace
}  // namespace udpt_test
