// A task context stepped tick by tick on the virtual clock against the task tracker
// stand-in on 127.0.0.2: UDP windows and TCP replies, what the receiver hears, the
// failure schedule in both columns, redirects, rejected replies, whole datagrams,
// the declared-length bound, waits that ignore the wall clock, and an exchange with
// more than 1024 descriptors open.
#include "tas_fixture.hpp"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

using namespace tas_test;

namespace {

std::string redirect_to(tracker_standin const& t) {
    return R"({"kind":"redirect","ip":"127.0.0.2","port":)" + std::to_string(t.port()) + "}";
}

std::uint16_t be16_at(std::string const& s, std::size_t at) {
    return static_cast<std::uint16_t>(std::uint8_t(s[at]) << 8 | std::uint8_t(s[at + 1]));
}

// One recorded request: transport, restore result, restored bytes.
struct request {
    std::string transport;
    int result;
    std::string msg;
};

request parse_request(std::string const& rec) {
    const auto colon = rec.find(':');
    return {rec.substr(0, colon), static_cast<std::int16_t>(be16_at(rec, colon + 1)), rec.substr(colon + 3)};
}

// One failure of a schedule: the step's result, the transport after it, the wait
// before the next attempt, the endpoint's port.
struct failure_row {
    int result, netio, wait;
    std::uint16_t port;
};

// Runs attempts that all fail by silence until `count` failures, each through to the
// end of its wait.
std::vector<failure_row> fail_silently(driver& d, p2p::tas_context_base& ctx, int count) {
    std::vector<failure_row> rows;
    for (int i = 0; i < count; ++i) {
        d.through_request();
        if (!d.in_response()) break;
        d.run_out_response();
        const int result = d.last();
        const int netio = ctx.get_netio_type();
        const std::uint16_t port = ctx.current().port;
        rows.push_back({result, netio, d.run_out_wait(), port});
    }
    return rows;
}

struct standin_case {
    char const* name;
    int netio;
};

}  // namespace

// Over UDP every reply of the 10 s window is handled (a 60-peer list is one datagram
// of 2252 bytes), the window ends at its end; the stand-in restores our announce; the
// 300 s wait holds while the date is set back an hour; the next announce counts the
// lists.
TEST(TasExchange, UdpWindowTakesEveryReplyThenWaits) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tracker_standin t(script({answer({peers_reply(60), peers_reply(2)}), R"("silent")"}, {}));
    recording_receiver r;
    scripted_queryer q;
    std::memcpy(q.client.peer_id, "-KXC0000000000000042", 20);
    q.client.public_ip = ip_of("127.0.0.2");
    q.client.location = 86;
    q.state = 1000;
    p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, 1, 0);
    driver d(clock, ctx);
    d.through_request();
    ASSERT_EQ(d.state(), p2p::fsm_response_udp);
    ASSERT_TRUE(d.respond_until([&] { return r.peer_lists.size() == 2; })) << t.log();
    EXPECT_EQ(d.state(), p2p::fsm_response_udp);
    EXPECT_EQ(d.last(), p2p::fsm_continue);
    ASSERT_EQ(r.peer_lists[0].peers.size(), 60u);
    EXPECT_EQ(r.peer_lists[0].peers[59], standin_peer(59));
    EXPECT_EQ(r.peer_lists[1].peers.size(), 2u);
    EXPECT_EQ(std::make_pair(r.peer_lists[0].seeds, r.peer_lists[0].leechers), std::make_pair(4u, 6u));
    EXPECT_LE(d.run_out_response(), 10);
    EXPECT_EQ(d.last(), p2p::fsm_answered);
    EXPECT_EQ(r.reports.size(), 2u);
    EXPECT_EQ(r.count("log"), 2u);
    EXPECT_EQ(ctx.get_announce_suc_num(), 2);
    // The stand-in restored an 84-byte announce.
    auto reqs = t.requests();
    ASSERT_EQ(reqs.size(), 1u);
    request a = parse_request(reqs[0]);
    EXPECT_EQ(a.transport, "udp");
    EXPECT_EQ(a.result, 84);
    ASSERT_EQ(a.msg.size(), 84u);
    EXPECT_EQ(a.msg.substr(4, 8), std::string("\0\0\0\x54\0\x01\0\x03", 8));
    EXPECT_EQ(a.msg.substr(16, 24), test_hash() + std::string("\x80\0\0\0", 4));
    EXPECT_EQ(a.msg.substr(40, 24), "-KXC0000000000000042" + std::string("\x7f\0\0\x02", 4));
    EXPECT_EQ(a.msg.substr(80, 4), std::string("\0\x56\x80\0", 4));
    // The wait runs on the engine clock: the date set back moves nothing.
    clock.setWall(clock.wallNow() - std::chrono::hours(1));
    EXPECT_EQ(d.run_out_wait(), 300);
    d.through_request();
    // The stand-in logs the request once it gets to run (30 s of real time at most).
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.requests().size() < 2 && std::chrono::steady_clock::now() < until) ::usleep(20000);
    reqs = t.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(parse_request(reqs[1]).msg.substr(82, 2), std::string("\x80\x02", 2));
}

