// Ending the transport frees everything it holds: connections with posted receives,
// queued, in-flight and received control messages, packets waiting for the set's
// thread and completions not yet drained (the leak checker of the sanitizer build
// fails the program otherwise).
#include "libvelmora/net_io/udpt/udpts.hpp"

#include "udpt_wire.hpp"
#include "udpt_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::net_io::udpt_peer;

namespace udpt_test {
namespace {

TEST(udpt_lifetime, DestroyingTheSetFreesEveryPacket) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    // Acks are lost: A's first message stays in flight, the rest queued.
    b.wire->drop_if = [](sent_datagram const& d) { return (d.cmd & 31) == udpt_cmd_ctrl_ack; };
    for (int i = 0; i < 3; ++i) b.post(A, message(4, handshake_bytes("q" + std::to_string(i))), udpt_irp_send);
    b.pass();
    b.pass();
    // B holds A's first message received; A and B hold posted receives.
    for (int i = 0; i < 2; ++i) {
        b.post(A, message(-1), udpt_irp_receive);
        b.post(B, message(-1), udpt_irp_receive);
    }
    // Packets for the set's next pass, and completions not yet drained.
    b.wire->inject(B, udpt_cmd_ctrl, 1, "late");
    b.set->on_finished_pkt(get_ip_port_idx(A.ip, A.port), 0, message(4, "undrained"), udpt_irp_send);
    EXPECT_EQ(udpt_peer::in_flight_ctl(*b.conn(A)), 1u);
    EXPECT_EQ(udpt_peer::queued_ctl(*b.conn(A)), 2u);
    EXPECT_GE(udpt_peer::received_ctl(*b.conn(B)) + udpt_peer::posted_receives(*b.conn(B)), 1u);
    udpts::destroy();
    EXPECT_EQ(udpts::current(), nullptr);
}

TEST(udpt_lifetime, RemovingAConnectionFreesItsReceives) {
    udpt_bench b;
    auto* c = b.connect(A);
    for (int i = 0; i < 2; ++i) b.post(A, message(-1), udpt_irp_receive);
    EXPECT_EQ(udpt_peer::posted_receives(*c), 2u);
    EXPECT_EQ(b.set->remove_udpt(c), 0);
    EXPECT_EQ(b.set->size(), 0u);
}

}  // namespace
}  // namespace udpt_test
