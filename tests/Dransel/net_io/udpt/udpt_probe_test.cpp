// Two engines linked over udpt: two udpt_probe processes on 127.0.0.1 (directly, also
// dialling 127.23.3.1, and through the lossy udp_chaos_proxy) connect with scrambling
// on, hand the accepted link over with the handshake's ids, exchange numbered messages
// each way exactly once and in order, and close; a connect to where nothing answers
// fails after its retries.
// Runs in a private network namespace so the engine's fixed ports are free.
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// A child program whose stdout is read line by line; killed (by pid) if still running
// at destruction.
class child {
public:
    explicit child(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~child() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // The next line beginning with `head` (bounded wait); empty when none came.
    std::string line(std::string const& head, int wait_ms) {
        const auto end = clock_type::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
                std::string l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                seen += l + "\n";
                if (l.rfind(head, 0) == 0) return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
            if (left <= 0 || out < 0) return {};
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return {};
            buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    int port() {
        const std::string l = line("port=", 20000);
        return l.empty() ? 0 : std::stoi(l.substr(5));
    }
    // Exit status (bounded wait); -1 when it did not end in time.
    int wait(int wait_ms) {
        const auto end = clock_type::now() + std::chrono::milliseconds(wait_ms);
        while (clock_type::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            ::poll(nullptr, 0, 20);
        }
        return -1;
    }
    void stop() { ::kill(pid, SIGTERM); }

    pid_t pid = -1;
    std::string seen;

private:
    int out = -1;
    bool reaped = false;
    std::string buffer;
};

const std::string probe = UDPT_PROBE_PATH;
const std::string proxy = UDP_CHAOS_PROXY_PATH;

// The probes' temporary HOMEs go under a folder of the test's, removed at its end even
// when a probe is killed before it can remove its own.
struct probe_homes {
    support::TempDir dir;
    support::ScopedEnv tmpdir{"TMPDIR", dir.path()};
};

void run_link(bool through_proxy, int count, std::string const& host = "127.0.0.1") {
    probe_homes homes;
    const std::string n = std::to_string(count);
    child listener({probe, "listen", "--count", n, "--wait-ms", "240000"});
    const int port = listener.port();
    ASSERT_GT(port, 0);
    int target = port;
    std::unique_ptr<child> relay;
    if (through_proxy) {
        relay = std::make_unique<child>(std::vector<std::string>{proxy, "--target-port", std::to_string(port), "--seed",
                                                                 "11", "--loss", "0.05", "--dup", "0.05",
                                                                 "--jitter-ms", "30", "--lifetime-s", "300"});
        target = relay->port();
        ASSERT_GT(target, 0);
    }
    child connector(
        {probe, "connect", "--port", std::to_string(target), "--host", host, "--count", n, "--wait-ms", "240000"});
    ASSERT_FALSE(connector.line("connected", 30000).empty()) << connector.seen;
    const std::string accepted = listener.line("accepted", 60000);
    EXPECT_FALSE(accepted.empty()) << listener.seen;
    const std::string done = "ok count=" + n + " ";
    EXPECT_EQ(connector.line("ok", 250000).substr(0, done.size()), done) << connector.seen;
    EXPECT_EQ(listener.line("ok", 30000).substr(0, done.size()), done) << listener.seen;
    EXPECT_EQ(connector.wait(30000), 0) << connector.seen;
    EXPECT_EQ(listener.wait(30000), 0) << listener.seen;
    if (relay) relay->stop();
}

TEST(udpt_probe, TwoEnginesLinkDirectly) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    run_link(false, 200);
}

// The listener's socket is bound to every address; the connecting side (sending from
// 127.0.0.1) dials another loopback address, and the answers must come from the address
// it dialled, or its connection never hears them and the connect fails after 7 s.
TEST(udpt_probe, TwoEnginesLinkOverAnotherLoopbackAddress) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    run_link(false, 20, "127.23.3.1");
}

TEST(udpt_probe, TwoEnginesLinkThroughALossyReorderingRelay) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    run_link(true, 100);
}

TEST(udpt_probe, ConnectWhereNothingAnswersFailsAfterTheRetries) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    probe_homes homes;
    // A bound UDP port that never answers.
    child silent({proxy, "--target-port", "9", "--loss", "1", "--lifetime-s", "60"});
    const int port = silent.port();
    ASSERT_GT(port, 0);
    const auto start = clock_type::now();
    child connector({probe, "connect", "--port", std::to_string(port), "--count", "1", "--wait-ms", "30000"});
    EXPECT_EQ(connector.wait(30000), 2) << connector.seen;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
    EXPECT_GE(took, 6000);
    EXPECT_LE(took, 20000);
    silent.stop();
}

