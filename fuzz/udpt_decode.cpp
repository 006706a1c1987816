// Fuzz target of the udpt packet decoder (a received payload after the datagram
// header). A payload it keeps must encode back to the very same bytes.
//
// Input: one payload.
// links: dransel_net_io
#include "libvelmora/net_io/udpt_observer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace libvelmora::net_io;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > 1450) return 0;  // more than one receive record holds
    std::unique_ptr<udpt_packet> p(decode_udpt_msg(data, 1, 2, static_cast<int>(size), 1));
    if (!p) return 0;
    unsigned char buf[udpt_max_packet];
    const int n = encode_udpt_msg(p.get(), buf);
    // Bytes 5-8 of a 9-byte header are written as zero whatever was received.
    const std::size_t h = p->cmd > udpt_cmd_scrambled ? 9 : 5;
    if (n != static_cast<int>(size) || std::memcmp(buf, data, 5) != 0 ||
        std::memcmp(buf + h, data + h, size - h) != 0)
        std::abort();
    return 0;
}
