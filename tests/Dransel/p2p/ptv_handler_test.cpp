// The peer tracker handlers on the virtual clock: the first login on the second pass,
// a delayed login and its time-out, batches of reports over UDP (8, resent every 5 s
// until acknowledged) and TCP (all), acknowledgements with counts, re-reporting, a TCP
// logout, the TCP receive stream (whole replies, a partial one, an impossible length)
// and a reply sent a byte per segment, and a UDP subject without a socket.
#include "ptv_fixture.hpp"

#include "libvelmora/utility/clock.hpp"
#include "p2p_peer.hpp"

namespace ptv_test {
using handler = p2p::peer_tracker_handler;

namespace {

class PtvHandlerTest : public trackers_test {
protected:
    udp_peer peer;

    p2p::peer_tracker_handler& added() {
        imp.set_tracker_addrs({peer.server()});
        return *imp.find(peer.server().ip, peer.server().port)->handler;
    }
    // Answers the last command and runs the pass that reads the answer.
    void answer(std::string const& data) {
        peer.answer(data);
        pollfd p{imp.udp_subject().socket(), POLLIN, 0};
        ::poll(&p, 1, 5000);
        imp.do_run();
    }
    // A handler logged in with heartbeats far apart.
    p2p::peer_tracker_handler& logged_in() {
        auto& h = added();
        imp.do_run();
        imp.do_run();
        EXPECT_EQ(peer.next().code(), p2p::ptv::cmd_login);
        answer(login_reply(3000, 1000));
        EXPECT_EQ(h.server_status(), handler::st_logged_in);
        return h;
    }
};

std::list<p2p::task_info> tasks(char first, int n, std::uint16_t progress = 500) {
    std::list<p2p::task_info> out;
    for (int i = 0; i < n; ++i) out.push_back(p2p::task_info{ih(char(first + i)), progress});
    return out;
}

}  // namespace

TEST_F(PtvHandlerTest, FirstLoginOnTheSecondPass) {
    auto& h = added();
    EXPECT_EQ(h.server_status(), handler::st_connect);
    imp.do_run();
    EXPECT_EQ(h.server_status(), handler::st_login);
    EXPECT_TRUE(peer.quiet());
    imp.do_run();
    const command login = peer.next();
    EXPECT_EQ(login.code(), p2p::ptv::cmd_login);
    EXPECT_EQ(login.restore, 60);
    EXPECT_EQ(h.server_status(), handler::st_login_sent);
    // A login reply with one bit damaged is not taken.
    std::string damaged = login_reply(3000, 1000);
    damaged[17] = static_cast<char>(damaged[17] ^ 0x01);
    answer(damaged);
    EXPECT_EQ(h.server_status(), handler::st_login_sent);
    answer(login_reply(3000, 1000));
    EXPECT_EQ(h.server_status(), handler::st_logged_in);
}

// A login keeps the reports that wait and adds the querier's list to them (both at
// the login and at its reply).
TEST_F(PtvHandlerTest, LoginKeepsPendingReportsAndMergesTheQueriersList) {
    auto& h = logged_in();
    h.report(tasks('a', 3));
    notifier.queried = {p2p::task_info{ih('q'), 7}, p2p::task_info{ih('a'), 9}};
    p2p::local_client_info changed = imp.get_local_info();
    changed.client.nat_type = 4;
    imp.do_peer_info_change(changed);
    imp.do_run();
    ASSERT_EQ(peer.next().code(), p2p::ptv::cmd_login);
    answer(login_reply(3000, 1000));
    ASSERT_EQ(h.server_status(), handler::st_logged_in);
    std::string order;
    for (auto const& t : p2p::p2p_peer::pending_reports(h))
        order += t.info_hash.substr(0, 1) + std::to_string(t.progress) + " ";
    EXPECT_EQ(order, "b500 c500 q7 a9 ");
}

// retry_login(30): the login goes out on the first pass more than 30 s later and
// times out 10 s after it was sent.
TEST_F(PtvHandlerTest, DelayedLoginAndItsTimeOut) {
    auto& h = added();
    h.retry_login(30);
    int sent_at = -1, stopped_at = -1;
    for (int ms = 0; ms <= 45000 && stopped_at < 0; ms += 100) {
        h.execute();
        if (sent_at < 0 && h.server_status() == handler::st_login_sent) sent_at = ms;
        if (h.server_status() == handler::st_stopped) stopped_at = ms;
        advance_ms(100);
    }
    EXPECT_EQ(sent_at, 30100);
    EXPECT_EQ(stopped_at, 40200);
    EXPECT_EQ(peer.next().code(), p2p::ptv::cmd_login);
    EXPECT_EQ(notifier.take(), (std::vector<std::string>{"relogin:" + std::to_string(peer.server().port) + ":3"}));
}

// Over UDP 20 pending reports go 8 a message, the same 8 every 5 s until a reply
// acknowledges them, then the next 8.
TEST_F(PtvHandlerTest, UdpReportsGoEightAtATimeUntilAcknowledged) {
    auto& h = logged_in();
    h.report(tasks('a', 20));
    std::vector<std::string> firsts;
    auto batch = [&] {
        advance_ms(5001);
        imp.do_run();
        const command c = peer.next();
        EXPECT_EQ(c.code(), p2p::ptv::cmd_report);
        EXPECT_EQ(c.count(), 8u);
        EXPECT_EQ(c.bytes.size(), 40u + 8 * 24);
        firsts.push_back(c.bytes.substr(40, 1));
    };
    batch();
    advance_ms(2000);
    imp.do_run();
    EXPECT_TRUE(peer.quiet());  // 5 s between batches
    batch();
    answer(count_reply(p2p::ptv::resp_report, 8));
    EXPECT_EQ(p2p::p2p_peer::pending_reports(h).size(), 12u);
    batch();
    EXPECT_EQ(firsts, (std::vector<std::string>{"a", "a", "i"}));
    EXPECT_EQ(notifier.take().size(), 8u);  // one acknowledgement notice per entry
}

// A report reply accepting more than is pending acknowledges nothing; a remove reply
// acknowledges what is there.
TEST_F(PtvHandlerTest, AcknowledgementCounts) {
    struct ack_case {
        std::uint16_t code;
        std::uint32_t accepted;
        std::size_t left;
    };
    for (auto const c : {ack_case{p2p::ptv::resp_report, 5, 3}, ack_case{p2p::ptv::resp_report, 2, 1},
                         ack_case{p2p::ptv::resp_remove, 5, 0}, ack_case{p2p::ptv::resp_remove, 2, 1}}) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.accepted));
        udp_peer fresh;
        imp.set_tracker_addrs({fresh.server()});
        auto& h = *imp.find(fresh.server().ip, fresh.server().port)->handler;
        imp.do_run();
        imp.do_run();
        ASSERT_EQ(fresh.next().code(), p2p::ptv::cmd_login);
        fresh.answer(login_reply(3000, 1000));
        pollfd p{imp.udp_subject().socket(), POLLIN, 0};
        ::poll(&p, 1, 5000);
        imp.do_run();
        ASSERT_EQ(h.server_status(), handler::st_logged_in);
        h.report(tasks('a', 3));
        h.remove({ih('x'), ih('y'), ih('z')});
        fresh.answer(count_reply(c.code, c.accepted));
        ::poll(&p, 1, 5000);
        imp.do_run();
        const std::size_t left = c.code == p2p::ptv::resp_report ? p2p::p2p_peer::pending_reports(h).size()
                                                                 : p2p::p2p_peer::pending_removals(h).size();
        EXPECT_EQ(left, c.left);
    }
}