// Over TCP the first complete reply ends the exchange; the scrape goes out as 40 bytes
// and its counts come back; a multi-task redirect sends the next connection to its
// entry, which answers with peers; "task not exist!" reaches the receiver.
TEST(TasExchange, TcpEndsOnTheFirstReplyAndFollowsRedirects) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tracker_standin peers(script({}, {answer({peers_reply(3)})}));
    const std::string multi = R"({"kind":"multi","wait0":5,"entries":[{"key":"3333333333333333333333333333333333333333","ip":"127.0.0.2","port":)" +
                              std::to_string(peers.port()) + "}]}";
    tracker_standin t(script({answer({R"({"kind":"failure"})", R"({"kind":"scrape","items":[{"hash":"3031323334353637383961626364656667686970","seeds":8,"leechers":9}]})"})},
                             {answer({multi}), answer({R"({"kind":"scrape","items":[{"hash":"3031323334353637383961626364656667686969","seeds":1,"leechers":2}]})"})}));
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single announce(0, test_hash(), t.ip(), t.port(), &r, &q, 0, 0, 0);
    driver d(clock, announce);
    d.through_request();
    ASSERT_TRUE(d.respond_until([&] { return d.state() == p2p::fsm_wait; })) << t.log();
    EXPECT_EQ(d.last(), p2p::fsm_continue);
    EXPECT_EQ(announce.current().port, peers.port());
    EXPECT_EQ(d.run_out_wait(), 0);
    d.through_request();
    ASSERT_TRUE(d.respond_until([&] { return d.state() == p2p::fsm_wait; })) << peers.log();
    EXPECT_EQ(d.last(), p2p::fsm_answered);
    ASSERT_EQ(r.peer_lists.size(), 1u);
    EXPECT_EQ(r.peer_lists[0].peers[2], standin_peer(2));
    EXPECT_EQ(announce.get_connector()->socket(), -1);
    EXPECT_EQ(announce.get_state()->state(p2p::fsm_wait)->timeout_seconds(), 300);
    const std::string redirect = "redirect:" + std::to_string(t.ip()) + ">" + std::to_string(t.ip());
    EXPECT_EQ(r.events, (std::vector<std::string>{"log", redirect, "peers:3", "log"}));

    // Scrape over TCP: one reply, over UDP: the window's two.
    for (int netio : {0, 1}) {
        SCOPED_TRACE(netio);
        recording_receiver rs;
        p2p::tas_context_single scrape(1, test_hash(), t.ip(), t.port(), &rs, &q, 0, netio, 0);
        driver ds(clock, scrape);
        ds.through_request();
        ASSERT_TRUE(ds.respond_until([&] { return rs.count("scrape") == 1 && (netio == 0 || rs.count("failure") == 1); }))
            << t.log();
        ds.run_out_response();
        EXPECT_EQ(ds.last(), p2p::fsm_answered);
        ASSERT_EQ(rs.scrape_items.size(), 1u);
        EXPECT_EQ(rs.scrape_items[0].seed_count, netio == 0 ? 1u : 8u);
        if (netio == 1) EXPECT_EQ(rs.events, (std::vector<std::string>{"failure:0:task not exist!", "log", "scrape:1", "log"}));
    }
    bool saw_scrape = false;
    for (auto const& rec : t.requests()) {
        request req = parse_request(rec);
        if (be16_at(req.msg, 8) != 2) continue;
        saw_scrape = true;
        EXPECT_EQ(req.result, 40);
        EXPECT_EQ(req.msg.substr(4, 8), std::string("\0\0\0\x28\0\x02\0\x02", 8));
        EXPECT_EQ(req.msg.substr(18, 22), std::string("\0\x01", 2) + test_hash());
    }
    EXPECT_TRUE(saw_scrape);
}

