// NAT traversal sessions on a virtual clock, their passes run by hand: the two
// strategies step by step (what each pass sends, when a session ends and how), the
// manager's tables (pending requests, the cap, duplicate requests and their history,
// resets, failures, invalid records, close, a sink that connects again), the session
// ids a session accepts, and whole traversals between two managers through two NATs.
#include "libvelmora/utility/conversions.hpp"

#include "traversal_fixture.hpp"

#include "support/ReentryProbe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace traversal_test;

namespace {

constexpr std::uint32_t passive_sn = 777;

// One pass of a script: the clock moves, the peer's message (if any) arrives, the
// manager runs its pass; then what that pass sent and how the traversal stands.
struct step {
    int advance_ms;
    char inject;         // '-' nothing, 'H' the peer's Hello, 'A' the peer's ACK
    char const* sends;   // types sent in the pass, in order: "H", "A", "HA", ""
    char outcome;        // 'r' running, 'S' succeeded (sink on_avail / passive ended), 'F' failed
};

struct strategy_case {
    char const* name;
    int mode;      // 1 active (this side connects), 2 passive (a request is delivered)
    int own_type;  // this side's NAT type
    std::vector<step> script;
};

void PrintTo(strategy_case const& c, std::ostream* os) { *os << c.name; }

class TraversalStrategy : public testing::TestWithParam<strategy_case> {};

// Where the peer's messages come from: not the endpoint of its record, so a session
// that answers there has taken the source of what it heard.
sockaddr_in const heard = nat_test::ep("203.0.113.9", 50000);

}  // namespace

TEST_P(TraversalStrategy, FollowsItsScript) {
    strategy_case const& c = GetParam();
    world w(c.own_type, 1);
    w.relay_down = true;
    test_manager& m = w.a;
    p2p::nataddr const peer_record = w.b.own_;
    recording_sink sink(peer_record);
    std::int64_t sn = passive_sn;
    if (c.mode == 1) {
        ASSERT_TRUE(m.connect(w.b.id_, "", &sink));
        sn = m.requests.back().sn();
    } else {
        m.on_req_connecting(request(w.b.id_, m.id_, peer_record, passive_sn));
    }
    int t = 0;
    for (std::size_t i = 0; i < c.script.size(); ++i) {
        step const& s = c.script[i];
        w.advance(s.advance_ms);
        t += s.advance_ms;
        if (s.inject == 'H') m.receive(message(p2p::nat_msg_hello, w.b.id_, m.id_, sn), heard);
        if (s.inject == 'A') m.receive(message(p2p::nat_msg_ack, w.b.id_, m.id_, sn), heard);
        std::size_t const before = m.sent.size();
        m.do_run();
        std::string sends;
        for (std::size_t k = before; k < m.sent.size(); ++k) {
            p2p::nat_message_operator const& sent = m.sent[k].message;
            sends += sent.type() == p2p::nat_msg_hello ? 'H' : 'A';
            EXPECT_EQ(sent.sn(), static_cast<std::uint32_t>(sn));
            EXPECT_EQ(sent.local_peer_id(), m.id_);
            EXPECT_EQ(sent.remote_peer_id(), w.b.id_);
            // Before the peer was heard, Hellos go to its record; afterwards everything
            // goes where it was heard, and an ACK names that endpoint.
            bool const was_heard = std::any_of(c.script.begin(), c.script.begin() + static_cast<long>(i) + 1,
                                               [](step const& x) { return x.inject != '-'; });
            sockaddr_in const want = was_heard ? heard : peer_record.public_addr();
            EXPECT_EQ(endpoint_text(m.sent[k].to), endpoint_text(want)) << "pass " << i;
            if (sent.type() == p2p::nat_msg_ack) {
                EXPECT_EQ(sent.remote_ip(), heard.sin_addr.s_addr);
                EXPECT_EQ(sent.remote_port(), heard.sin_port);
            }
        }
        EXPECT_EQ(sends, s.sends) << "pass " << i << " at " << t << " ms";
        char outcome = 'r';
        if (c.mode == 1) {
            if (sink.avails == 1) outcome = 'S';
            if (sink.fails == 1) outcome = 'F';
        } else if (m.session_count() == 0) {
            p2p::nat_traversal_statistics::counters const counted = w.stats_a.snapshot();
            outcome = counted.b.successes == 1 ? 'S' : 'F';
        }
        ASSERT_EQ(outcome, s.outcome) << "pass " << i << " at " << t << " ms";
    }
    if (c.mode == 1 && sink.avails == 1) {
        EXPECT_EQ(endpoint_text(sink.avail_addr), endpoint_text(heard));
        EXPECT_EQ(sink.avail_reason, 1);
    }
    if (c.mode == 1 && sink.fails == 1) EXPECT_EQ(sink.fail_reason, 1);
    bool const ended = c.script.back().outcome != 'r';
    EXPECT_EQ(sink.avails + sink.fails, c.mode == 1 && ended ? 1 : 0) << "the sink is told once, when it ends";
}