// Reporting a pending info-hash again moves it to the end with its new values.
TEST_F(PtvHandlerTest, ReReportingMovesAnEntryToTheEnd) {
    auto& h = added();
    h.report(tasks('a', 3));
    h.report({p2p::task_info{ih('a'), 900}});
    std::string order;
    for (auto const& t : p2p::p2p_peer::pending_reports(h))
        order += t.info_hash.substr(0, 1) + std::to_string(t.progress) + " ";
    EXPECT_EQ(order, "b500 c500 a900 ");
    h.remove({ih('x'), ih('y')});
    h.remove({ih('x')});
    EXPECT_EQ(p2p::p2p_peer::pending_removals(h), (std::list<std::string>{ih('y'), ih('x')}));
}

// A TCP handler asked to log out sends nothing and stays in 19.
TEST_F(PtvHandlerTest, TcpLogoutStays) {
    p2p::peer_tracker_tcp_handler h(p2p::server_info(net_ip("127.0.0.1"), 9));
    h.init(&imp);
    h.log_out();
    h.execute();
    h.execute();
    EXPECT_EQ(h.server_status(), handler::st_logout);
    EXPECT_EQ(p2p::p2p_peer::queued_commands(h), 0u);
    EXPECT_EQ(h.socket(), -1);
}

// The receive stream: replies that arrive a byte at a time are decoded once whole,
// several in one receive all are, and a length no message can have drops the buffer
// (the replies after it are read again).
TEST_F(PtvHandlerTest, TcpReceiveStream) {
    p2p::peer_tracker_tcp_handler h(p2p::server_info(net_ip("127.0.0.1"), 9));
    h.init(&imp);
    h.report(tasks('a', 3));
    const std::string stream = login_reply(300, 100) + count_reply(p2p::ptv::resp_report, 2);
    for (char b : stream) h.handle_tcp_recv_data(reinterpret_cast<unsigned char const*>(&b), 1);
    h.execute();
    EXPECT_EQ(h.server_status(), handler::st_logged_in);
    EXPECT_EQ(p2p::p2p_peer::pending_reports(h).size(), 1u);
    // A header announcing more than 10240 bytes, then a whole reply in a later receive.
    std::string bad = count_reply(p2p::ptv::resp_report, 1);
    bad[4] = static_cast<char>(bad[4] ^ 0x01);  // scrambled length field: now far too long
    h.handle_tcp_recv_data(reinterpret_cast<unsigned char const*>(bad.data()), 8);
    const std::string ok = count_reply(p2p::ptv::resp_report, 1);
    h.handle_tcp_recv_data(reinterpret_cast<unsigned char const*>(ok.data()), ok.size());
    h.execute();
    EXPECT_TRUE(p2p::p2p_peer::pending_reports(h).empty());
}

