// The udpt handshake on the simulated wire and the virtual clock: SYN numbers, the
// active and passive sessions with their resends and failures, header forms of
// scrambling connections, and the connection's two age tests.
#include "libvelmora/net_io/udpt/udpt_syn.hpp"

#include "udpt_wire.hpp"

#include <gtest/gtest.h>

namespace udpt_test {
namespace {

// Moves the clock to the next run time whose SYN number is `seq` (past now).
void advance_to_syn_number(udpt_bench& b, int seq) {
    const std::int64_t now = udpt_bench::now();
    std::int64_t t = seq;
    while (t <= now) t += 32767;
    b.advance_to(t);
}

TEST(udpt_handshake, SynNumberIsRunTimeModulo32767) {
    for (int seq : {7233 /* run time 40000 */, 0 /* run time 32767 */}) {
        SCOPED_TRACE(seq);
        udpt_bench b;
        ASSERT_NE(b.connect(P), nullptr);
        advance_to_syn_number(b, seq);
        b.set->run_pass();
        auto syns = b.sent(P, udpt_cmd_syn);
        ASSERT_EQ(syns.size(), 1u);
        EXPECT_EQ(syns[0].cmd, udpt_cmd_syn);
        EXPECT_EQ(syns[0].seq, seq);
        EXPECT_EQ(syns[0].header_bytes, 5);
        EXPECT_TRUE(syns[0].content.empty());
    }
}

TEST(udpt_handshake, ActiveSideChecksTheAckAndReportsSuccessOnce) {
    udpt_bench b;
    auto* c = b.connect(P);
    b.pass();
    auto syns = b.sent(P, udpt_cmd_syn);
    ASSERT_EQ(syns.size(), 1u);
    const int s = syns[0].seq;
    // ACK S and ACK S + 2 are not the answer.
    b.wire->inject(P, udpt_cmd_ack, s);
    b.wire->inject(P, udpt_cmd_ack, s + 2);
    b.pass();
    EXPECT_EQ(c->get_udpt_state(), udpt_syn_sent);
    EXPECT_TRUE(b.sent(P, udpt_cmd_ack).empty());
    b.wire->inject(P, udpt_cmd_ack, s + 1);
    b.pass();
    auto acks = b.sent(P, udpt_cmd_ack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].seq, s + 2);
    EXPECT_EQ(c->get_udpt_state(), udpt_established);
    EXPECT_TRUE(b.done.empty());  // reaches the queue's owner on the next pass
    for (int i = 0; i < 5; ++i) b.pass();
    auto connects = b.of_kind(udpt_irp_connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].result, 0);
    EXPECT_EQ(connects[0].key, get_ip_port_idx(P.ip, P.port));
    EXPECT_EQ(connects[0].packet, nullptr);
    // Established: every ACK is answered with its number + 1.
    b.wire->inject(P, udpt_cmd_ack, 102);
    b.pass();
    acks = b.sent(P, udpt_cmd_ack);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].seq, 103);
}

TEST(udpt_handshake, ActiveSideResendsWithFreshNumbersAndFailsAfterSevenSeconds) {
    udpt_bench b;
    auto* c = b.connect(P);
    b.pass();
    const std::int64_t t0 = b.sent(P, udpt_cmd_syn).at(0).at;
    b.run_until([&] { return !b.of_kind(udpt_irp_connect).empty(); }, 10000);
    auto syns = b.sent(P, udpt_cmd_syn);
    ASSERT_EQ(syns.size(), 3u);
    const std::int64_t step = udpts::busy_sleep_ms;
    for (auto [i, after] : {std::pair{1, 1000}, std::pair{2, 3000}}) {
        EXPECT_GT(syns[i].at - t0, after) << i;
        EXPECT_LE(syns[i].at - t0, after + 2 * step) << i;
    }
    EXPECT_NE(syns[0].seq, syns[1].seq);
    EXPECT_NE(syns[1].seq, syns[2].seq);
    auto connects = b.of_kind(udpt_irp_connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].result, -1);
    EXPECT_GT(connects[0].at - t0, 7000);
    EXPECT_LE(connects[0].at - t0, 7000 + 4 * step);
    EXPECT_EQ(c->get_udpt_state(), udpt_failed);
    // Failed: idle until its owner closes it; nothing more is sent or reported.
    const auto sent = b.wire->sent_count;
    b.run_for(10000);
    EXPECT_EQ(b.wire->sent_count, sent);
    EXPECT_EQ(b.of_kind(udpt_irp_connect).size(), 1u);
    EXPECT_EQ(b.set->size(), 1u);
}

