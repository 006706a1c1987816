// The relay client against the relay stand-in, its loop run pass by pass on a virtual
// clock: the login cycle (transports, back-offs, the pause, redirects, late answers),
// heartbeats and keepalives, relogin, connect requests and logout. Waiting for the
// stand-in follows its log and the client's socket; only the virtual clock decides
// time-outs.
#include "libvelmora/p2p_nat_service/agentd_client.hpp"

#include "agentd_fixture.hpp"
#include "nat_service_peer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <set>
#include <thread>

using namespace agentd_test;

namespace {

constexpr unsigned int failed_ms = 4294967295u;

// The attempt's reply time-out: its back-off.
int backoff_of(int attempt) { return 1000 + 2000 * attempt; }

// Lets the attempt under way run out its reply time-out: not at exactly its back-off,
// one millisecond later.
void time_out_attempt(relay_client& c, int attempt) {
    std::size_t const before = c.reports().size();
    c.pass();
    c.advance(backoff_of(attempt));
    c.pass();
    EXPECT_EQ(c.reports().size(), before) << "attempt " << attempt << " timed out early";
    c.advance(1);
    c.pass();
    ASSERT_EQ(c.reports().size(), before + 1) << "attempt " << attempt;
    login_report const r = c.reports().back();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.ms, failed_ms);
    EXPECT_EQ(r.one, 1);
    EXPECT_EQ(r.ip, 0u);
    EXPECT_EQ(r.port, 0u);
    EXPECT_EQ(c.status(), p2p::agentd_login_failed);
}

p2p::kx_proxy_call call_to(std::string const& target, int nat_type) {
    p2p::kx_proxy_call call;
    call.kind = static_cast<std::int8_t>(p2p::kx_proxy_call::connect_kind);
    call.version = 1;
    std::memcpy(call.target_peer_id, target.data(), 20);
    call.target_peer_type = 3;
    std::memcpy(call.requester_peer_id, peer_of(0x70).data(), 20);
    call.public_ip = inet_addr("198.51.100.4");
    call.public_port = htons(40000);
    call.nat_type = static_cast<std::int16_t>(nat_type);
    call.mode = 1;
    call.sn = 77;
    call.local_ip = inet_addr("192.168.0.4");
    call.local_port = htons(9699);
    return call;
}

bool logged_in(relay_client& c) { return c.passes_until([&] { return c.status() == p2p::agentd_logged_in; }); }

struct cycle_case {
    char const* name;
    bool redirect;                    // the BS sends the client on to the agentd server
    std::vector<char const*> servers;  // where attempts 1-5 arrive
    std::vector<char const*> vias;
};

void PrintTo(cycle_case const& c, std::ostream* os) { *os << c.name; }

class AgentdCycle : public testing::TestWithParam<cycle_case> {};

}  // namespace