// One engine killed mid-exchange: the other's link turns failed once its control
// message in flight goes unacknowledged five times, 2000 ms apart (about 10 s after the
// kill); the survivor reports the failed link and exits 1. The script is long (2000
// messages queued up front) so that the exchange is still under way at the kill; each
// side in turn is the one killed (true: the listener).
class udpt_probe_kill : public ::testing::TestWithParam<bool> {};

TEST_P(udpt_probe_kill, TheSurvivorsLinkFailsWhenItsControlMessageGoesUnanswered) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    probe_homes homes;
    child listener({probe, "listen", "--count", "2000", "--wait-ms", "120000"});
    const int port = listener.port();
    ASSERT_GT(port, 0);
    child connector({probe, "connect", "--port", std::to_string(port), "--count", "2000", "--wait-ms", "120000"});
    ASSERT_FALSE(connector.line("connected", 30000).empty()) << connector.seen;
    // Reported as it happens, long before the exchange could end.
    ASSERT_FALSE(listener.line("accepted", 30000).empty()) << listener.seen;
    child& victim = GetParam() ? listener : connector;
    child& survivor = GetParam() ? connector : listener;
    ::kill(victim.pid, SIGKILL);
    EXPECT_EQ(victim.wait(10000), 128);
    const auto killed = clock_type::now();
    const std::string verdict = survivor.line("fail", 40000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - killed).count();
    EXPECT_EQ(verdict.rfind("fail link failed", 0), 0u) << survivor.seen;
    EXPECT_GE(took, 6000) << survivor.seen;
    EXPECT_LE(took, 20000) << survivor.seen;
    EXPECT_EQ(survivor.wait(20000), 1) << survivor.seen;
}

INSTANTIATE_TEST_SUITE_P(EachSide, udpt_probe_kill, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return std::string(info.param ? "ListenerKilled" : "ConnectorKilled");
                         });

// A 2 MiB file moved between two probes as 16 KiB sub-pieces (random order, some
// cancelled and asked again), directly and through the relay at 1 % and 5 % loss with
// duplication and reordering: the fetched file equals the source.
struct probe_transfer_case {
    double loss;  // negative: no relay
    int seed;
};

class udpt_probe_transfer : public ::testing::TestWithParam<probe_transfer_case> {};

TEST_P(udpt_probe_transfer, FetchedFileEqualsTheSource) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    const probe_transfer_case c = GetParam();
    probe_homes homes;
    const std::string source = homes.dir.path() + "/source.bin";
    const std::string fetched = homes.dir.path() + "/fetched.bin";
    std::string bytes(2 * 1024 * 1024, '\0');
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(c.seed);
    for (auto& ch : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>(x & 0xff);
    }
    support::writeFile(source, bytes);
    child listener({probe, "listen", "--serve", source, "--wait-ms", "280000"});
    const int port = listener.port();
    ASSERT_GT(port, 0);
    int target = port;
    std::unique_ptr<child> relay;
    if (c.loss >= 0) {
        relay = std::make_unique<child>(std::vector<std::string>{
            proxy, "--target-port", std::to_string(port), "--seed", std::to_string(c.seed), "--loss",
            std::to_string(c.loss), "--dup", "0.02", "--jitter-ms", "30", "--lifetime-s", "300"});
        target = relay->port();
        ASSERT_GT(target, 0);
    }
    child connector({probe, "connect", "--port", std::to_string(target), "--fetch", std::to_string(bytes.size()), "--out",
                     fetched, "--seed", std::to_string(c.seed), "--wait-ms", "280000", "--check", source});
    EXPECT_FALSE(connector.line("connected", 30000).empty()) << connector.seen;
    EXPECT_FALSE(connector.line("ok fetched=", 285000).empty()) << connector.seen;
    EXPECT_FALSE(listener.line("ok served=", 30000).empty()) << listener.seen;
    EXPECT_EQ(connector.wait(30000), 0) << connector.seen;
    EXPECT_EQ(listener.wait(30000), 0) << listener.seen;
    EXPECT_TRUE(support::readFile(fetched) == bytes);
    if (relay) relay->stop();
}

INSTANTIATE_TEST_SUITE_P(TwoMiB, udpt_probe_transfer,
                         ::testing::Values(probe_transfer_case{-1, 1}, probe_transfer_case{0.01, 2},
                                           probe_transfer_case{0.05, 3}),
                         [](::testing::TestParamInfo<probe_transfer_case> const& info) {
                             return info.param.loss < 0 ? std::string("Direct")
                                                        : "Loss" + std::to_string(static_cast<int>(info.param.loss * 100));
                         });

}  // namespace