INSTANTIATE_TEST_SUITE_P(
    Script, TraversalStrategy,
    testing::Values(
        strategy_case{"active_type1_hellos_then_fails_after_third_resend", 1, 1,
                      {{0, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {2999, '-', "", 'r'},
                       {1, '-', "H", 'r'}, {20, '-', "", 'F'}}},
        strategy_case{"active_other_types_wait_silent", 1, 9,
                      {{0, '-', "", 'r'}, {3000, '-', "", 'r'}, {3000, '-', "", 'r'}, {3000, '-', "", 'r'},
                       {20, '-', "", 'F'}}},
        strategy_case{"active_symmetric_waits_silent", 1, 2, {{0, '-', "", 'r'}, {20, '-', "", 'r'}}},
        strategy_case{"active_hello_moves_to_ack_then_ack_succeeds", 1, 1,
                      {{0, '-', "H", 'r'}, {20, 'H', "A", 'r'}, {20, 'A', "", 'S'}}},
        strategy_case{"active_hello_without_ack_succeeds_after_three_ack_resends", 1, 9,
                      {{0, '-', "", 'r'}, {20, 'H', "A", 'r'}, {2999, '-', "", 'r'}, {1, '-', "A", 'r'},
                       {3000, '-', "A", 'r'}, {3000, '-', "A", 'r'}, {20, '-', "", 'S'}}},
        strategy_case{"active_ack_before_hello_is_not_success", 1, 1,
                      {{0, '-', "H", 'r'}, {20, 'A', "", 'r'}, {20, 'H', "A", 'r'}, {20, 'A', "", 'S'}}},
        strategy_case{"passive_hello_at_once_ack_succeeds_with_ack_back", 2, 1,
                      {{0, '-', "H", 'r'}, {20, 'A', "A", 'S'}}},
        strategy_case{"passive_silence_fails_after_third_resend", 2, 1,
                      {{0, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {3000, '-', "H", 'r'},
                       {20, '-', "", 'F'}}},
        strategy_case{"passive_peer_hello_restarts_resends", 2, 1,
                      {{0, '-', "H", 'r'}, {2000, 'H', "", 'r'}, {2999, '-', "", 'r'}, {1, '-', "H", 'r'}}},
        strategy_case{"passive_hellos_under_9s_apart_keep_it_going", 2, 1,
                      {{0, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {2000, 'H', "", 'r'},
                       {3000, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {2000, 'H', "", 'r'}, {3000, '-', "H", 'r'},
                       {3000, '-', "H", 'r'}, {3000, '-', "H", 'r'}, {20, '-', "", 'F'}}}),
    [](testing::TestParamInfo<strategy_case> const& info) { return std::string(info.param.name); });

// ---- the manager ----------------------------------------------------------------------

TEST(TraversalManager, SecondConnectToPendingPeerIsRefusedUntilTheFirstEnds) {
    libvelmora::logger::testing::line_recorder log;
    world w;
    w.relay_down = true;
    recording_sink first(w.b.own_);
    recording_sink second(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &first));
    EXPECT_FALSE(w.a.connect(w.b.id_, "", &second));
    std::string const hex = libvelmora::utility::id2string(std::string(w.b.id_.data(), 20));
    EXPECT_TRUE(log.has_line(p2p::traversal_log_module, "Connecting to peer " + hex + " has already started|"));
    EXPECT_EQ(w.a.requests.size(), 1u) << "no second relay request";
    w.run_until([&] { return first.fails == 1; });
    ASSERT_EQ(first.fails, 1);
    EXPECT_TRUE(w.a.connect(w.b.id_, "", &second));
}

TEST(TraversalManager, SessionCapIsStrictlyGreaterThanSetting) {
    libvelmora::logger::testing::line_recorder log;
    world w;
    w.relay_down = true;
    ASSERT_EQ(w.a.max_sessions(), 30);
    std::vector<std::unique_ptr<recording_sink>> sinks;
    for (int i = 0; i < 31; ++i) {
        sinks.push_back(std::make_unique<recording_sink>(w.b.own_));
        // 30 sessions running: the 31st still starts.
        ASSERT_TRUE(w.a.connect(peer(0x10, static_cast<std::uint32_t>(i)), "", sinks.back().get())) << i;
    }
    ASSERT_EQ(w.a.session_count(), 31u);
    recording_sink refused(w.b.own_);
    EXPECT_FALSE(w.a.connect(peer(0x11), "", &refused));
    EXPECT_TRUE(has_text(log, "failed for nat sessions limit|"));
    // Nor does a delivered request make a passive session while the table is over.
    w.a.on_req_connecting(request(peer(0x12), w.a.id_, w.b.own_, 5));
    w.a.do_run();
    EXPECT_EQ(w.a.find_session(peer(0x12)), nullptr);
    EXPECT_TRUE(has_text(log, "passive session refused for nat sessions limit|"));
    EXPECT_EQ(refused.fails + refused.avails, 0);
}

TEST(TraversalManager, DuplicateDeliveriesAndTheirHistory) {
    libvelmora::logger::testing::line_recorder log;
    world w;
    p2p::proxy_message const first = request(w.b.id_, w.a.id_, w.b.own_, 1000);
    w.a.on_req_connecting(first);
    w.a.on_req_connecting(first);
    w.a.do_run();
    EXPECT_EQ(w.a.session_count(), 1u);
    EXPECT_EQ(w.a.sent_of(p2p::nat_msg_hello).size(), 1u) << "one passive session, one Hello";
    EXPECT_TRUE(has_text(log, "Duplicate proxy-msg:1000|mdresult 1-0 from "));

    // Ids that differ only in their last four bytes share a key: the same sn from the
    // other one counts as a duplicate too.
    log.clear();
    w.a.on_req_connecting(request(peer(0xB2, 0xFFFFFFFF), w.a.id_, w.b.own_, 1000));
    w.a.do_run();
    EXPECT_TRUE(has_text(log, "Duplicate proxy-msg:1000|"));
    EXPECT_EQ(w.a.find_session(peer(0xB2, 0xFFFFFFFF)), nullptr);
    EXPECT_EQ(p2p::crc_peerid(peer(0xB2, 1)), p2p::crc_peerid(peer(0xB2, 2)));
    EXPECT_NE(p2p::crc_peerid(peer(0xB2)), p2p::crc_peerid(peer(0xB3)));

    // 31 newer distinct requests (the history keeps the cap plus one): the first is new
    // again. They go to another target, so they make no sessions.
    w.a.close(w.b.id_);
    for (int i = 0; i < 30; ++i) w.a.on_req_connecting(request(peer(0x20, static_cast<std::uint32_t>(i)), peer(0x99), {}, i));
    w.a.do_run();
    EXPECT_EQ(w.a.history_size(), 31u);
    log.clear();
    w.a.on_req_connecting(first);
    w.a.do_run();
    EXPECT_TRUE(has_text(log, "Duplicate proxy-msg:1000|")) << "30 newer: still known";
    w.a.on_req_connecting(request(peer(0x21), peer(0x99), {}, 31));
    w.a.do_run();
    log.clear();
    w.a.on_req_connecting(first);
    w.a.do_run();
    EXPECT_FALSE(has_text(log, "Duplicate proxy-msg:1000|")) << "31 newer: forgotten";
    EXPECT_NE(w.a.find_session(w.b.id_), nullptr);
    EXPECT_EQ(w.a.history_size(), 31u);
}

TEST(TraversalManager, RequestForAnotherPeerIdIsDropped) {
    libvelmora::logger::testing::line_recorder log;
    world w;
    p2p::proxy_message const pm = request(w.b.id_, peer(0x77), w.b.own_, 42);
    w.a.on_req_connecting(pm);
    w.a.do_run();
    EXPECT_EQ(w.a.session_count(), 0u);
    EXPECT_TRUE(log.has_line(p2p::traversal_log_module, "On request connecting failed|wrong id." + p2p::pm_to_str(pm) + "|"));
}

TEST(TraversalManager, RequestsForARunningSession) {
    struct reset_case {
        char const* name;
        std::int64_t sn;            // the session runs with 500
        char const* public_ip;      // the record's public address now: 203.0.113.5:41000
        std::uint16_t public_port;
        bool restarted;             // back to status 1 (a Hello in the same pass)
        char const* remote_after;   // the session's remote endpoint afterwards
        std::int64_t id_after;
    };
    reset_case const cases[] = {
        {"new_sn", 501, "203.0.113.5", 41000, true, "203.0.113.5:41000", 501},
        {"new_sn_new_record", 502, "203.0.113.8", 42000, true, "203.0.113.8:42000", 502},
        {"same_sn_address_and_port_changed", 500, "203.0.113.8", 42000, true, "203.0.113.8:42000", 500},
        {"same_sn_address_changed", 500, "203.0.113.8", 41000, false, "203.0.113.5:41000", 500},
        {"same_sn_port_changed", 500, "203.0.113.5", 42000, false, "203.0.113.5:41000", 500},
    };
    for (reset_case const& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        w.a.on_req_connecting(request(w.b.id_, w.a.id_, w.b.own_, 500));
        w.a.do_run();  // status 2, one Hello
        w.advance(20);
        w.a.do_run();
        std::size_t const hellos = w.a.sent_of(p2p::nat_msg_hello).size();
        ASSERT_EQ(hellos, 1u);
        p2p::proxy_message const again = request(w.b.id_, w.a.id_, record(c.public_ip, c.public_port, 1), c.sn);
        p2p::nat_session* s = w.a.find_session(w.b.id_);
        ASSERT_NE(s, nullptr);
        if (c.sn == 500) {
            // The same (sender, sn) is a duplicate for the manager while its history
            // holds it: the session's own handling is what decides here.
            EXPECT_EQ(s->on_proxy_message(again), 1);
        } else {
            w.a.on_req_connecting(again);
        }
        w.a.do_run();
        EXPECT_EQ(w.a.sent_of(p2p::nat_msg_hello).size(), hellos + (c.restarted ? 1 : 0));
        EXPECT_EQ(endpoint_text(s->get_remote_nataddr().public_addr()), c.remote_after);
        EXPECT_EQ(s->get_session_id(), c.id_after);
        EXPECT_EQ(s->get_status(), p2p::ns_waiting);
        EXPECT_EQ(w.stats_a.snapshot(), p2p::nat_traversal_statistics::counters{}) << "no failure counted";
    }
}

TEST(TraversalManager, NonZeroResultFailsTheSessionInThatPass) {
    world w;
    // Past 2^31 ms of run time session ids no longer fit 32 bits: the relay's copy of
    // the request (its sn sign-extended from 32 bits) still names the same session.
    w.clock.advance(std::chrono::milliseconds(std::int64_t{1} << 31));
    recording_sink sink(w.b.own_);
    std::int64_t const sn = w.start_active(sink);
    // The relay answers the requester with a record of the request, failed (through
    // the relay's record: 32-bit sn).
    auto call = p2p::proxy_call(request(w.b.id_, w.a.id_, w.b.own_, sn), p2p::kx_proxy_call::connect_kind);
    call->result = 3;
    w.a.on_req_connecting(p2p::delivered_request(*call));
    w.a.do_run();
    EXPECT_EQ(sink.fails, 1);
    EXPECT_EQ(w.a.session_count(), 0u);
    // A failed request with no session behind it makes none.
    w.a.on_req_connecting(request(peer(0x33), w.a.id_, w.b.own_, 9, 2));
    w.a.do_run();
    EXPECT_EQ(w.a.session_count(), 0u);
}

TEST(TraversalManager, InvalidOwnRecordRefusesBothWays) {
    libvelmora::logger::testing::line_recorder log;
    world w;
    w.relay_down = true;
    for (p2p::nataddr const own : {p2p::nataddr{}, record("203.0.113.1", 40000, 0), record("0.0.0.0", 40000, 1)}) {
        w.a.own_ = own;
        recording_sink sink(w.b.own_);
        EXPECT_FALSE(w.a.connect(w.b.id_, "", &sink));
        w.a.on_req_connecting(request(w.b.id_, w.a.id_, w.b.own_, 5 + own.type()));
        w.a.do_run();
        EXPECT_EQ(w.a.session_count(), 0u);
        EXPECT_TRUE(w.a.requests.empty()) << "no relay request";
    }
    EXPECT_TRUE(log.has_line(p2p::traversal_log_module, "Traversal session aborted the request for invalid address|"));
}

TEST(TraversalManager, CloseWhileRunningIsCountedWithoutTellingTheSink) {
    world w(3, 1);
    recording_sink sink(w.b.own_);
    w.start_active(sink);
    w.a.close(w.b.id_);
    EXPECT_EQ(w.a.session_count(), 0u);
    EXPECT_EQ(sink.fails + sink.avails, 0);
    p2p::nat_traversal_statistics::counters const c = w.stats_a.snapshot();
    EXPECT_EQ(c.c.attempts, 1);
    EXPECT_EQ(c.d.attempts, 1);
    EXPECT_EQ(c.c.successes, 0);
    // The request went with it: the peer may be asked again.
    EXPECT_TRUE(w.a.connect(w.b.id_, "", &sink));
}

TEST(TraversalManager, SinkMayConnectAgainFromItsCall) {
    world w;
    recording_sink sink(w.b.own_);
    bool again = false;
    sink.then = [&] { again = w.a.connect(w.b.id_, "", &sink); };
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink));
    w.run_until([&] { return sink.avails == 1; });
    ASSERT_EQ(sink.avails, 1);
    EXPECT_TRUE(again);
    EXPECT_EQ(w.a.requests.size(), 2u);
    EXPECT_NE(w.a.find_session(w.b.id_), nullptr);
}

// The sink is told without the table lock: from its call another thread may ask the
// manager anything (start a traversal to another peer, count the sessions) and be
// answered at once, while a close of the told peer on another thread waits until the
// call has returned (the connector that owns the sink may be deleted after it).
TEST(TraversalManager, SinkIsToldWithoutTheTableLock) {
    world w;
    recording_sink sink(w.b.own_);
    recording_sink other(w.b.own_);
    support::ReentryProbe probe;
    bool started_other = false;
    std::size_t sessions = 0;
    std::atomic<bool> closed{false};
    bool closed_during_call = true;
    std::thread closer;
    sink.then = [&] {
        probe.reenter([&] {
            started_other = w.a.connect(peer(0x33), "", &other);
            sessions = w.a.session_count();
        });
        closer = std::thread([&] {
            w.a.close(w.b.id_);
            closed = true;
        });
        // The close must still wait when the call ends (a bound, not a pace).
        auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!closed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        closed_during_call = closed;
    };
    // The sink starts the closer thread: no early return before it is joined.
    bool const connected = w.a.connect(w.b.id_, "", &sink);
    if (connected) w.run_until([&] { return sink.avails == 1; });
    if (closer.joinable()) closer.join();
    ASSERT_TRUE(connected);
    ASSERT_EQ(sink.avails, 1);
    probe.finish();
    EXPECT_EQ(probe.finished_in_time(), 1) << "the other thread waited for the sink's call";
    EXPECT_TRUE(started_other);
    EXPECT_EQ(sessions, 1u) << "the ended session left the table before its sink was told";
    EXPECT_FALSE(closed_during_call) << "a close of the told peer returned while its sink was in use";
    EXPECT_TRUE(closed);
}

TEST(TraversalManager, StatisticsReportAfter600Seconds) {
    world w(3, 1);
    recording_sink sink(w.b.own_);
    w.start_active(sink);
    w.a.close(w.b.id_);
    ASSERT_EQ(w.stats_a.snapshot().c.attempts, 1);
    w.advance(600000);
    w.a.do_run();
    EXPECT_EQ(w.stats_a.snapshot().c.attempts, 1) << "600 s is not more than 600 s";
    w.advance(1);
    w.a.do_run();
    EXPECT_EQ(w.stats_a.snapshot(), p2p::nat_traversal_statistics::counters{}) << "reported and cleared";
}

TEST(TraversalManager, SendThatCannotBeQueuedFailsTheTraversal) {
    libvelmora::logger::testing::line_recorder log;
    world w;
    w.relay_down = true;
    w.a.send_result = -1;
    recording_sink sink(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink));
    w.a.do_run();
    EXPECT_EQ(sink.fails, 1);
    EXPECT_TRUE(log.has_line(p2p::traversal_log_module, "Send message failed for result : -1|"));
}