// A silent server: five attempts, each timing out after its back-off (3000 to 11000
// ms), 1-3 over UDP and 4-5 over TCP unless a redirect came; the sixth preparation
// pauses 300000 ms without a report and a new cycle starts at the BS over UDP.
TEST_P(AgentdCycle, AttemptsTransportsBackOffsAndThePause) {
    cycle_case const& cc = GetParam();
    std::vector<std::string> args{"--login", cc.redirect ? "redirect" : "none", "--login", "none"};
    relay_client c(args, cc.redirect);
    std::size_t logins = 0;
    if (cc.redirect) {
        ASSERT_TRUE(c.passes_until([&] { return c.status() == p2p::agentd_redirected; })) << c.standin.log();
        ASSERT_EQ(c.reports().size(), 1u);
        login_report const r = c.reports()[0];
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.transport, p2p::c2s_udp);
        EXPECT_EQ(r.ip, stored_ip("127.0.0.2"));
        EXPECT_EQ(r.port, stored_port(c.standin.port()));
        logins = 1;
    }
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(c.passes_until([&] { return c.seen("login t=") > logins; })) << c.standin.log();
        ++logins;
        std::string const line = c.lines("login t=").back();
        EXPECT_NE(line.find(std::string("at=") + cc.servers[attempt - 1]), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("via=") + cc.vias[attempt - 1]), std::string::npos) << line;
        EXPECT_EQ(p2p::agentd_login_task::wait_time_, backoff_of(attempt));
        time_out_attempt(c, attempt);
        EXPECT_EQ(c.reports().back().transport, std::string(cc.vias[attempt - 1]) == "tcp" ? 2 : 1);
    }
    // The sixth preparation: the pause, no report, the BS again.
    std::size_t const reports = c.reports().size();
    c.pass();
    EXPECT_EQ(c.reports().size(), reports);
    sockaddr_in server{};
    p2p::g_agentd_info.get_content_by_key(0, server);
    EXPECT_EQ(server.sin_addr.s_addr, stored_ip("127.0.0.2"));
    EXPECT_EQ(server.sin_port, stored_port(c.standin.port()));
    c.advance(300000);
    c.pass();
    c.pass();
    EXPECT_EQ(c.seen("login t="), logins);
    c.advance(1);
    ASSERT_TRUE(c.passes_until([&] { return c.seen("login t=") > logins; })) << c.standin.log();
    std::string const line = c.lines("login t=").back();
    EXPECT_NE(line.find("at=bs via=udp"), std::string::npos) << line;
    EXPECT_EQ(p2p::agentd_login_task::wait_time_, 3000);
    EXPECT_EQ(c.reports().size(), reports);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AgentdCycle,
    testing::Values(cycle_case{"bs_only", false, {"bs", "bs", "bs", "bs", "bs"}, {"udp", "udp", "udp", "tcp", "tcp"}},
                    cycle_case{"after_redirect",
                               true,
                               {"agentd", "agentd", "agentd", "agentd", "agentd"},
                               {"udp", "udp", "udp", "udp", "udp"}}),
    [](auto const& info) { return std::string(info.param.name); });

// An unresolved BS (empty name, address 0): every attempt fails before a socket is
// opened, with code 2, and waits its back-off; nothing reaches this machine.
TEST(AgentdLogin, UnresolvedServerBacksOffWithoutTraffic) {
    relay_client c({}, false);
    // A sink on this machine at the BS port: address 0 would reach it.
    c2s_test::fd_guard sink{c2s_test::bound_socket(SOCK_DGRAM)};
    p2p::LQ_REMOTE_BS_ADDR.clear();
    p2p::LQ_REMOTE_BS_PORT = c2s_test::local_port(sink.fd);
    c.manager->finalize();
    p2p::nat_service_peer::prepare(c.thread);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        c.pass();
        ASSERT_EQ(c.reports().size(), static_cast<std::size_t>(attempt));
        EXPECT_EQ(c.reports().back().result, 2);
        EXPECT_EQ(c.reports().back().transport, attempt >= 4 ? 2 : 1);
        c.advance(backoff_of(attempt));
        c.pass();
        EXPECT_EQ(c.reports().size(), static_cast<std::size_t>(attempt)) << "the back-off ended early";
        c.advance(1);
        c.pass();  // the wait ends: the next preparation comes in the next pass
    }
    c.pass();  // the sixth preparation: the pause
    EXPECT_EQ(c.reports().size(), 5u);
    c.advance(300001);
    c.pass();
    c.pass();
    EXPECT_EQ(c.reports().size(), 6u);
    int avail = 0;
    ::ioctl(sink.fd, FIONREAD, &avail);
    EXPECT_EQ(avail, 0);
    EXPECT_EQ(c.seen("recv t="), 0u);
}

