// The shared UDP port's acceptance test per received datagram: an ordinary engine
// datagram and a NAT detector reply, with the NAT detector's routines installed (the
// reply restored and checked) and without them (the default pair: nothing is a reply).
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_data.hpp"
#include "libvelmora/net_io/udp_header.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace net_io = libvelmora::net_io;
namespace p2p = libvelmora::p2p;

namespace {

// A scrambled 1153 reply with a 3-byte tail.
std::string detector_reply() {
    unsigned char m[27] = {};
    std::uint32_t const address = inet_addr("203.0.113.1");
    std::memcpy(m + 16, &address, 4);
    m[20] = 0x9C;
    m[21] = 0x40;
    m[22] = 0x04;
    m[23] = 0x81;
    p2p::encode_header(m, 24, 3, 1153, 7);
    p2p::nat_detector::encrypt(m, sizeof m);
    return std::string(reinterpret_cast<char const*>(m), sizeof m);
}

// A clear engine datagram with a 100-byte payload.
std::string engine_datagram() {
    net_io::udp_header h;
    h.total_len = htonl(116);
    h.add_flag(net_io::observer_udpt);
    h.check_sum();
    return std::string(reinterpret_cast<char const*>(h.bytes()), 16) + std::string(100, 'p');
}

void accept(benchmark::State& state, std::string const& datagram, bool pair) {
    net_io::set_nat_detector_routines(pair ? p2p::nat_reply_routines() : net_io::nat_detector_routines{});
    net_io::net_io_udp_data record(net_io::udp_recv_capacity);
    for (auto _ : state) {
        std::memcpy(record.header.bytes(), datagram.data(), 16);
        record.data.assign(datagram, 16, std::string::npos);
        record.data_len = static_cast<std::uint32_t>(datagram.size());
        benchmark::DoNotOptimize(net_io::if_handle_udp_header(&record));
    }
    net_io::set_nat_detector_routines({});
}

void BM_EngineDatagramWithPair(benchmark::State& s) { accept(s, engine_datagram(), true); }
void BM_EngineDatagramWithoutPair(benchmark::State& s) { accept(s, engine_datagram(), false); }
void BM_DetectorReplyWithPair(benchmark::State& s) { accept(s, detector_reply(), true); }
void BM_DetectorReplyWithoutPair(benchmark::State& s) { accept(s, detector_reply(), false); }

}  // namespace

BENCHMARK(BM_EngineDatagramWithPair);
BENCHMARK(BM_EngineDatagramWithoutPair);
BENCHMARK(BM_DetectorReplyWithPair);
BENCHMARK(BM_DetectorReplyWithoutPair);