TEST(udpt_handshake, PassiveSideAnswersAndChecksTheFinalAck) {
    udpt_bench b;
    b.wire->inject(P, udpt_cmd_syn, 100);
    b.pass();
    auto* c = b.conn(P);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_udpt_mode(), udpt_mode_accepted);
    auto acks = b.sent(P, udpt_cmd_ack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].seq, 101);
    for (int wrong : {101, 103}) {
        b.wire->inject(P, udpt_cmd_ack, wrong);
        b.pass();
        EXPECT_EQ(c->get_udpt_state(), udpt_ack_sent) << wrong;
    }
    b.wire->inject(P, udpt_cmd_ack, 102);
    b.pass();
    EXPECT_EQ(c->get_udpt_state(), udpt_established);
    EXPECT_TRUE(b.done.empty());  // the passive side reports nothing itself
}

TEST(udpt_handshake, PassiveSideWithoutFinalAckResendsThenIsDeleted) {
    udpt_bench b;
    b.wire->inject(P, udpt_cmd_syn, 100);
    b.pass();
    const std::int64_t t1 = b.sent(P, udpt_cmd_ack).at(0).at;
    const std::int64_t step = udpts::busy_sleep_ms;
    b.run_until([&] { return b.conn(P) == nullptr; }, 10000);
    const std::int64_t gone = udpt_bench::now();
    auto acks = b.sent(P, udpt_cmd_ack);
    ASSERT_EQ(acks.size(), 4u);
    const int expected_seq[] = {101, 102, 103, 104};
    const std::int64_t expected_at[] = {0, 500, 1500, 3500};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(acks[i].seq, expected_seq[i]) << i;
        if (i > 0) {
            EXPECT_GT(acks[i].at - t1, expected_at[i]) << i;
            // Each expiry is seen one pass late and restarts the timer from there.
            EXPECT_LE(acks[i].at - t1, expected_at[i] + (i + 1) * step) << i;
        }
    }
    EXPECT_GT(gone - t1, 7500);
    EXPECT_LE(gone - t1, 7500 + 5 * step);
    EXPECT_EQ(b.set->size(), 0u);
}

TEST(udpt_handshake, TimeOutAckIsAnsweredByAnEstablishedActiveSide) {
    // The pair on the wire: the passive side's time-out ACK numbers follow the active
    // side's answers, and its final ACK S + 2 establishes it.
    udpt_bench b;
    b.wire->mirror(A, B);
    b.connect(A);
    // The active side's ACK S + 2 is lost once: the passive side resends ACK S + 2 as
    // a time-out ACK, which the active side answers with S + 3... but the passive side
    // has then moved on to S + 3, so that answer establishes it.
    bool dropped = false;
    b.wire->drop_if = [&](sent_datagram const& d) {
        if (!dropped && d.to == A && d.cmd == udpt_cmd_ack) return dropped = true;
        return false;
    };
    ASSERT_TRUE(b.run_until([&] {
        auto* y = b.conn(B);
        return y != nullptr && y->get_udpt_state() == udpt_established;
    }, 5000));
    auto to_b = b.sent(B, udpt_cmd_ack);  // passive side's ACKs (sent to B's address)
    auto to_a = b.sent(A, udpt_cmd_ack);  // active side's ACKs
    ASSERT_GE(to_b.size(), 2u);
    ASSERT_GE(to_a.size(), 2u);
    const int s1 = to_b[0].seq;               // S + 1
    EXPECT_EQ(to_a[0].seq, s1 + 1);           // S + 2, lost
    EXPECT_EQ(to_b[1].seq, s1 + 1);           // time-out ACK S + 2
    EXPECT_EQ(to_a[1].seq, s1 + 2);           // answered with S + 3
}