TEST(TraversalManager, TerminateIgnoresDeliveriesAndForgetsSinks) {
    world w;
    w.relay_down = true;
    recording_sink sink(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink));
    w.a.terminate();
    EXPECT_EQ(w.a.session_count(), 0u);
    w.a.on_req_connecting(request(peer(0x44), w.a.id_, w.b.own_, 8));
    w.a.do_run();
    EXPECT_EQ(w.a.session_count(), 0u);
    EXPECT_FALSE(w.a.connect(w.b.id_, "", &sink));
    EXPECT_EQ(sink.fails + sink.avails, 0);
}

// ---- session ids ----------------------------------------------------------------------

TEST(TraversalSessionId, UnknownSnWithTheRightIdsChangesNothing) {
    libvelmora::logger::testing::line_recorder log;
    world w(9, 1);
    recording_sink sink(w.b.own_);
    std::int64_t const sn = w.start_active(sink);
    sockaddr_in const stranger = nat_test::ep("198.18.0.66", 6666);
    for (std::uint16_t type : {p2p::nat_msg_hello, p2p::nat_msg_ack}) {
        w.a.receive(message(type, w.b.id_, w.a.id_, sn + 1), stranger);
        w.a.do_run();
    }
    p2p::nat_session* s = w.a.find_session(w.b.id_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->get_status(), p2p::ns_waiting);
    EXPECT_EQ(endpoint_text(s->get_remote_nataddr().public_addr()), "203.0.113.5:41000");
    EXPECT_TRUE(w.a.sent.empty());
    EXPECT_TRUE(has_text(log, "Unknown session id "));
    // A message from a peer without a session is dropped; so is an unknown type.
    w.a.receive(message(p2p::nat_msg_hello, peer(0x55), w.a.id_, sn), stranger);
    w.a.receive(message(7, w.b.id_, w.a.id_, sn), stranger);
    w.a.do_run();
    EXPECT_EQ(s->get_status(), p2p::ns_waiting);
    EXPECT_EQ(endpoint_text(s->get_remote_nataddr().public_addr()), "203.0.113.5:41000");
    // The right sn moves it.
    w.a.receive(message(p2p::nat_msg_hello, w.b.id_, w.a.id_, sn), stranger);
    w.a.do_run();
    EXPECT_EQ(s->get_status(), p2p::ns_acknowledging);
    EXPECT_EQ(endpoint_text(s->get_remote_nataddr().public_addr()), "198.18.0.66:6666");
}