// Silence from a fresh exchange (first sent elsewhere by a redirect): the left column
// of the schedule, back to the creation endpoint with the 300 s waits.
TEST(TasSchedule, FreshExchangeKeepsFailing) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tracker_standin silent(script({}, {R"("silent")"}));
    tracker_standin origin(script({answer({redirect_to(silent)}), R"("silent")"}, {R"("silent")"}));
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), origin.ip(), origin.port(), &r, &q, 0, 1, 0);
    driver d(clock, ctx);
    d.through_request();
    ASSERT_TRUE(d.respond_until([&] { return d.state() == p2p::fsm_wait; })) << origin.log();
    EXPECT_EQ(d.run_out_wait(), 0);
    r.reports.clear();
    const std::vector<failure_row> rows = fail_silently(d, ctx, 8);
    ASSERT_EQ(rows.size(), 8u);
    const std::uint16_t away = silent.port(), home = origin.port();
    const failure_row expected[] = {{4, 1, 10, away}, {1, 0, 0, away}, {1, 1, 20, away}, {1, 0, 0, away},
                                    {1, 1, 300, home}, {1, 0, 0, home}, {1, 1, 300, home}, {1, 0, 0, home}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i].result, expected[i].result);
        EXPECT_EQ(rows[i].netio, expected[i].netio);
        EXPECT_GE(rows[i].wait, expected[i].wait);
        EXPECT_LE(rows[i].wait, expected[i].wait == 20 ? 23 : expected[i].wait);
        EXPECT_EQ(rows[i].port, expected[i].port);
    }
    // One error report per failure: no reply within the window.
    EXPECT_EQ(r.reports.size(), 8u);
    for (auto const& rep : r.reports) EXPECT_EQ(rep.first, 0x800e0000u);
}

// Silence after a completed exchange: the right column.
TEST(TasSchedule, AfterACompletedExchange) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tracker_standin t(script({}, {answer({peers_reply(1)}), R"("silent")"}));
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, 0, 0);
    driver d(clock, ctx);
    d.through_request();
    ASSERT_TRUE(d.respond_until([&] { return d.state() == p2p::fsm_wait; })) << t.log();
    ASSERT_EQ(d.last(), p2p::fsm_answered);
    EXPECT_EQ(d.run_out_wait(), 300);
    const std::vector<failure_row> rows = fail_silently(d, ctx, 7);
    ASSERT_EQ(rows.size(), 7u);
    // other transport 0 s; UDP 10-13 s; other 0; UDP 20-23; other 0; UDP 300; other 0.
    const int waits[] = {0, 10, 0, 20, 0, 300, 0};
    const int transports[] = {1, 1, 0, 1, 0, 1, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i].result, p2p::fsm_continue);
        EXPECT_EQ(rows[i].netio, transports[i]);
        EXPECT_GE(rows[i].wait, waits[i]);
        EXPECT_LE(rows[i].wait, waits[i] == 0 || waits[i] == 300 ? waits[i] : waits[i] + 3);
    }
}

// A redirect between failures resets the failure count only: the alternation goes on
// where it stood, the next back-off is the first one again.
TEST(TasSchedule, RedirectResetsOnlyTheFailureCount) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tracker_standin t(script({R"("silent")", R"("silent")"}, {R"("silent")"}));
    // Its second UDP request gets a redirect to itself.
    tracker_standin origin(script({R"("silent")", answer({redirect_to(t)}), R"("silent")"}, {R"("silent")"}));
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), origin.ip(), origin.port(), &r, &q, 0, 1, 0);
    driver d(clock, ctx);
    auto first = fail_silently(d, ctx, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].result, p2p::fsm_first_failure);
    EXPECT_EQ(first[0].wait, 10);
    d.through_request();
    ASSERT_TRUE(d.respond_until([&] { return d.state() == p2p::fsm_wait; })) << origin.log();
    EXPECT_EQ(ctx.get_state()->fail_count(), 0);
    EXPECT_EQ(d.run_out_wait(), 0);
    auto rows = fail_silently(d, ctx, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].netio, 0);
    EXPECT_EQ(rows[0].wait, 0);
    EXPECT_EQ(rows[1].netio, 1);
    EXPECT_GE(rows[1].wait, 10);
    EXPECT_LE(rows[1].wait, 13);
}

