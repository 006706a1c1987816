// The tuner client: decoding a 1000-entry reply, and one exchange (connect, request,
// reply decoded) against a local tuner stand-in beside a bare TCP round trip of the
// same sizes to it, with the ratio of the two printed as a counter.
#include "libvelmora/p2m/tuner_protocol.hpp"
#include "libvelmora/p2p/krovs_tas.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace p2m = libvelmora::p2m;

namespace {

// A scrambled reply listing `count` servers.
std::string reply_of(int count) {
    // A 20-byte header and 8 bytes per server, so 1000 servers take 8020 bytes. Bytes not set
    // below stay zero.
    std::string msg(20 + 8 * static_cast<std::size_t>(count), '\0');
    auto* m = reinterpret_cast<unsigned char*>(msg.data());
    const std::uint32_t len = static_cast<std::uint32_t>(msg.size());
    // The total length, header included, goes in high byte first: 8020 is 0x1F54, stored as 00 00
    // 1F 54.
    m[4] = static_cast<unsigned char>(len >> 24);
    m[5] = static_cast<unsigned char>(len >> 16);
    m[6] = static_cast<unsigned char>(len >> 8);
    m[7] = static_cast<unsigned char>(len);
    m[8] = 208 >> 8;
    m[9] = 208 & 0xFF;
    m[11] = 1;
    // The count has two bytes, high one first, so it must not exceed 65535; 1000 is stored as 03
    // E8.
    m[16] = static_cast<unsigned char>(count >> 8);
    m[17] = static_cast<unsigned char>(count);
    for (int i = 0; i < count; ++i) {
        // The index fills the last two address bytes, which keeps the entries distinct: server 300
        // is 198.51.1.44. The port bytes 1F 90 are 8080, and the entry's last two bytes stay zero.
        unsigned char* e = m + 20 + 8 * i;
        e[0] = 198, e[1] = 51, e[2] = static_cast<unsigned char>(i >> 8), e[3] = static_cast<unsigned char>(i);
        e[4] = 0x1F, e[5] = 0x90;
    }
    // Works in place on the finished message, so every field has to be written before this call.
    libvelmora::p2p::krovs_tas::encrypt(m, static_cast<int>(len), 20);
    return msg;
}

void BM_TunerDecode1000(benchmark::State& state) {
    const std::string wire = reply_of(1000);
    std::vector<p2m::tuner_ip_port> list;
    list.reserve(1000);
    for (auto _ : state) {
        // Each iteration decodes its own copy, so nothing done to the buffer carries over to the
        // next one. The copy is part of the measured time, while the reserved list keeps its
        // capacity through clear().
        std::string buffer = wire;
        list.clear();
        benchmark::DoNotOptimize(p2m::tuner_protocol::decode(buffer, list));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(wire.size()));
}
BENCHMARK(BM_TunerDecode1000);

// A loopback server answering each connection's 40 bytes with a two-server reply.
class local_tuner {
public:
    // The port is left at zero, so the system picks a free one and getsockname writes it back into
    // address_ for the clients. The socket already listens before the thread starts, so a client
    // can connect as soon as the constructor returns.
    local_tuner() : reply_(reply_of(2)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t n = sizeof address_;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address_), &n);
        ::listen(listen_, 128);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before the socket is shut down, so that serve(), once accept returns with an
    // error, sees it and leaves its loop. The join keeps the members alive until the thread has
    // ended.
    ~local_tuner() {
        done_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    sockaddr_in const& address() const { return address_; }
    std::size_t reply_size() const { return reply_.size(); }

private:
    // Serves one connection at a time. TCP may deliver the 40 bytes in several parts, so they are
    // gathered before the reply goes out; a client that closes early ends the gathering as well.
    void serve() {
        while (!done_) {
            const int c = ::accept(listen_, nullptr, nullptr);
            if (c < 0) continue;
            char buf[40];
            std::size_t got = 0;
            while (got < sizeof buf) {
                const ssize_t n = ::recv(c, buf + got, sizeof buf - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    std::string reply_;
    int listen_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Nanoseconds per bare round trip, left here for BM_TunerExchange. Benchmarks run in the order
// they are registered, so the bare one has to stay above; zero means it has not run.
double g_bare_ns = 0;

void BM_BareTcpRoundTrip(benchmark::State& state) {
    local_tuner server;
    // Matches the 40 bytes the server waits for; a shorter request would leave both sides waiting
    // in recv.
    const std::string request(40, 'r');
    std::vector<char> buf(server.reply_size());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(s, reinterpret_cast<sockaddr const*>(&server.address()), sizeof(sockaddr_in));
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = ::recv(s, buf.data() + got, buf.size() - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(s);
    }
    // The average covers connect, send, receive and close, as each iteration opens its own
    // connection.
    g_bare_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                double(state.iterations());
}
BENCHMARK(BM_BareTcpRoundTrip)->UseRealTime();

void BM_TunerExchange(benchmark::State& state) {
    local_tuner server;
    p2m::tuner_net_tcp net;
    const std::string hash(20, 'h');
    std::vector<p2m::tuner_ip_port> servers;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        net.run(hash, server.address(), 0x0A010203);
        // Emptied before each fetch, so entries from earlier iterations cannot pile up.
        servers.clear();
        net.get_ms_list(servers);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      double(state.iterations());
    // Left out when the bare benchmark was filtered away, which also avoids dividing by zero. An
    // exchange of 150,000 ns against a bare 100,000 ns gives 1.5.
    if (g_bare_ns > 0) state.counters["ratio_to_bare_tcp"] = ns / g_bare_ns;
}
BENCHMARK(BM_TunerExchange)->UseRealTime();

}  // namespace
