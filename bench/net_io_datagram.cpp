// Per-datagram cost of the shared UDP port's own work at 64 and 1400 payload bytes:
// scrambling and unscrambling, the whole receive path (header split, acceptance test,
// dispatch to an observer), and the udpt codec, each against a memcpy of the same
// bytes. Goal: the receive path well under 1 µs per datagram.
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/udp_scrambler.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace libvelmora::net_io;

// Times the handling of one datagram without a real socket: datagrams are built in memory, clear
// or scrambled, and the timed loops copy or transform them. For the receive path the benchmark
// acts as a finished socket read by calling on_recv_finish on a handler whose socket operations
// are stubs. The record goes from there through the registered subject to the attached observer,
// whose byte total shows whether anything arrived.
class counting_observer : public net_io_observer {
public:
    int get_observerid() const override { return observer_nat_sessions; }
    using net_io_observer::on_recv;
    int on_recv(char const*, sockaddr_in const*, std::uint32_t len, std::uint8_t, int) override {
        bytes += len;
        return 0;
    }
    std::uint64_t bytes = 0;
};

class socket_double : public net_io_udp_handler {
public:
    socket_double() : net_io_udp_handler(udp_kind_engine) {}
    int post_recv(net_io_udp_data*) override { return 0; }
    int post_send(net_io_udp_data*) override { return -1; }
    int open(std::uint16_t&) override { return -1; }
    int attach2asio() override { return -1; }
    int shutdown_udp_socket() override { return 0; }
};

// A whole datagram for observer 2048 with an n-byte payload, scrambled when mode > 0.
std::string datagram(std::size_t n, int mode) {
    net_io_udp_data r(0);
    // Flag and length are set before check_sum(), and scrambling comes last, so the sum is taken
    // over the finished clear header. With n = 64 the result is 16 + 64 = 80 bytes.
    r.add_flag(observer_nat_sessions);
    r.data.assign(n, 'p');
    r.set_data_len(static_cast<std::uint32_t>(n));
    r.header.check_sum();
    if (mode > 0) encrypt(&r, mode);
    return std::string(reinterpret_cast<char const*>(r.header.bytes()), 16) + r.data;
}

void BM_memcpy(benchmark::State& state) {
    // The extra 16 bytes match the header, so the baseline copies as much as a whole datagram: 80
    // bytes for 64, 1416 for 1400.
    const std::string src(static_cast<std::size_t>(state.range(0)) + 16, 'x');
    std::string dst(src.size(), '\0');
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_encrypt_decrypt(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    net_io_udp_data r(0);
    r.add_flag(observer_udpt);
    r.data.assign(n, 'p');
    r.set_data_len(static_cast<std::uint32_t>(n));
    r.header.check_sum();
    for (auto _ : state) {
        // Both calls work in place on one record, so a pass leaves clear data for the next; an
        // item counted below is the pair.
        encrypt(&r, 1);
        decrypt(&r);
        benchmark::DoNotOptimize(r.data.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_receive_path(benchmark::State& state) {
    const std::string d = datagram(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
    net_io_subject subject;
    counting_observer sessions;
    sessions.attach2sub(&subject);
    socket_double socket;
    socket.register_subject(&subject);
    net_io_udp_data record(udp_recv_capacity);
    for (auto _ : state) {
        std::memcpy(record.payload(), d.data(), d.size());  // what the socket read leaves
        // The length covers header and payload together, 1416 for a 1400-byte payload, and is set
        // again in every pass along with the bytes.
        record.data_len = static_cast<std::uint32_t>(d.size());
        socket.on_recv_finish(&record);
    }
    // A total of 0 means no datagram reached the observer, so the time measured would not be that
    // of the whole path.
    if (sessions.bytes == 0) state.SkipWithError("nothing delivered");
    socket.unregister_subject();
    sessions.detach2sub();
    state.SetItemsProcessed(state.iterations());
}

void BM_udpt_encode_decode(benchmark::State& state) {
    // The content is 9 bytes shorter than the argument: 55 for 64, 1391 for 1400.
    const int k = static_cast<int>(state.range(0)) - 9;
    udpt_packet p(udpt_cmd_minipiece + udpt_cmd_scrambled, htons(9699), htonl(0x7F000001), 1);
    p.set_content(new unsigned char[static_cast<std::size_t>(k)](), k);
    unsigned char buf[udpt_max_packet];
    for (auto _ : state) {
        const int n = encode_udpt_msg(&p, buf);
        // The decoded packet is freed within the pass, so its release is part of the time.
        std::unique_ptr<udpt_packet> back(decode_udpt_msg(buf, p.port, p.ip, n, 1));
        benchmark::DoNotOptimize(back.get());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_memcpy)->Arg(64)->Arg(1400);
BENCHMARK(BM_encrypt_decrypt)->Arg(64)->Arg(1400);
BENCHMARK(BM_receive_path)->Args({64, 0})->Args({64, 1})->Args({1400, 0})->Args({1400, 1});
BENCHMARK(BM_udpt_encode_decode)->Arg(64)->Arg(1400);