// A tracker that sends every exchange back to itself: each such redirect is a failure
// of the failure schedule (10 s, 0, 20 s, 0, then 300 s), never a new attempt at once.
TEST(TasSchedule, RedirectBackToAnEndpointOfTheRoundIsAFailure) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    const std::string self = answer({R"({"kind":"redirect","ip":"127.0.0.2","port":"self"})"});
    tracker_standin t(script({self}, {self}));
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, 0, 0);
    driver d(clock, ctx);
    int attempts = 0, elapsed = 0;
    while (elapsed < 90 && attempts < 100) {
        d.through_request();
        ++attempts;
        d.respond_until([&] { return d.state() == p2p::fsm_wait; });
        if (d.in_response()) elapsed += d.run_out_response();
        elapsed += d.run_out_wait();
    }
    EXPECT_GE(elapsed, 90);
    // At 0, 10, 10, about 30 and about 30 s; then the wait is 300 s.
    EXPECT_LE(attempts, 5);
    EXPECT_EQ(t.requests().size(), std::size_t(attempts));
    EXPECT_EQ(ctx.get_state()->state(p2p::fsm_wait)->timeout_seconds(), 300);
    EXPECT_EQ(r.count("redirect"), 0u);
    ASSERT_EQ(r.reports.size(), std::size_t(attempts));
    for (auto const& rep : r.reports) EXPECT_EQ(rep.first, 0x800f0000u);

    // A new round after the owner's re-announce: the same endpoint is tried again.
    ctx.re_announce();
    EXPECT_FALSE(ctx.tried(t.ip(), t.port()));
}

// A tracker that sends every exchange to an endpoint never seen before, over either
// transport: the round follows tas_max_redirects of them, the next redirect is the
// first failure (the chain counts once), and from then on each attempt is one failure
// of the schedule (10 s, 0, 20 s, 0, then 300 s): in 90 s a handful of exchanges to a
// handful of endpoints.
TEST(TasSchedule, AChainOfRedirectsToNewEndpointsIsBounded) {
    for (int const netio : {0, 1}) {
        SCOPED_TRACE(netio == 0 ? "starting over TCP" : "starting over UDP");
        platform::VirtualClock clock;
        platform::ScopedClock scoped(clock);
        const std::string fresh = answer({R"({"kind":"redirect","ip":"127.0.0.2","port":"fresh"})"});
        tracker_standin t(script({fresh}, {fresh}));
        recording_receiver r;
        scripted_queryer q;
        p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, netio, 0);
        driver d(clock, ctx);
        int attempts = 0, elapsed = 0, first_failures = 0;
        std::set<std::uint16_t> endpoints;
        while (elapsed < 90 && attempts < 100) {
            endpoints.insert(ctx.current().port);
            d.through_request();
            ++attempts;
            d.respond_until([&] { return d.state() == p2p::fsm_wait; });
            if (d.in_response()) elapsed += d.run_out_response();
            first_failures += d.last() == p2p::fsm_first_failure;
            elapsed += d.run_out_wait();
        }
        EXPECT_GE(elapsed, 90);
        EXPECT_EQ(r.count("redirect"), std::size_t(p2p::tas_max_redirects));
        EXPECT_EQ(first_failures, 1);
        // The origin and the endpoints it was sent to; then the schedule's five attempts.
        EXPECT_EQ(endpoints.size(), std::size_t(p2p::tas_max_redirects + 1));
        EXPECT_LE(attempts, p2p::tas_max_redirects + 5);
        EXPECT_EQ(t.requests().size(), std::size_t(attempts));
        EXPECT_EQ(ctx.get_state()->state(p2p::fsm_wait)->timeout_seconds(), 300);
        std::size_t failures = 0;
        for (auto const& rep : r.reports) failures += rep.first == 0x800f0000u;
        EXPECT_EQ(failures, std::size_t(attempts - p2p::tas_max_redirects));

        // The owner's re-announce begins a new round, with its redirects to follow.
        ctx.re_announce();
        EXPECT_EQ(ctx.redirects(), 0);
        EXPECT_TRUE(ctx.may_redirect(t.ip(), static_cast<std::uint16_t>(t.port() + 1)));
    }
}