TEST(TraversalSessionId, DamagedOrShortPayloadNeverReachesASession) {
    world w;
    recording_sink sink(w.b.own_);
    std::int64_t const sn = w.start_active(sink);
    p2p::nat_message_operator m = message(p2p::nat_msg_hello, w.b.id_, w.a.id_, sn);
    std::string payload(16, 'x');
    payload.append(reinterpret_cast<char const*>(&m.message()), 72);
    sockaddr_in const from = nat_test::ep("203.0.113.5", 41000);
    EXPECT_EQ(w.a.on_recv(payload.data(), &from, 87, 0, 0), -1);
    std::string damaged = payload;
    damaged[16 + 45] ^= 0x10;
    EXPECT_EQ(w.a.on_recv(damaged.data(), &from, 88, 0, 0), -1);
    w.a.do_run();
    EXPECT_EQ(w.a.find_session(w.b.id_)->get_status(), p2p::ns_waiting);
    // Header bytes are not looked at; bytes past 88 are ignored.
    payload += "tail";
    EXPECT_EQ(w.a.on_recv(payload.data(), &from, static_cast<std::uint32_t>(payload.size()), 0, 0), 0);
    w.a.do_run();
    EXPECT_EQ(w.a.find_session(w.b.id_)->get_status(), p2p::ns_acknowledging);
}

