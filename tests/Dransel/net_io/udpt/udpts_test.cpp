// The udpt connection set: passive connections made by SYNs, the reconnect rule, the
// half-open bound, routing of packets without a connection, failed connections,
// refused additions, requests for deleted connections and the loop's sleeps.
#include "libvelmora/net_io/udpt/udpts.hpp"

#include "udpt_peer.hpp"
#include "udpt_wire.hpp"

#include <gtest/gtest.h>

namespace udpt_test {
namespace {

using libvelmora::logger::testing::line_recorder;

bool has_line_starting(line_recorder const& r, std::string const& head) {
    for (auto const& [module, text] : r.lines())
        if (module == 1 && text.rfind(head, 0) == 0) return true;
    return false;
}

TEST(udpts_set, UnknownSynMakesAPassiveConnectionAnsweredInTheSamePass) {
    udpt_bench b;
    b.wire->inject(P, udpt_cmd_syn, 100);
    b.pass();
    ASSERT_EQ(b.set->size(), 1u);
    auto* c = b.conn(P);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_udpt_mode(), udpt_mode_accepted);
    EXPECT_EQ(c->get_encrypt_mode(), 0);
    EXPECT_EQ(b.set->get_global_meter().get_passive_connect(), 1u);
    EXPECT_EQ(b.sent(P, udpt_cmd_ack).size(), 1u);
    EXPECT_EQ(b.set->half_open(), 1u);
}

TEST(udpts_set, ReconnectRuleByAgeOfTheConnection) {
    udpt_bench b;
    line_recorder log;
    b.wire->inject(P, udpt_cmd_syn, 100);
    b.pass();
    auto* first = b.conn(P);
    const std::int64_t start = first->get_start_time();
    // 1500 ms old: a repeat; the connection answers it itself.
    b.advance_to(start + 1500);
    b.wire->inject(P, udpt_cmd_syn, 300);
    b.pass(0);
    EXPECT_FALSE(has_line_starting(log, "|reconnect peer|"));
    EXPECT_EQ(b.sent(P, udpt_cmd_ack).back().seq, 301);
    // 2500 ms old: the duplicate-link handling runs, and the SYN still goes to the old
    // connection (its address has no socket handle, and it is younger than 60 s).
    b.advance_to(start + 2500);
    b.wire->inject(P, udpt_cmd_syn, 500);
    b.pass(0);
    EXPECT_TRUE(has_line_starting(log, "|reconnect peer|"));
    EXPECT_EQ(b.conn(P), first);
    EXPECT_EQ(b.sent(P, udpt_cmd_ack).back().seq, 501);
    EXPECT_EQ(b.set->size(), 1u);
}

TEST(udpts_set, SynToAConnectionWithoutHandleOlderThanTheTimeOutReplacesIt) {
    udpt_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    auto* old_b = b.conn(B);
    b.run_for(61000, 1000);
    ASSERT_EQ(b.conn(A) != nullptr, true);
    // B's peer starts over: the old link (older than 60 s, no handle) goes at once and
    // the SYN with it; the next SYN builds a new connection.
    b.wire->inject(A, udpt_cmd_syn, 700);  // arrives from A: for the connection of A
    b.pass();
    EXPECT_EQ(b.conn(A), nullptr);
    b.wire->inject(A, udpt_cmd_syn, 900);
    b.pass();
    ASSERT_NE(b.conn(A), nullptr);
    EXPECT_EQ(b.conn(A)->get_udpt_mode(), udpt_mode_accepted);
    (void)old_b;
}

TEST(udpts_set, HalfOpenConnectionsAreBounded) {
    udpt_bench b;
    const auto cap = static_cast<int>(b.set->max_half_open());
    ASSERT_EQ(cap, 1024);
    for (int i = 0; i < cap + 5; ++i) b.wire->inject(addr("10.1.0.1", static_cast<std::uint16_t>(1000 + i)), udpt_cmd_syn, i);
    b.pass();
    EXPECT_EQ(b.set->size(), static_cast<std::size_t>(cap));
    EXPECT_EQ(udpt_peer::refused_syn_count(*b.set), 5u);
    EXPECT_EQ(b.set->get_global_meter().get_passive_connect(), static_cast<std::uint32_t>(cap));
    // A connection of an address that has one still takes its SYNs.
    b.wire->inject(addr("10.1.0.1", 1000), udpt_cmd_syn, 77);
    b.pass();
    EXPECT_EQ(udpt_peer::refused_syn_count(*b.set), 5u);
    // The half-open ones fail (no final ACK) and make room again.
    b.run_until([&] { return b.set->size() == 0; }, 10000);
    EXPECT_EQ(b.set->half_open(), 0u);
    b.wire->inject(P, udpt_cmd_syn, 1);
    b.pass();
    EXPECT_NE(b.conn(P), nullptr);
}

TEST(udpts_set, PacketsWithoutConnectionAreDeleted) {
    udpt_bench b;
    b.wire->inject(P, udpt_cmd_minipiece, 3, std::string(20, 'm'));
    b.wire->inject(P, udpt_cmd_ack, 3);
    b.wire->inject(P, udpt_cmd_ctrl, 0, handshake_bytes("x"));
    b.pass();
    EXPECT_EQ(b.set->size(), 0u);
    EXPECT_TRUE(b.wire->log.empty());
}

TEST(udpts_set, FailureReportsDeleteOnceAndRequestsAfterwardsAreRefused) {
    udpt_bench b;
    auto* c = b.connect(P);
    auto* other = b.connect(addr("10.0.0.6", 7000));
    b.set->on_notify_udpt_fail(P.ip, P.port);
    b.set->on_notify_udpt_fail(P.ip, P.port);
    b.set->do_clear_fail_udpt();
    EXPECT_EQ(b.set->size(), 1u);
    EXPECT_EQ(b.conn(P), nullptr);
    auto* pkt = message(5, "have");
    EXPECT_EQ(b.set->post_irp_to_peer(c, pkt, udpt_irp_send), -1);  // not touched
    delete pkt;
    EXPECT_EQ(b.set->remove_udpt(c), 0);  // not in the set: nothing
    EXPECT_EQ(b.set->size(), 1u);
    EXPECT_EQ(b.set->remove_udpt(other), 0);
    EXPECT_EQ(b.set->size(), 0u);
}

TEST(udpts_set, AdditionsRefused) {
    udpt_bench b;
    struct row {
        peer_addr a;
        char const* why;
    };
    for (row r : {row{{0, P.port}, "address 0"}, row{{P.ip, 0}, "port 0"}}) {
        EXPECT_EQ(b.set->add_udpt(r.a.ip, r.a.port, udpt_syn_sent, false), nullptr) << r.why;
        EXPECT_EQ(b.set->add_udpt(r.a.ip, r.a.port, udpt_listen, false), nullptr) << r.why;
    }
    ASSERT_NE(b.connect(P), nullptr);
    EXPECT_EQ(b.connect(P), nullptr) << "an address that has a connection";
    EXPECT_EQ(b.set->add_udpt(P.ip, P.port, udpt_listen, false), nullptr);
    EXPECT_EQ(b.set->size(), 1u);
    // A SYN from address 0 makes nothing either.
    b.wire->inject({0, P.port}, udpt_cmd_syn, 1);
    b.pass();
    EXPECT_EQ(b.set->size(), 1u);
    // A cancel for a handle without a connection.
    EXPECT_EQ(b.set->post_irp_cancel2udpt(1, 0, 16384, 5), -1);
}

TEST(udpts_set, LoopSleepsTwentyMsWhileBusyAndHundredAfterFiveIdleSeconds) {
    udpt_bench b;
    EXPECT_EQ(b.pass(), 20);
    // Packets every 10 ms keep it busy.
    for (int i = 0; i < 600; ++i) {
        b.wire->inject(P, udpt_cmd_minipiece, i, std::string(20, 'm'));
        EXPECT_EQ(b.pass(10), 20) << i;
    }
    // Idle: 20 ms until more than 5 s have passed since the last work, then 100 ms.
    const std::int64_t last_work = udpt_bench::now();
    int sleep = 20;
    while (sleep == 20) sleep = b.pass(20);
    EXPECT_EQ(sleep, 100);
    EXPECT_GT(udpt_bench::now() - last_work, 5000);
    EXPECT_LE(udpt_bench::now() - last_work, 5040);
    EXPECT_EQ(b.pass(100), 100);
    // The first packet brings it back to 20 ms after that pass.
    b.wire->inject(P, udpt_cmd_minipiece, 1, std::string(20, 'm'));
    EXPECT_EQ(b.pass(100), 20);
}

TEST(udpts_set, ThreadRunsPassesAndStopsOnDestroy) {
    // The set's own thread on the real clock: a SYN queued from another thread is
    // answered, and destroy stops the thread and frees everything.
    support::programHome();
    auto wire = boost::make_shared<udpt_wire>();
    net_io_subject subject;
    net_io_peer::add_udphandler(*net_io_udp_handler_mgmt::instance(), wire);
    udpt_observer::instance()->attach2sub(&subject);
    net_io_udp_handler_mgmt::instance()->register_subject(&subject);
    set_udpt_packet_sink(&udpts::deliver);
    ASSERT_TRUE(udpts::instance()->initial_udpts());
    std::thread feeder([&] { wire->inject(P, udpt_cmd_syn, 100); });
    feeder.join();
    bool answered = false;
    for (int i = 0; i < 2000 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answered = udpts::current()->get_global_meter().get_passive_connect() == 1;
    }
    EXPECT_TRUE(answered);
    udpts::destroy();
    EXPECT_EQ(udpts::current(), nullptr);
    // After the set is gone a delivered packet is dropped, not queued anywhere.
    wire->inject(P, udpt_cmd_syn, 5);
    set_udpt_packet_sink(nullptr);
    udpt_observer::release();
    net_io_udp_handler_mgmt::release();
}

}  // namespace
}  // namespace udpt_test
