// Fuzz target of the own-server message routines of both families (relay, NAT
// detector): decrypt and getlen over arbitrary bytes with a claimed length no larger
// than the data, and the scramble/restore round trip of a message built from the input.
//
// Input: byte 0 bit 0 picks the family, byte 1 the claimed length (mod size), the rest
// is the message.
// links: dransel_p2p_nat_detector
#include "libvelmora/p2p_nat_detector/server_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    const bool nat = (data[0] & 1) != 0;
    auto const decrypt = nat ? p2p::nat_detector::decrypt : p2p::krovs_agentd::decrypt;
    auto const encrypt = nat ? p2p::nat_detector::encrypt : p2p::krovs_agentd::encrypt;
    auto const getlen = nat ? p2p::nat_detector::getlen : p2p::krovs_agentd::getlen;
    std::uint8_t const* msg = data + 2;
    const std::size_t msg_size = size - 2;
    const std::size_t claimed = data[1] % (msg_size + 1);

    // Exactly `claimed` bytes on the heap: any access past the claim is caught.
    std::vector<unsigned char> buf(msg, msg + claimed);
    const int n = decrypt(claimed ? buf.data() : nullptr, static_cast<int>(claimed));
    if (claimed < 16 && n != (nat ? -1 : 0)) std::abort();
    if (n != 0 && claimed >= 16 && (n < 16 || static_cast<std::size_t>(n) > claimed || n > 255)) std::abort();

    if (msg_size >= 8) {
        std::vector<unsigned char> head(msg, msg + 8);
        getlen(head.data());
        if (std::memcmp(head.data(), msg, 8) != 0) std::abort();
    }

    // Round trip: the input as body of a message of at most 255 bytes.
    const std::size_t body = msg_size < 239 ? msg_size : 239;
    std::vector<unsigned char> clear(16 + body);
    std::memcpy(clear.data() + 16, msg, body);
    const int len = static_cast<int>(clear.size());
    p2p::encode_header(clear.data(), len, 0, 0x0400, 1);
    std::vector<unsigned char> wire = clear;
    if (encrypt(wire.data(), len) != len) std::abort();
    if (getlen(wire.data()) != len) std::abort();
    if (decrypt(wire.data(), len) != len) std::abort();
    if (std::memcmp(wire.data() + 3, clear.data() + 3, 11) != 0 || std::memcmp(wire.data() + 16, clear.data() + 16, body) != 0)
        std::abort();
    return 0;
}