// Replies refused: a TCP reply the parser rejects, a TCP header declaring a length no
// reply has (at once, without waiting for it), a datagram shorter than it declares.
TEST(TasExchange, RejectedRepliesFailAtOnce) {
    struct reject_case {
        char const* name;
        int netio;
        std::string reply;
    };
    const reject_case cases[] = {
        {"113 version 1 over TCP", 0, peers_reply(1, R"(,"version":1)")},
        {"declared 3000000 over TCP", 0, R"({"kind":"failure","declared":3000000})"},
        {"declared 8 over TCP", 0, R"({"kind":"failure","declared":8})"},
        {"datagram one byte short", 1, R"({"kind":"failure","cut":1})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VirtualClock clock;
        platform::ScopedClock scoped(clock);
        tracker_standin t(c.netio == 0 ? script({}, {answer({c.reply})}) : script({answer({c.reply})}, {}));
        recording_receiver r;
        scripted_queryer q;
        p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, c.netio, 0);
        driver d(clock, ctx);
        d.through_request();
        ASSERT_TRUE(d.respond_until([&] { return d.state() == p2p::fsm_wait; })) << t.log();
        EXPECT_EQ(d.last(), p2p::fsm_first_failure);
        ASSERT_EQ(r.reports.size(), 1u);
        EXPECT_EQ(r.reports[0].first, 0x800f0000u);
        EXPECT_EQ(r.count("peers") + r.count("failure"), 0u);
    }
}

// The front asking for a fresh announce ends a wait in the same step; the UDP
// response state reads as type 4.
TEST(TasExchange, NeedTrackEndsTheWait) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tracker_standin t(script({answer({peers_reply(1)})}, {}));
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, 1, 0);
    driver d(clock, ctx);
    d.through_request();
    EXPECT_EQ(ctx.get_state()->get_type(), 4);
    ASSERT_TRUE(d.respond_until([&] { return r.peer_lists.size() == 1; })) << t.log();
    d.run_out_response();
    ASSERT_EQ(d.state(), p2p::fsm_wait);
    d.step();
    EXPECT_EQ(d.state(), p2p::fsm_wait);
    EXPECT_EQ(ctx.get_state()->seconds_left_to_wait(), 300u);
    q.need_track = true;
    d.step();
    EXPECT_EQ(d.state(), p2p::fsm_connect);
    EXPECT_GT(q.need_asked, 0);
}

// With more than 1024 descriptors open, exchanges over both transports complete on
// sockets numbered past 1024.
TEST(TasExchange, CompletesPastDescriptor1024) {
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 1300) GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
    const rlimit old = lim;
    lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, 1300);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> held;
    while (held.empty() || held.back() < 1100) held.push_back(::dup(0));
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    {
        tracker_standin t(script({answer({peers_reply(2)})}, {answer({peers_reply(2)})}));
        for (int netio : {0, 1}) {
            SCOPED_TRACE(netio);
            recording_receiver r;
            scripted_queryer q;
            p2p::tas_context_single ctx(0, test_hash(), t.ip(), t.port(), &r, &q, 0, netio, 0);
            driver d(clock, ctx);
            d.through_request();
            EXPECT_GT(ctx.get_connector()->socket(), 1024);
            ASSERT_TRUE(d.respond_until([&] { return r.peer_lists.size() == 1; })) << t.log();
            d.run_out_response();
            EXPECT_EQ(d.last(), p2p::fsm_answered);
        }
    }
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
}

// A context that cannot connect fails at its first tick (result 4, UDP next, 10 s); a
// request the tracker never takes fails when the request state's 10 s run out, and
// staying in that state with partial sends does not restart them.
TEST(TasExchange, ConnectFailureAndRequestTimeOut) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    recording_receiver r;
    scripted_queryer q;
    {
        p2p::tas_context_single ctx(0, test_hash(), ip_of("127.0.0.1"), 1, &r, &q, 0, -1, 0);
        driver d(clock, ctx);
        EXPECT_EQ(d.step(), p2p::fsm_first_failure);
        EXPECT_EQ(ctx.get_netio_type(), 1);
        EXPECT_EQ(d.run_out_wait(), 10);
        ASSERT_EQ(r.reports.size(), 1u);
    }
    // A listener that never accepts nor reads: the request stalls once the socket is full.
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    r.reports.clear();
    p2p::tas_context_single ctx(0, test_hash(), ip_of("127.0.0.1"), ntohs(a.sin_port), &r, &q, 0, 0, 0);
    driver d(clock, ctx);
    ASSERT_EQ(d.step(), p2p::fsm_continue);
    ASSERT_EQ(d.state(), p2p::fsm_request);
    d.wait_socket(POLLOUT);
    ctx.send_buffer() = std::string(16 << 20, 'r');
    int seconds = 0;
    while (d.state() == p2p::fsm_request && seconds < 30) {
        d.step();
        clock.advance(std::chrono::seconds(1));
        ++seconds;
    }
    EXPECT_EQ(seconds, 11);
    EXPECT_EQ(d.last(), p2p::fsm_first_failure);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].first, 0x800d0000u);
    ::close(lfd);
}