// A bad answer (limit 4) backs off; a good answer arriving late, during the back-off,
// waits under key 0 and is taken by the next attempt once it has sent its login. A
// keepalive byte of 255 right after the start leaves no keepalive.
TEST(AgentdLogin, LateAnswerDuringTheBackOffIsTakenByTheNextAttempt) {
    relay_client c({"--login", "answer=4,30,20+late=200:6,7,255", "--login", "none"}, false);
    ASSERT_TRUE(c.passes_until([&] { return c.status() == p2p::agentd_login_failed; })) << c.standin.log();
    ASSERT_EQ(c.reports().size(), 1u);
    EXPECT_EQ(c.reports()[0].result, 2);
    ASSERT_TRUE(c.wait_seen("cmd=400 late")) << c.standin.log();
    ASSERT_TRUE(c.reply_ready());
    c.pass();
    EXPECT_TRUE(p2p::nat_service_peer::has_reply(*c.manager, 0));
    EXPECT_EQ(c.status(), p2p::agentd_login_failed);
    EXPECT_EQ(c.seen("login t="), 1u);

    c.advance(3001);
    ASSERT_TRUE(c.passes_until([&] { return c.status() == p2p::agentd_logged_in; })) << c.standin.log();
    // The second login went out (unanswered: the queued answer was taken).
    EXPECT_TRUE(c.wait_seen("login t=", 2)) << c.standin.log();
    EXPECT_EQ(p2p::agentd_heart_task::max_count_, 6);
    EXPECT_EQ(p2p::agentd_heart_task::time_intervals_, 7000);
    EXPECT_EQ(p2p::agentd_keepalive_task::time_intervals_, 0);
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{1, p2p::agentd_task_heart}}));
    ASSERT_EQ(c.reports().size(), 2u);
    EXPECT_EQ(c.reports()[1].result, 1);
    EXPECT_EQ(c.reports()[1].ip, stored_ip("127.0.0.2"));
}

// A bad answer whose keepalive interval (61 s) is out of range stores nothing: the next
// answer keeping the interval (255) finds it still 0, so no keepalive runs on a value
// the server never got accepted.
TEST(AgentdLogin, RejectedIntervalIsNeverUsed) {
    relay_client c({"--login", "answer=5,30,61", "--login", "answer=5,30,255"}, false);
    ASSERT_TRUE(c.passes_until([&] { return c.status() == p2p::agentd_login_failed; })) << c.standin.log();
    EXPECT_EQ(p2p::agentd_keepalive_task::time_intervals_, 0);
    c.advance(3001);
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{1, p2p::agentd_task_heart}}));
}

// A login accepted over TCP (attempt 4) runs heartbeats but no keepalive.
TEST(AgentdLogin, TcpLoginRunsNoKeepalive) {
    relay_client c({"--login", "none", "--login", "none", "--login", "none", "--login", "answer=5,30,20"}, false);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(c.passes_until([&] { return c.seen("login t=") >= static_cast<std::size_t>(attempt); }));
        time_out_attempt(c, attempt);
    }
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    EXPECT_NE(c.lines("login t=").back().find("via=tcp"), std::string::npos);
    EXPECT_EQ(c.reports().back().transport, p2p::c2s_tcp);
    EXPECT_EQ(p2p::agentd_keepalive_task::time_intervals_, 20000);
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{1, p2p::agentd_task_heart}}));
}

// Redirected to the agentd server and logged in there: two reports (0 at the BS, 1 at
// the agentd server), heartbeats at the answer's interval answered by 417, a
// keepalive (the header alone) at its interval, over UDP.
TEST(AgentdLogin, RedirectLoginHeartbeatsAndKeepalives) {
    relay_client c({"--answer", "5,2,3"});
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    auto const logins = c.lines("login t=");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_NE(logins[0].find("at=bs via=udp"), std::string::npos);
    EXPECT_NE(logins[1].find("at=agentd via=udp"), std::string::npos);
    std::string const peer_hex = utility::id2string(c.context().peer());
    EXPECT_NE(logins[1].find("peer=" + peer_hex + " local=192.0.2.7:9699 flags=1,1"), std::string::npos) << logins[1];
    ASSERT_EQ(c.reports().size(), 2u);
    EXPECT_EQ(c.reports()[0].result, 0);
    EXPECT_EQ(c.reports()[1].result, 1);
    EXPECT_EQ(c.reports()[1].ip, stored_ip("127.0.0.3"));
    EXPECT_EQ(c.status(), p2p::agentd_logged_in);
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{1, p2p::agentd_task_heart}, {2, p2p::agentd_task_keepalive}}));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Heartbeat every 2 s (keepalive every 3 s): none before its interval is over.
        c.advance(2000);
        c.pass();
        c.pass();
        EXPECT_EQ(c.seen("cmd=305"), static_cast<std::size_t>(round - 1));
        c.advance(1);
        ASSERT_TRUE(c.passes_until([&] { return c.seen("cmd=417") >= static_cast<std::size_t>(round); }))
            << c.standin.log();
        ASSERT_TRUE(c.passes_until([&] { return !c.readable() && !p2p::nat_service_peer::has_reply(*c.manager, 1); }));
        EXPECT_EQ(c.status(), p2p::agentd_logged_in);
    }
    auto const hearts = c.lines("cmd=305");
    ASSERT_EQ(hearts.size(), 2u);
    EXPECT_NE(hearts[0].find("len=38 clear="), std::string::npos);
    EXPECT_NE(hearts[0].find(hex(peer_of(0x41)) + "0001"), std::string::npos) << hearts[0];
    ASSERT_TRUE(c.passes_until([&] { return c.seen("cmd=307") >= 1; })) << c.standin.log();
    EXPECT_NE(c.lines("cmd=307")[0].find("at=agentd via=udp"), std::string::npos);
    EXPECT_NE(c.lines("cmd=307")[0].find(" len=16 "), std::string::npos);
}