// ---- two managers ---------------------------------------------------------------------

TEST(TraversalPair, HelloAndAckThroughBothNats) {
    world w(1, 1);
    recording_sink sink(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink));
    int const ms = w.run_until([&] { return sink.avails + sink.fails > 0 && w.b.session_count() == 0; });
    ASSERT_EQ(sink.avails, 1) << "after " << ms << " ms";
    EXPECT_LE(ms, 100) << "a few passes, no resend";
    EXPECT_EQ(endpoint_text(sink.avail_addr), "203.0.113.5:41000");
    EXPECT_EQ(w.stats_a.snapshot().a, (p2p::nat_traversal_statistics::counter_pair{1, 1}));
    EXPECT_EQ(w.stats_b.snapshot().b, (p2p::nat_traversal_statistics::counter_pair{1, 1}));
    // The passive side's session id is the request's sn.
    EXPECT_EQ(w.b.sent_of(p2p::nat_msg_hello).front().message.sn(),
              static_cast<std::uint32_t>(w.a.requests.back().sn()));
}

TEST(TraversalPair, RestrictingNatOnTheActiveSideStillMeetsWhenItsHelloOpensTheWay) {
    // A's NAT drops B's first Hello; A's own Hello reaches B and B's resend gets
    // through once A's Hello opened the way.
    world w(1, 1);
    w.drop_to_a = true;
    recording_sink sink(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink));
    w.pass();
    w.drop_to_a = false;
    int const ms = w.run_until([&] { return sink.avails + sink.fails > 0; });
    EXPECT_EQ(sink.avails, 1) << ms;
    EXPECT_GE(ms, 2900) << "the way opened with B's first resend";
}

