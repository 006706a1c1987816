// A client on the framework against the Python echo stand-in on 127.0.0.2, over UDP
// and over TCP: init -> send -> receive -> wait -> init -> send -> receive, finished.
// Time is a virtual clock: the wait state ends only when the test moves it on.
#include "c2s_fixture.hpp"

#include "base/Clock.hpp"
#include "support/PythonStandIn.hpp"

using namespace c2s_test;

namespace {

struct echo_case {
    int type;
    family const* f;
    char const* kind;
};

void PrintTo(echo_case const& c, std::ostream* os) { *os << c.kind << "/" << c.f->name; }

class C2sEcho : public testing::TestWithParam<echo_case> {};

}  // namespace

TEST_P(C2sEcho, RequestReplyWaitAndAgain) {
    echo_case const& c = GetParam();
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    support::PythonStandIn echo("own_server_echo.py");
    echo.start({c.kind, c.f->name});

    echo_manager m(*c.f, c.type, p2p::TaskManager::sock_addr("127.0.0.2", static_cast<std::uint16_t>(echo.port())));
    ASSERT_EQ(m.initialize(), 0);
    ASSERT_EQ(m.initialize_NetIO(), 0);
    echo_log log;
    m.add(new echo_task(&m, 11, &log));

    bool saw_wait_hold = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m.task_count() != 0 && std::chrono::steady_clock::now() < end) {
        m.execute_all_task();
        if (log.waiting) {
            // The wait does not end while the clock stands still.
            const std::size_t steps = log.path.size();
            m.execute_all_task();
            saw_wait_hold = log.path.size() == steps && log.waiting;
            clock.advance(std::chrono::milliseconds(501));
        } else {
            // Waiting for the reply follows the socket, not a timer.
            pollfd p{m.net_io()->get_socket(), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }
    EXPECT_EQ(m.task_count(), 0u) << echo.log();
    EXPECT_EQ(log.result, 1);
    EXPECT_EQ(log.path, (std::vector<int>{1, 3, 4, 2, 1, 3, 4}));
    EXPECT_EQ(log.codes, std::vector<int>(7, 0));
    EXPECT_TRUE(saw_wait_hold);
    ASSERT_EQ(m.delivered.size(), 2u);
    EXPECT_EQ(m.delivered[0].substr(16), echo_body(1));
    EXPECT_EQ(m.delivered[1].substr(16), echo_body(2));
    m.logout();
}

INSTANTIATE_TEST_SUITE_P(Transports, C2sEcho,
                         testing::Values(echo_case{p2p::c2s_udp, &nat, "udp"}, echo_case{p2p::c2s_tcp, &relay, "tcp"},
                                         echo_case{p2p::c2s_udp, &relay, "udp"}),
                         [](auto const& info) {
                             return std::string(info.param.kind) + "_" + info.param.f->name;
                         });
