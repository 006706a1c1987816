// udp_chaos_proxy: a seeded UDP relay on 127.0.0.1 for the udpt link tests. Datagrams
// from the client (whoever sent to the proxy's port first) go to the target, the
// target's answers go back to the client; each datagram, in each direction, may be
// lost, duplicated or delayed (which reorders it).
//
//   udp_chaos_proxy --target-port P [--seed S] [--loss 0.05] [--dup 0.05]
//                   [--jitter-ms 20] [--lifetime-s 120]
//
// Prints "port=<proxy port>" once bound (port from the kernel) and relays until
// SIGTERM or the lifetime ends. Everything stays on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

using clock_type = std::chrono::steady_clock;

int bound_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct pending {
    int fd;
    sockaddr_in to;
    std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
    int target_port = 0;
    unsigned seed = 1;
    double loss = 0.05, dup = 0.05;
    int jitter_ms = 20;
    int lifetime_s = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--target-port") target_port = std::atoi(v);
        else if (k == "--seed") seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (k == "--loss") loss = std::atof(v);
        else if (k == "--dup") dup = std::atof(v);
        else if (k == "--jitter-ms") jitter_ms = std::atoi(v);
        else if (k == "--lifetime-s") lifetime_s = std::atoi(v);
    }
    if (target_port <= 0 || target_port > 65535 || jitter_ms < 0) {
        std::fprintf(stderr, "usage: udp_chaos_proxy --target-port P [--seed S] [--loss p] [--dup p] [--jitter-ms n] [--lifetime-s n]\n");
        return 1;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    // front: faces the client; back: talks to the target.
    const int front = bound_socket();
    const int back = bound_socket();
    if (front < 0 || back < 0) return 1;
    sockaddr_in own{};
    socklen_t own_len = sizeof own;
    ::getsockname(front, reinterpret_cast<sockaddr*>(&own), &own_len);
    std::printf("port=%u\n", ntohs(own.sin_port));
    std::fflush(stdout);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(target_port));
    sockaddr_in client{};
    bool have_client = false;

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> delay(0, jitter_ms);
    std::multimap<clock_type::time_point, pending> queue;
    const auto end = clock_type::now() + std::chrono::seconds(lifetime_s);

    auto schedule = [&](int fd, sockaddr_in const& to, std::string const& bytes) {
        const int copies = unit(rng) < dup ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
            if (unit(rng) < loss) continue;
            queue.emplace(clock_type::now() + std::chrono::milliseconds(delay(rng)), pending{fd, to, bytes});
        }
    };

    while (g_stop == 0 && clock_type::now() < end) {
        int timeout = 50;
        if (!queue.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue.begin()->first - clock_type::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(50, wait.count())));
        }
        pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        char buf[65536];
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(front, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
                client = from;
                have_client = true;
                schedule(back, target, std::string(buf, static_cast<std::size_t>(n)));
            }
        }
        if (fds[1].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(back, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Only the target's answers go back to the client.
            if (n > 0 && have_client && from.sin_addr.s_addr == target.sin_addr.s_addr && from.sin_port == target.sin_port)
                schedule(front, client, std::string(buf, static_cast<std::size_t>(n)));
        }
        const auto now = clock_type::now();
        while (!queue.empty() && queue.begin()->first <= now) {
            pending const& p = queue.begin()->second;
            ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr const*>(&p.to), sizeof p.to);
            queue.erase(queue.begin());
        }
    }
    ::close(front);
    ::close(back);
    return 0;
}