// With a limit of 5 and no answers: five heartbeats, then the next preparation fails
// the heartbeat and the client logs in again at the BS; a sixth is never sent. The
// relogin forgets the keepalive interval: an answer keeping it (255) then runs none.
TEST(AgentdHeartbeat, FiveSilentHeartbeatsThenRelogin) {
    relay_client c({"--login", "answer=5,1,20", "--login", "answer=5,1,255", "--heart", "none"}, false);
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{1, p2p::agentd_task_heart}, {2, p2p::agentd_task_keepalive}}));
    for (int n = 1; n <= 5; ++n) {
        c.advance(1001);  // the first wait, then each reply time-out
        ASSERT_TRUE(c.passes_until([&] { return c.seen("cmd=305") >= static_cast<std::size_t>(n); }))
            << c.standin.log();
        c.pass();
    }
    c.advance(1001);
    c.pass();  // the fifth times out
    EXPECT_EQ(c.status(), p2p::agentd_logged_in);
    c.pass();  // the sixth preparation fails: relogin
    EXPECT_EQ(c.status(), p2p::agentd_login_failed);
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{0, p2p::agentd_task_login}}));
    EXPECT_EQ(p2p::agentd_heart_task::max_count_, 0);
    ASSERT_TRUE(c.passes_until([&] { return c.seen("login t=") >= 2; }));
    EXPECT_EQ(c.seen("cmd=305"), 5u);
    EXPECT_NE(c.lines("login t=").back().find("at=bs via=udp"), std::string::npos);
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{1, p2p::agentd_task_heart}}));
}

// A refusing heartbeat answer (status 1): relogin in the pass that reads it, connect
// requests in flight dropped.
TEST(AgentdHeartbeat, RefusedHeartbeatReloginsAtOnceAndDropsConnectRequests) {
    relay_client c({"--answer", "5,1,20", "--heart", "1"}, false);
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    p2p::kx_proxy_call const call = call_to(peer_of(0x10), 4);
    EXPECT_EQ(c.thread.proxy(&call, nat_test::ep("198.51.100.4", 40000), 4), 0);
    EXPECT_EQ(c.tasks().count(101), 1u);
    c.advance(1001);
    // The pass that finds the refusal on the socket logs in again.
    bool relogged = nat_test::until([&] {
        bool const waiting = c.readable();
        c.pass();
        if (c.status() != p2p::agentd_login_failed) return false;
        EXPECT_TRUE(waiting);
        return true;
    });
    ASSERT_TRUE(relogged) << c.standin.log();
    EXPECT_TRUE(c.wait_seen("cmd=417")) << c.standin.log();
    EXPECT_EQ(c.tasks(), (std::map<int, int>{{0, p2p::agentd_task_login}}));
    EXPECT_FALSE(p2p::nat_service_peer::has_reply(*c.manager, 101));
}

