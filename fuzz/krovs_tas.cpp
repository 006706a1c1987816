// Fuzz target of the task tracker scrambler: decrypt and getlen over arbitrary bytes
// with a claimed length no larger than the data, and the encrypt/decrypt round trip of
// a message built from the input with the scrambled length it names.
//
// Input: byte 0 the claimed length (mod size), byte 1 the round trip's scrambled
// length, the rest the message.
// links: dransel_p2p
#include "libvelmora/p2p/krovs_tas.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint8_t const* msg = data + 2;
    const std::size_t msg_size = size - 2;
    const std::size_t claimed = data[0] % (msg_size + 1);

    // Exactly `claimed` bytes on the heap.
    std::vector<unsigned char> buf(msg, msg + claimed);
    const int n = p2p::krovs_tas::decrypt(claimed ? buf.data() : nullptr, static_cast<int>(claimed));
    if (n != 0 && (n < 16 || static_cast<std::size_t>(n) > claimed)) std::abort();

    if (msg_size >= 8) {
        std::vector<unsigned char> head(msg, msg + 8);
        p2p::krovs_tas::getlen(head.data());
        if (std::memcmp(head.data(), msg, 8) != 0) std::abort();
    }

    // Round trip over at most 300 bytes with N from byte 1.
    const std::size_t len = msg_size < 300 ? msg_size : 300;
    std::vector<unsigned char> clear(msg, msg + len);
    std::vector<unsigned char> wire = clear;
    const int want = data[1];
    const int got = p2p::krovs_tas::encrypt(len ? wire.data() : nullptr, static_cast<int>(len), want);
    if (len <= 15 || static_cast<std::size_t>(want) > len) {
        if (got != 0) std::abort();
        return 0;
    }
    if (got != want) std::abort();
    const int back = p2p::krovs_tas::decrypt(wire.data(), static_cast<int>(len));
    if (back != (want >= 16 ? want : 0)) std::abort();
    if (back != 0 && (std::memcmp(wire.data() + 4, clear.data() + 4, 10) != 0 ||
                      std::memcmp(wire.data() + 16, clear.data() + 16, len - 16) != 0))
        std::abort();
    return 0;
}