TEST(udpt_handshake, RepeatedSynInAckSentStateIsAnsweredAgain) {
    udpt_bench b;
    b.wire->inject(P, udpt_cmd_syn, 100);
    b.pass();
    b.pass(500);  // within 2000 ms: a repeat, not a reconnect
    b.wire->inject(P, udpt_cmd_syn, 500);
    b.pass();
    auto acks = b.sent(P, udpt_cmd_ack);
    ASSERT_GE(acks.size(), 2u);
    EXPECT_EQ(acks.back().seq, 501);
    auto* c = b.conn(P);
    b.wire->inject(P, udpt_cmd_ack, 102);  // the old number no longer counts
    b.pass();
    EXPECT_EQ(c->get_udpt_state(), udpt_ack_sent);
    b.wire->inject(P, udpt_cmd_ack, 502);
    b.pass();
    EXPECT_EQ(c->get_udpt_state(), udpt_established);
}

TEST(udpt_handshake, SynToAnActiveSideIsDeletedWithoutReply) {
    udpt_bench b;
    auto* c = b.connect(P);
    b.pass();
    b.wire->inject(P, udpt_cmd_syn, 42);
    b.pass();
    EXPECT_TRUE(b.sent(P, udpt_cmd_ack).empty());
    EXPECT_EQ(c->get_udpt_state(), udpt_syn_sent);
    EXPECT_EQ(b.set->size(), 1u);
}

TEST(udpt_handshake, HeaderFormFollowsTheScrambleMode) {
    {
        // Created with the scramble flag: SYN with command 33, header scrambled.
        udpt_bench b;
        auto* c = b.connect(P, true);
        b.pass();
        auto syns = b.sent(P, udpt_cmd_syn);
        ASSERT_EQ(syns.size(), 1u);
        EXPECT_EQ(syns[0].cmd, udpt_cmd_syn + udpt_cmd_scrambled);
        EXPECT_EQ(syns[0].header_bytes, 9);
        EXPECT_TRUE(syns[0].scrambled);
        EXPECT_EQ(c->get_encrypt_mode(), 1);
        // A packet already marked keeps its command.
        udpt_packet p(37, P.port, P.ip, 9);
        c->send(&p);
        EXPECT_EQ(b.wire->log.back().cmd, 37);
        EXPECT_TRUE(b.wire->log.back().scrambled);
    }
    {
        // A plain connection takes the peer's form: the 9-byte header after a scrambled
        // command above 32, the 5-byte one after such a command came unscrambled.
        udpt_bench b;
        auto* c = b.connect(P);
        b.pass();
        const int s = b.sent(P, udpt_cmd_syn).at(0).seq;
        b.wire->inject(P, udpt_cmd_ack + udpt_cmd_scrambled, s + 1, {}, 1);
        b.pass();
        auto acks = b.sent(P, udpt_cmd_ack);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].cmd, udpt_cmd_ack + udpt_cmd_scrambled);
        EXPECT_TRUE(acks[0].scrambled);
        EXPECT_EQ(c->get_encrypt_mode(), 1);
        b.wire->inject(P, udpt_cmd_ack + udpt_cmd_scrambled, 200, {}, 0);
        b.pass();
        acks = b.sent(P, udpt_cmd_ack);
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[1].cmd, udpt_cmd_ack);
        EXPECT_EQ(acks[1].header_bytes, 5);
        EXPECT_FALSE(acks[1].scrambled);
        EXPECT_EQ(acks[1].seq, 201);
        EXPECT_EQ(c->get_encrypt_mode(), 0);
    }
}

TEST(udpt_handshake, AgeTests) {
    udpt_bench b;
    auto* c = b.connect(P);
    const std::int64_t start = c->get_start_time();
    b.advance_to(start + 1999);
    EXPECT_FALSE(c->is_new_syn());
    b.advance_to(start + 2000);
    EXPECT_TRUE(c->is_new_syn());
    b.advance_to(start + 60000);
    EXPECT_FALSE(c->if_time_out());
    b.advance_to(start + 60001);
    EXPECT_TRUE(c->if_time_out());
}

}  // namespace
}  // namespace udpt_test