// A connect request to this very peer: the stand-in delivers the body back as a 309
// (the record arrives equal, the version aside) and answers 420 with outcome 2; the
// failure notice reaches the traversal code with the remote NAT type. The body on
// the wire is the one encode_cmd writes.
TEST(AgentdProxy, DeliveredRequestAndFailureNotice) {
    relay_client c({"--answer", "5,30,255", "--proxy-outcome", "2"}, false);
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    p2p::kx_proxy_call call = call_to(c.context().peer(), 11);
    call.version = 9;
    EXPECT_EQ(c.thread.proxy(&call, nat_test::ep("198.51.100.4", 40000), 10), 0);
    ASSERT_TRUE(c.passes_until([&] {
        std::lock_guard lock(c.context().mutex_);
        return c.context().delivered.size() == 1 && c.context().fails.size() == 1;
    })) << c.standin.log();
    auto const proxies = c.lines("proxy t=");
    ASSERT_EQ(proxies.size(), 1u);
    std::string body(93, '\0');
    p2p::agentd_protocol_adapter::encode_cmd(&call, body.data());
    EXPECT_NE(proxies[0].find("id=101 target=" + utility::id2string(c.context().peer()) + " payload=93 body=" +
                              hex(body)),
              std::string::npos)
        << proxies[0];
    EXPECT_EQ(c.tasks().count(101), 0u);
    std::lock_guard lock(c.context().mutex_);
    p2p::kx_proxy_call const& got = c.context().delivered[0];
    EXPECT_TRUE(same_call(got, call));
    EXPECT_EQ(got.version, 1u);
    EXPECT_EQ(c.context().fails[0].remote_nat_type, 10);
    EXPECT_EQ(c.context().fails[0].fail_type, 4);
    EXPECT_EQ(c.context().traversal_fails, std::vector<int>{10});
}

// Unanswered, a connect request ends after 10000 ms, with no notice.
TEST(AgentdProxy, UnansweredRequestEndsQuietly) {
    relay_client c({"--answer", "5,30,255"}, false);
    ASSERT_TRUE(logged_in(c)) << c.standin.log();
    p2p::kx_proxy_call const call = call_to(peer_of(0x10), 2);
    c.thread.proxy(&call, nat_test::ep("198.51.100.4", 40000), 2);
    ASSERT_TRUE(c.passes_until([&] { return c.seen("proxy t=") >= 1; })) << c.standin.log();
    c.pass();
    c.advance(10000);
    c.pass();
    EXPECT_EQ(c.tasks().count(101), 1u);
    c.advance(1);
    c.pass();
    EXPECT_EQ(c.tasks().count(101), 0u);
    std::lock_guard lock(c.context().mutex_);
    EXPECT_TRUE(c.context().fails.empty());
    EXPECT_TRUE(c.context().traversal_fails.empty());
}

// Ids: 101 first, 65535 wraps to 101, ids in use are skipped; nothing while not
// logged in; a null request is refused.
TEST(AgentdProxy, IdsAndRefusals) {
    reset_client_statics();
    p2p::ckx_agentd_thread thread;
    thread.initialize(nullptr, 8000);
    p2p::agentd_task_manager& m = *p2p::nat_service_peer::managers(thread).front();
    p2p::kx_proxy_call const call = call_to(peer_of(0x10), 2);
    sockaddr_in const to = nat_test::ep("198.51.100.4", 40000);
    EXPECT_EQ(thread.proxy(&call, to, 2), 0);
    EXPECT_TRUE(p2p::nat_service_peer::task_types(m).empty()) << "not logged in";
    EXPECT_EQ(thread.proxy(nullptr, to, 2), -1);

    m.set_login_status(p2p::agentd_logged_in);
    thread.proxy(&call, to, 2);
    thread.proxy(&call, to, 2);
    p2p::nat_service_peer::set_proxy_id_counter(65534);
    thread.proxy(&call, to, 2);
    thread.proxy(&call, to, 2);
    EXPECT_EQ(p2p::nat_service_peer::task_types(m), (std::map<int, int>{{101, 6}, {102, 6}, {103, 6}, {65535, 6}}));
}

struct logout_case {
    char const* name;
    bool logged_in;
};
void PrintTo(logout_case const& c, std::ostream* os) { *os << c.name; }
class AgentdLogout : public testing::TestWithParam<logout_case> {};

