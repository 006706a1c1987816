// Fuzz target of the acceptance test of a received datagram of the engine's own UDP
// port with dispatch: header split, NAT-detector recognition (with a stand-in detector
// whose length word is bytes 4-7), unscrambling, length and checksum tests, then the
// subject hands it to the NAT observers or the udpt observer, which decodes udpt
// packets (freed by the default packet sink).
//
// Input: byte 0 chooses whether the stand-in detector is installed (odd) or not; the
// rest is one datagram (the first 1450 bytes are used, as the socket reads them).
// links: dransel_net_io
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"
#include "net_io_doubles.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace libvelmora::net_io;

using fuzz_support::datagram_sink;
using fuzz_support::udp_socket_double;

std::uint32_t stand_in_getlen(unsigned char const* b) {
    return (std::uint32_t{b[4]} << 24) | (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
}
// Touches every byte of the stated length: ASan reports a working copy that is short.
int stand_in_decrypt(unsigned char* buf, int len) {
    if (len > 31) std::abort();
    for (int i = 16; i < len; ++i) buf[i] ^= 0xA5;
    // A whole reply on odd total lengths, a failed one on even: both paths run.
    return len % 2 == 1 ? 24 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static net_io_subject subject;
    static datagram_sink detector(observer_nat_detector), sessions(observer_nat_sessions);
    static bool once = (detector.attach2sub(&subject), sessions.attach2sub(&subject),
                        udpt_observer::instance()->attach2sub(&subject), true);
    (void)once;
    static udp_socket_double socket;
    static bool registered = (socket.register_subject(&subject), true);
    (void)registered;
    if (size < 1) return 0;
    if (data[0] & 1)
        set_nat_detector_routines({stand_in_getlen, stand_in_decrypt});
    else
        set_nat_detector_routines({});
    ++data;
    --size;
    net_io_udp_data record(udp_recv_capacity);
    const std::size_t n = std::min<std::size_t>(size, udp_recv_capacity);
    std::memcpy(record.payload(), data, n);
    record.data_len = static_cast<std::uint32_t>(n);
    socket.on_recv_finish(&record);
    return 0;
}