TEST(TraversalPair, SymmetricActiveSideWithoutAnyHelloThroughFailsAfterNineSeconds) {
    world w(2, 1);
    w.drop_to_a = true;  // A's NAT lets nothing in, and A (type 2) sends no Hello
    recording_sink sink(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink));
    int const ms = w.run_until([&] { return sink.avails + sink.fails > 0; }, 20000);
    EXPECT_EQ(sink.fails, 1);
    EXPECT_GE(ms, 9000);
    EXPECT_LT(ms, 9100);
    EXPECT_TRUE(w.a.sent.empty());
}

TEST(TraversalPair, BothSidesAskingAtOnceStillMeet) {
    world w(1, 1);
    w.relay_down = true;  // both requests cross: delivered only after both sessions exist
    recording_sink sink_a(w.b.own_);
    recording_sink sink_b(w.a.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink_a));
    ASSERT_TRUE(w.b.connect(w.a.id_, "", &sink_b));
    // The Hellos of the first pass are lost at the other NAT; then each side's session
    // is reset by the other's request and takes the other's sn.
    w.drop_to_a = w.drop_to_b = true;
    w.pass();
    w.drop_to_a = w.drop_to_b = false;
    w.advance(20);
    w.b.on_req_connecting(p2p::delivered_request(*p2p::proxy_call(w.a.requests.back(), 177)));
    w.a.on_req_connecting(p2p::delivered_request(*p2p::proxy_call(w.b.requests.back(), 177)));
    int const ms = w.run_until([&] { return sink_a.avails + sink_a.fails > 0 && sink_b.avails + sink_b.fails > 0; });
    EXPECT_EQ(sink_a.avails, 1) << ms;
    EXPECT_EQ(sink_b.avails, 1) << ms;
    EXPECT_EQ(endpoint_text(sink_a.avail_addr), "203.0.113.5:41000");
    EXPECT_EQ(endpoint_text(sink_b.avail_addr), "203.0.113.1:40000");
}