// Stopped before the login was accepted: no 306, the loop ends in the next pass.
// Logged in: the 306 goes out and the loop ends in the pass of the send.
TEST_P(AgentdLogout, LogoutEndsTheLoop) {
    bool const in = GetParam().logged_in;
    relay_client c({"--login", in ? "answer=5,30,255" : "none"}, false);
    if (in)
        ASSERT_TRUE(logged_in(c)) << c.standin.log();
    else
        ASSERT_TRUE(c.passes_until([&] { return c.seen("login t=") >= 1; }));
    c.manager->logout();
    if (in) {
        EXPECT_EQ(c.pass(), 0);
        EXPECT_EQ(c.pass(), -1);
        ASSERT_TRUE(c.wait_seen("cmd=306")) << c.standin.log();
        EXPECT_NE(c.lines("cmd=306")[0].find(" len=36 clear="), std::string::npos);
    } else {
        EXPECT_EQ(c.pass(), -1);
    }
    // One more message a test can wait for: the stand-in has seen all there was.
    c2s_test::fd_guard probe{::socket(AF_INET, SOCK_DGRAM, 0)};
    std::string m = c2s_test::scrambled(c2s_test::relay, c2s_test::clear_message(307, 1, ""));
    sockaddr_in bs = nat_test::ep("127.0.0.2", static_cast<std::uint16_t>(c.standin.port()));
    ::sendto(probe.fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&bs), sizeof bs);
    ASSERT_TRUE(c.wait_seen("cmd=307"));
    EXPECT_EQ(c.seen("cmd=306"), in ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(States, AgentdLogout,
                         testing::Values(logout_case{"before_login", false}, logout_case{"logged_in", true}),
                         [](auto const& info) { return std::string(info.param.name); });

// A datagram to the client's port from any sender but its server never arrives: a
// forged redirect is not read and changes nothing.
TEST(AgentdLogin, DatagramFromAnotherSourceChangesNothing) {
    relay_client c({"--login", "none"}, false);
    ASSERT_TRUE(c.passes_until([&] { return c.seen("login t=") >= 1; }));
    int const fd = c.manager->net_io()->get_socket();
    std::uint16_t const client_port = c2s_test::local_port(fd);
    std::uint32_t const elsewhere = inet_addr("127.0.0.9");
    std::uint16_t const port = htons(8000);
    std::string const forged = c2s_test::scrambled(
        c2s_test::relay,
        c2s_test::clear_message(401,
                                1, std::string(reinterpret_cast<char const*>(&elsewhere), 4) + bytes({0, 0}) +
                                       std::string(reinterpret_cast<char const*>(&port), 2),
                                false));
    c2s_test::fd_guard forger{::socket(AF_INET, SOCK_DGRAM, 0)};
    for (char const* to_ip : {"127.0.0.1", "127.0.0.2"}) {
        sockaddr_in to = nat_test::ep(to_ip, client_port);
        ASSERT_EQ(::sendto(forger.fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(forged.size()));
    }
    int avail = 0;
    ::ioctl(fd, FIONREAD, &avail);
    EXPECT_EQ(avail, 0);
    c.pass();
    EXPECT_FALSE(p2p::nat_service_peer::has_reply(*c.manager, 0));
    EXPECT_EQ(c.status(), p2p::agentd_not_logged_in);
    sockaddr_in server{};
    p2p::g_agentd_info.get_content_by_key(0, server);
    EXPECT_EQ(server.sin_addr.s_addr, stored_ip("127.0.0.2"));
}

// The relay thread running its own loop (on the process clock) while four other
// threads ask for connect requests: refused before the login, afterwards each gets an
// id of its own and goes out once; the stop logs out and joins. The singletons, asked
// for from eight threads at once, are made once.
TEST(AgentdThreads, ConnectRequestsFromOtherThreadsWhileTheLoopRuns) {
    reset_client_statics();
    support::PythonStandIn standin("relay_standin.py");
    standin.start({"--bs", "127.0.0.2", "--login", "none", "--login", "answer=5,30,255"});
    recording_context context(nat_test::ep("192.0.2.7", 9699), peer_of(0x41));
    p2p::LQ_REMOTE_BS_ADDR = "127.0.0.2";
    p2p::ckx_agentd_thread thread;
    thread.initialize(&context, static_cast<unsigned short>(standin.port()));
    p2p::agentd_task_manager* const m = p2p::nat_service_peer::managers(thread).front();
    p2p::kx_proxy_call const call = call_to(peer_of(0x10), 2);
    sockaddr_in const to = nat_test::ep("198.51.100.4", 40000);
    auto ask = [&](int each) {
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < each; ++i) EXPECT_EQ(thread.proxy(&call, to, 2), 0);
            });
        for (auto& t : callers) t.join();
    };
    thread.start_thread();
    ask(10);  // the first attempt is not answered (3 s): all refused
    EXPECT_TRUE(p2p::nat_service_peer::task_types(*m).size() <= 1u);
    ASSERT_TRUE(nat_test::until([&] { return m->get_login_status() == p2p::agentd_logged_in; })) << standin.log();
    ask(25);
    ASSERT_TRUE(nat_test::until([&] { return nat_test::count_lines(standin.log(), "proxy t=") >= 100; }))
        << standin.log();
    std::set<int> ids;
    std::istringstream in(standin.log());
    for (std::string line; std::getline(in, line);) {
        auto const at = line.find("proxy t=");
        if (at != std::string::npos) ids.insert(std::stoi(line.substr(line.find(" id=") + 4)));
    }
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(*ids.begin(), 101);
    EXPECT_EQ(*ids.rbegin(), 200);
    EXPECT_EQ(thread.stop_thread(), 0);
    EXPECT_TRUE(nat_test::until([&] { return nat_test::count_lines(standin.log(), "cmd=306") == 1; }))
        << standin.log();

    std::vector<p2p::agentd_visitor*> seen(8, nullptr);
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < seen.size(); ++i)
        askers.emplace_back([&seen, i] { seen[i] = p2p::agentd_visitor::instance(); });
    for (auto& t : askers) t.join();
    for (p2p::agentd_visitor* v : seen) EXPECT_EQ(v, seen[0]);
    EXPECT_EQ(p2p::agentd_visitor::current(), seen[0]);
    p2p::agentd_visitor::finalize();
    EXPECT_EQ(p2p::agentd_visitor::current(), nullptr);
}

