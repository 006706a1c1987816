// The peer tracker worker on the virtual clock: a silent tracker's retry and transport
// schedule until it is dropped, a redirect to the tracker's own endpoint, a client
// description change while a tracker waits for a delayed retry, datagrams from
// strangers, and the hosts resolved again 500 s after the last resolution.
#include "ptv_fixture.hpp"

#include "libvelmora/utility/clock.hpp"
#include "support/TempDir.hpp"
#include "p2p_peer.hpp"

#include <algorithm>

namespace ptv_test {
using handler = p2p::peer_tracker_handler;

namespace {

class PtvWorkerTest : public trackers_test {
protected:

    // One pass; a TCP command still queued waits (bounded) for its socket.
    void pass() {
        imp.do_run();
        for (auto const& [key, entry] : imp.handlers()) {
            auto* tcp = dynamic_cast<p2p::peer_tracker_tcp_handler*>(entry.handler.get());
            if (tcp == nullptr || p2p::p2p_peer::queued_commands(*tcp) == 0 || tcp->socket() < 0) continue;
            pollfd p{tcp->socket(), POLLOUT, 0};
            ::poll(&p, 1, 5000);
        }
    }
};

}  // namespace

// A tracker that never answers gets 20 logins, five per phase (UDP, TCP, UDP, TCP),
// each retry 10, 30, 50 and 100 s after the stop before it, and is dropped about 16
// minutes after it was added.
TEST_F(PtvWorkerTest, SilentTrackerRetriesSwitchesAndIsDropped) {
    tracker_standin silent(script{}, "127.0.0.4");
    p2p::server_info server(silent.ip(), silent.port());
    imp.set_tracker_addrs({server});
    std::vector<std::pair<int, std::uint32_t>> logins;  // (ms since added, kind)
    int dropped_at = -1;
    std::uint32_t last_status = 0;
    for (int ms = 0; ms <= 1200 * 1000; ms += 100) {
        pass();
        p2p::handle_info const* entry = imp.find(server.ip, server.port);
        if (entry == nullptr) {
            dropped_at = ms;
            break;
        }
        const std::uint32_t status = entry->handler->server_status();
        if (status == handler::st_login_sent && last_status != handler::st_login_sent)
            logins.emplace_back(ms, entry->handler->handle_type());
        last_status = status;
        advance_ms(100);
    }
    ASSERT_EQ(logins.size(), 20u);
    std::string kinds;
    for (auto const& l : logins) kinds += l.second == handler::udp_kind ? 'u' : 't';
    EXPECT_EQ(kinds, "uuuuuttttt" "uuuuuttttt");
    // Within a phase: 10 s for the reply, then the retry's delay.
    for (int phase = 0; phase < 4; ++phase)
        for (int i = 1; i < 5; ++i) {
            const int gap = logins[std::size_t(phase * 5 + i)].first - logins[std::size_t(phase * 5 + i - 1)].first;
            const int delay = p2p::try_time_interval[i - 1] * 1000;
            EXPECT_GE(gap, 10000 + delay) << phase << "/" << i;
            EXPECT_LE(gap, 10000 + delay + 500) << phase << "/" << i;
        }
    EXPECT_GE(dropped_at, 950 * 1000);
    EXPECT_LE(dropped_at, 975 * 1000);
    // Every login reached the tracker whole, ten over each transport (the stand-in's
    // UDP and TCP threads record in the order they run, not in sending order).
    ASSERT_TRUE(eventually([&] { return silent.of(p2p::ptv::cmd_login).size() == 20; })) << silent.log();
    int udp = 0;
    for (auto const& c : silent.of(p2p::ptv::cmd_login)) {
        EXPECT_EQ(c.verdict, "ok");
        udp += c.transport == "udp";
    }
    EXPECT_EQ(udp, 10);
}

// A redirect to the tracker's own endpoint drops it and adds none; a description
// change logs every tracker in again at once, also one waiting for a delayed retry;
// a datagram from another port is dropped.
TEST_F(PtvWorkerTest, RedirectToItselfChangeOfDescriptionAndStrangers) {
    udp_peer one, two;
    imp.set_tracker_addrs({one.server(), two.server()});
    pass();
    pass();
    ASSERT_EQ(one.next().code(), p2p::ptv::cmd_login);
    ASSERT_EQ(two.next().code(), p2p::ptv::cmd_login);
    // Tracker two times out and waits 10 s for its retry.
    one.answer(login_reply(3000, 1000));
    pollfd p{imp.udp_subject().socket(), POLLIN, 0};
    ::poll(&p, 1, 5000);
    advance_ms(10001);
    pass();
    auto& h1 = *imp.find(one.server().ip, one.server().port)->handler;
    auto& h2 = *imp.find(two.server().ip, two.server().port)->handler;
    ASSERT_EQ(h1.server_status(), handler::st_logged_in);
    ASSERT_EQ(h2.server_status(), handler::st_connect);
    notifier.take();

    // A login reply from a stranger moves nothing.
    const std::string from_stranger = login_reply(3000, 1000);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = net_ip("127.0.0.1");
    to.sin_port = htons(imp.udp_subject().local_port());
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::sendto(fd, from_stranger.data(), from_stranger.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    ::poll(&p, 1, 5000);
    pass();
    EXPECT_NE(h2.server_status(), handler::st_logged_in);

    p2p::local_client_info changed = imp.get_local_info();
    changed.client.nat_type = 5;
    imp.do_peer_info_change(changed);
    pass();
    const std::string p1 = std::to_string(one.server().port), p2 = std::to_string(two.server().port);
    auto relogins = notifier.take();
    std::sort(relogins.begin(), relogins.end());
    std::vector<std::string> expected{"relogin:" + p1 + ":4", "relogin:" + p2 + ":4"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(relogins, expected);
    for (udp_peer* peer : {&one, &two}) {
        const command again = peer->next();
        ASSERT_EQ(again.code(), p2p::ptv::cmd_login);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(again.bytes[50])), 5);
        EXPECT_EQ(be16(again.bytes, 12), 0);  // the sequence starts again
    }

    // Tracker one redirects to itself.
    const std::uint32_t own_ip = one.server().ip;
    one.answer(reply(p2p::ptv::resp_redirect, std::string(reinterpret_cast<char const*>(&own_ip), 4) +
                                                  u16(one.server().port) + u16(0)));
    ::poll(&p, 1, 5000);
    pass();
    EXPECT_EQ(imp.find(one.server().ip, one.server().port), nullptr);
    EXPECT_EQ(imp.get_handle_num(), 1u);
    EXPECT_EQ(notifier.take(), (std::vector<std::string>{"redirect:" + p1}));
}

// With no tracker left, the hosts are resolved again 500 s after the last resolution:
// a host set meanwhile is logged in only then.
TEST(PtvWorkerThread, HostsResolvedAgainAfter500Seconds) {
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    utility::run_time();
    script s;
    s.udp = R"({"7":[{"replies":[{"kind":"login","timeout":3000,"period":1000}]}]})";
    tracker_standin standin(s, "127.0.0.5");
    tracker_keys keys("", 0);
    recording_notifier notifier;
    p2p::peer_tracker_worker worker;
    worker.initial(&notifier, &notifier, p2p::local_client_info{});
    auto step = [&](int ms) {
        for (int t = 0; t < ms; t += 100) {
            clock.waitForSleepers(1);
            clock.advance(std::chrono::milliseconds(100));
        }
        clock.waitForSleepers(1);
    };
    step(100);
    EXPECT_EQ(worker.state(), p2p::peer_tracker_worker::no_server);
    tracker_keys::set("peer_tracker_2", "127.0.0.5");
    tracker_keys::set("peer_tracker_port_2", std::to_string(standin.port()));
    step(499 * 1000);
    EXPECT_TRUE(standin.commands().empty());
    step(1500);
    ASSERT_TRUE(eventually([&] { return !standin.of(p2p::ptv::cmd_login).empty(); })) << standin.log();
    step(200);
    EXPECT_EQ(worker.state(), p2p::peer_tracker_worker::resolved);
    worker.destroy();
    // The last pass logged the tracker out.
    ASSERT_TRUE(eventually([&] { return !standin.of(p2p::ptv::cmd_logout).empty(); })) << standin.log();
}

}  // namespace ptv_test
