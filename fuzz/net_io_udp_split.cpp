// Fuzz target of a received datagram of the engine's own UDP port: header split,
// header test and dispatch to the observers, exactly as the socket does with its one
// receive record.
//
// Input: one datagram (the first 1450 bytes are used, as the socket reads them).
// links: dransel_net_io
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "net_io_doubles.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace libvelmora::net_io;

using fuzz_support::datagram_sink;
using fuzz_support::udp_socket_double;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static net_io_subject subject;
    static datagram_sink a(observer_nat_sessions), b(observer_udpt);
    static bool once = (a.attach2sub(&subject), b.attach2sub(&subject), true);
    (void)once;
    static udp_socket_double socket;
    static bool registered = (socket.register_subject(&subject), true);
    (void)registered;
    net_io_udp_data record(udp_recv_capacity);
    const std::size_t n = std::min<std::size_t>(size, udp_recv_capacity);
    std::memcpy(record.payload(), data, n);
    record.data_len = static_cast<std::uint32_t>(n);
    socket.on_recv_finish(&record);
    return 0;
}