TEST(TraversalPair, PassiveSessionTakesTheSnOfItsOwnLaterRequest) {
    // B asked first and A runs a passive session for it; A then asks B too, so B's
    // active session is reset to A's sn and answers A's Hello with an ACK under that
    // sn, which A's passive session takes as its own request's.
    world w(1, 9);
    recording_sink sink_b(w.a.own_);
    w.drop_to_b = true;
    ASSERT_TRUE(w.b.connect(w.a.id_, "", &sink_b));
    w.pass();
    ASSERT_NE(w.a.find_session(w.b.id_), nullptr);
    recording_sink sink_a(w.b.own_);
    ASSERT_TRUE(w.a.connect(w.b.id_, "", &sink_a));
    EXPECT_EQ(w.a.find_session(w.b.id_)->get_session_mode(), p2p::ns_passive);
    w.drop_to_b = false;
    w.run_until([&] { return sink_a.avails + sink_a.fails > 0 && sink_b.avails + sink_b.fails > 0; });
    EXPECT_EQ(sink_a.avails, 1) << "told through the passive session";
    EXPECT_EQ(sink_b.avails, 1);
    EXPECT_EQ(w.b.sent_of(p2p::nat_msg_ack).front().message.sn(), static_cast<std::uint32_t>(w.a.requests.back().sn()));
}