// The relay thread on a virtual clock with no relay server set: every attempt fails at
// once and waits its back-off. The thread sleeps through the back-off (the clock moving
// on within it brings no pass), runs the next attempt once it is over, and the stop's
// logout wakes it at once, the clock standing still.
TEST(AgentdThreads, ThreadSleepsThroughTheBackOffAndWakesForTheLogout) {
    reset_client_statics();
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    recording_context context(nat_test::ep("192.0.2.7", 9699), peer_of(0x41));
    p2p::LQ_REMOTE_BS_ADDR.clear();
    p2p::ckx_agentd_thread thread;
    thread.initialize(&context, 8000);
    auto reports = [&] {
        std::lock_guard lock(context.mutex_);
        return context.reports.size();
    };
    thread.start_thread();
    // The first attempt's pass, then its pause: the whole back-off.
    ASSERT_TRUE(nat_test::until([&] { return p2p::nat_service_peer::sleeps(thread) == 1 && clock.sleepers() == 1; }));
    EXPECT_EQ(reports(), 1u);
    for (int step = 0; step < 29; ++step) {
        clock.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(nat_test::until([&] { return clock.sleepers() == 1; }));
    }
    EXPECT_EQ(p2p::nat_service_peer::sleeps(thread), 1u) << "a pass within the back-off";
    clock.advance(std::chrono::milliseconds(backoff_of(1) + 1 - 2900));  // the back-off is over
    ASSERT_TRUE(nat_test::until([&] { return p2p::nat_service_peer::sleeps(thread) == 2 && clock.sleepers() == 1; }));
    clock.advance(std::chrono::milliseconds(100));  // the next attempt, one period on
    ASSERT_TRUE(nat_test::until([&] { return reports() == 2 && clock.sleepers() == 1; }));
    std::uint64_t const asleep = p2p::nat_service_peer::sleeps(thread);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        thread.stop_thread();
        stopped = true;
    });
    bool const woke = nat_test::until([&] { return stopped.load(); });
    if (!woke) clock.advance(std::chrono::seconds(31));  // the join's bound: the stopper returns
    stopper.join();
    EXPECT_TRUE(woke) << "the logout waited for the back-off";
    EXPECT_EQ(p2p::nat_service_peer::sleeps(thread), asleep) << "the logout's pass ends the loop";
}