// A report too long for the socket at once goes over several passes, whole: what the
// socket did not take stays queued.
TEST_F(PtvHandlerTest, TcpLongCommandGoesWholeOverSeveralPasses) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = net_ip("127.0.0.1");
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    p2p::peer_tracker_tcp_handler h(p2p::server_info(a.sin_addr.s_addr, ntohs(a.sin_port)));
    h.init(&imp);
    const std::string login = login_reply(3000, 1000);
    h.handle_tcp_recv_data(reinterpret_cast<unsigned char const*>(login.data()), login.size());
    h.execute();
    ASSERT_EQ(h.server_status(), handler::st_logged_in);
    std::list<p2p::task_info> many;
    for (int i = 0; i < 20000; ++i) many.push_back(p2p::task_info{ih('a').substr(0, 16) + u32(std::uint32_t(i)), 1});
    h.report(many);
    advance_ms(5001);
    h.execute();  // connects and queues the report
    pollfd lp{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&lp, 1, 5000), 1);
    const int conn = ::accept(listener, nullptr, nullptr);
    const std::size_t expected = 40 + 24 * 20000;
    std::string got;
    int passes = 0;
    // Ends once everything came, or nothing came for 500 passes in a row.
    for (int idle = 0; got.size() < expected && idle < 500;) {
        h.execute();
        ++passes;
        char buf[65536];
        pollfd cp{conn, POLLIN, 0};
        if (::poll(&cp, 1, 10) != 1) {
            ++idle;
            continue;
        }
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        idle = 0;
    }
    ::close(conn);
    ::close(listener);
    ASSERT_EQ(got.size(), expected);
    EXPECT_GT(passes, 1);
    EXPECT_EQ(p2p::ptv::getlen(reinterpret_cast<unsigned char const*>(got.data())), expected);
    ASSERT_EQ(p2p::ptv::decrypt(reinterpret_cast<unsigned char*>(got.data()), int(got.size())), 16);
    EXPECT_EQ(be32(got, 36), 20000u);
    EXPECT_EQ(got.substr(got.size() - 24, 20), ih('a').substr(0, 16) + u32(19999));
    EXPECT_EQ(p2p::p2p_peer::queued_commands(h), 0u);
}

// A login reply that the stand-in sends one byte per TCP segment logs the handler in;
// then all 20 pending reports go in one message.
TEST_F(PtvHandlerTest, TcpLoginByteBySegmentThenOneWholeReport) {
    script s;
    s.tcp = R"({"7":[{"replies":[{"kind":"login","timeout":300,"period":100,"bytewise":true}]}]})";
    tracker_standin standin(s, "127.0.0.4");
    p2p::peer_tracker_tcp_handler h(p2p::server_info(standin.ip(), standin.port()));
    h.init(&imp);
    h.connect();
    ASSERT_TRUE(eventually([&] {
        h.execute();
        return h.server_status() == handler::st_logged_in;
    })) << standin.log();
    const auto logins = standin.of(p2p::ptv::cmd_login);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].transport, "tcp");
    EXPECT_EQ(logins[0].verdict, "ok");
    EXPECT_EQ(p2p::p2p_peer::heartbeat_info(h).heartbeat_period, 100);
    EXPECT_EQ(p2p::p2p_peer::heartbeat_info(h).reply_timeout, 300);

    h.report(tasks('a', 20));
    advance_ms(5001);
    ASSERT_TRUE(eventually([&] {
        h.execute();
        return !standin.of(p2p::ptv::cmd_report).empty();
    })) << standin.log();
    const auto reports = standin.of(p2p::ptv::cmd_report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].verdict, "ok");
    EXPECT_EQ(reports[0].count(), 20u);
}

// A subject whose socket cannot be made does no I/O and tries again on its next pass.
TEST_F(PtvHandlerTest, UdpSubjectWithoutSocket) {
    struct failing_subject : p2p::peer_tracker_udp_subject {
        int fails = 2;
        int opened = 0;
        int open_socket() override {
            if (fails > 0) {
                --fails;
                return -1;
            }
            ++opened;
            return p2p::peer_tracker_udp_subject::open_socket();
        }
    } subject;
    subject.initial(&imp);
    EXPECT_EQ(subject.socket(), -1);
    subject.send_data(p2p::ptv_udp_data{});  // nothing to send through: dropped
    EXPECT_FALSE(subject.read_data());
    subject.do_run();
    EXPECT_EQ(subject.socket(), -1);
    subject.do_run();
    EXPECT_GE(subject.socket(), 0);
    EXPECT_NE(subject.local_port(), 0);
    EXPECT_EQ(subject.opened, 1);
}

}  // namespace ptv_test
