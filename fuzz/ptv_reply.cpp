// Fuzz target of the peer tracker reply decoder: ptv_protocol_decode over arbitrary
// bytes, then the TCP handler's receive stream over the same bytes cut at a place the
// input picks. Checks: no crash or sanitizer report; decode answers -1, rejected or a
// length the buffer holds; a taken reply's announced length covers its code's body.
//
// Input: byte 0 bit 0 makes the rest a clear reply that is scrambled first (total
// length and base length filled in), so the field parsers behind the check word see
// the bytes; byte 1 is where the stream is cut into two receives.
// links: dransel_p2p
#include "libvelmora/p2p/peer_tracker_handler.hpp"
#include "libvelmora/p2p/ptv_protocol.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    // Exactly the reply's bytes on the heap: any access past them is caught.
    std::vector<unsigned char> reply(data + 2, data + size);
    const int len = static_cast<int>(reply.size());
    if ((data[0] & 1) != 0 && len >= 16) {
        for (int k = 0; k < 4; ++k) reply[std::size_t(4 + k)] = static_cast<unsigned char>(std::uint32_t(len) >> (24 - 8 * k));
        reply[10] = 0;
        reply[11] = 1;
        const int base = std::min(len, 255);
        if (p2p::ptv::encrypt(reply.data(), len, base) != base) std::abort();
    }
    std::vector<unsigned char> copy = reply;
    p2p::ptv_command_data out;
    const int result =
        p2p::peer_tracker_visitor_proto::ptv_protocol_decode(out, reply.empty() ? nullptr : reply.data(), reply.size());
    if (result != -1 && result != p2p::peer_tracker_visitor_proto::rejected) {
        if (result < 16 || std::size_t(result) > reply.size()) std::abort();
        if (std::uint32_t(result) < p2p::peer_tracker_visitor_proto::reply_min_len(out.type)) std::abort();
    }
    p2p::peer_tracker_tcp_handler handler(p2p::server_info(0x0100007F, 9));
    const std::size_t cut = std::min<std::size_t>(data[1], copy.size());
    handler.handle_tcp_recv_data(copy.data(), cut);
    handler.handle_tcp_recv_data(copy.data() + cut, copy.size() - cut);
    handler.execute();
    return 0;
}
