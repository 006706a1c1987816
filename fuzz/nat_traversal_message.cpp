// Fuzz target of receiving a NAT traversal payload (Hello/ACK): arbitrary bytes of
// arbitrary length, read in place of the network layer's delivery. A payload taken
// must carry a message whose check word holds, and which re-encodes to itself.
// links: dransel_p2p_nat_detector
#include "libvelmora/p2p_nat_detector/nat_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    // Exactly `size` bytes on the heap: any read past the payload is caught.
    std::vector<std::uint8_t> payload(data, data + size);
    p2p::nat_message m{};
    const int r = p2p::read_traversal_payload(size ? payload.data() : nullptr, static_cast<int>(size), m);
    if (r == 0) {
        if (size < static_cast<std::size_t>(p2p::traversal_msg_len)) std::abort();
        p2p::nat_message_operator op(m);
        if (!op.is_vaild_crc()) std::abort();
        const p2p::nat_message before = op.message();
        op.crc();
        if (std::memcmp(&before, &op.message(), sizeof before) != 0) std::abort();
    } else if (r != -1) {
        std::abort();
    }
    return 0;
}
