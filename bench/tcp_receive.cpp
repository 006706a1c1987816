// The receive path of a BitTorrent TCP connection: 16 KiB piece messages from a loopback
// socket through the socket half's read and the transmit's framing to the owner, whose
// blocks are copied into a piece image as the piece cache stores them. The reactor's
// pacing is left out: the bench thread calls the socket half's read itself (on a
// blocking socket, so waiting for the writer costs no CPU) and drains after each read.
// A second thread writes the stream. The figure is the bench thread's CPU per MiB of
// blocks (counter cpu_us_per_MiB).
#include "libvelmora/net_io/poco_tcp_handler.hpp"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "lib/bt_handshake.hpp"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::net_io;

constexpr std::uint32_t block_size = 16384;
constexpr int blocks_per_mib = (1 << 20) / block_size;

std::string be32(std::uint32_t v) {
    const std::uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char const*>(&n), 4);
}

// One MiB of blocks: the pieces of one 1 MiB piece, in order.
std::string mib_of_pieces() {
    std::string out;
    std::string block(block_size, '\0');
    for (std::uint32_t i = 0; i < block_size; ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (int i = 0; i < blocks_per_mib; ++i)
        out += be32(9 + block_size) + '\x07' + be32(0) + be32(static_cast<std::uint32_t>(i) * block_size) + block;
    return out;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_ReceivePieces(benchmark::State& state) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket writer_socket;
    writer_socket.connect(server.address());
    Poco::Net::StreamSocket accepted = server.acceptConnection();
    auto handler = boost::make_shared<poco_tcp_handler>(transmit_bt, accepted);
    handler->get_socket().setBlocking(true);

    const int writer_fd = writer_socket.impl()->sockfd();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string hs = bench_support::bt_handshake();
        const std::string mib = mib_of_pieces();
        if (::send(writer_fd, hs.data(), hs.size(), MSG_NOSIGNAL) < 0) return;
        while (!stop.load()) {
            std::size_t at = 0;
            while (at < mib.size()) {
                const ssize_t n = ::send(writer_fd, mib.data() + at, mib.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += static_cast<std::size_t>(n);
            }
        }
    });

    std::vector<char> image(std::size_t{1} << 20);
    double cpu = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        int got = 0;
        while (got < blocks_per_mib) {
            handler->on_readable(new Poco::Net::ReadableNotification(nullptr));
            std::list<net_io_packet*> pkts;
            handler->recv_pkt(pkts);
            for (auto* p : pkts) {
                if (p->msg.type == 7 && p->msg.payload && p->msg.payload_len > 0 &&
                    p->msg.begin() + static_cast<std::uint32_t>(p->msg.payload_len) <= image.size()) {
                    std::memcpy(image.data() + p->msg.begin(), p->msg.payload,
                                static_cast<std::size_t>(p->msg.payload_len));
                    ++got;
                }
                delete p;
            }
            if (handler->status() == -1) {
                state.SkipWithError("the link failed");
                break;
            }
        }
        cpu += thread_cpu_seconds() - c0;
        blocks += got;
        benchmark::DoNotOptimize(image.data());
    }
    stop.store(true);
    handler->release();  // the writer's next send fails: it returns
    writer.join();
    writer_socket.close();
    const double mib = static_cast<double>(blocks) / blocks_per_mib;
    state.SetBytesProcessed(blocks * block_size);
    if (mib > 0) state.counters["cpu_us_per_MiB"] = 1e6 * cpu / mib;
}
BENCHMARK(BM_ReceivePieces)->Unit(benchmark::kMillisecond)->Iterations(256);

}  // namespace
