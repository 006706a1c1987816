// links: dransel_bt_dht
// Fuzz target of the DHT host's datagram road: the sender filter, the decoding within
// depth 10 and 500 items and the node's handling, on the virtual clock, with the
// host's timers and queries in flight; the host sends at most one message per datagram
// before its timers run.
//
// Input: byte 0 advances the clock by that many 100 ms steps before the datagram; bytes
// 1..6 the sender (IPv4 address and port, big-endian); then the datagram.
#include "libvelmora/bt_dht/dht_tracker.hpp"

#include "base/Clock.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace libvelmora;
using namespace libvelmora::bt;
using udp = boost::asio::ip::udp;

struct fixture {
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    boost::asio::io_context io;
    int sent = 0;
    std::shared_ptr<dht_tracker> host = std::make_shared<dht_tracker>(
        io, [this](char const*, int, sockaddr_in const&, int) { return ++sent, 0; }, std::string("/nonexistent/state"),
        std::vector<dht_router>{});
    fixture() {
        host->init();
        io.poll();
        // Queries in flight for replies to meet.
        for (std::uint32_t i = 0; i < 8; ++i)
            host->add_node(udp::endpoint(boost::asio::ip::address_v4(0x14000001u + (i << 8)), 6881));
    }
};

fixture& shared() {
    static fixture* f = new fixture;  // lives for the process: its file save stays out of the run
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 7) return 0;
    fixture& f = shared();
    f.clock.advance(std::chrono::milliseconds(100) * data[0]);
    f.io.restart();
    f.io.poll();
    udp::endpoint const from(boost::asio::ip::address_v4((std::uint32_t(data[1]) << 24) | (std::uint32_t(data[2]) << 16) |
                                                         (std::uint32_t(data[3]) << 8) | data[4]),
                             static_cast<unsigned short>((data[5] << 8) | data[6]));
    int const before = f.sent;
    f.host->incoming_packet(from, reinterpret_cast<char const*>(data + 7), int(size - 7));
    if (f.sent - before > 1) std::abort();
    return 0;
}
