// Fuzz target of the packet scrambler: decrypt and get_len over arbitrary bytes with an
// arbitrary claimed buffer length no larger than the data, and the encrypt/decrypt
// round trip. The key file goes to a temporary HOME so fuzzing never touches the user's.
//
// Input: byte 0 picks the claimed buffer length (mod size), the rest is the packet.
// links: dransel_utility
#include "libvelmora/utility/scrambler.hpp"

#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("scrambler", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace u = libvelmora::utility;
    if (size == 0) return 0;
    std::size_t const packet_size = size - 1;
    std::size_t const claimed = packet_size ? data[0] % (packet_size + 1) : 0;
    std::uint8_t const* packet = data + 1;

    // Exactly `claimed` bytes on the heap: any access past the claim is caught.
    std::vector<char> buf(packet, packet + claimed);
    char* p = claimed ? buf.data() : nullptr;
    int const len = u::decrypt(p, int(claimed));
    if (len < 0 || std::size_t(len) > claimed) std::abort();

    std::vector<char> buf2(packet, packet + claimed);
    std::uint32_t const inner = u::get_len(claimed ? buf2.data() : nullptr, int(claimed));
    if (claimed < 8 && inner != 0) std::abort();
    if (claimed && std::memcmp(buf2.data(), packet, claimed) != 0) std::abort();

    // Round trip: the packet's own size as its clear length (at most 255).
    std::size_t const n = packet_size < 255 ? packet_size : 255;
    if (n >= 4) {
        std::vector<char> clear(packet, packet + n);
        clear[3] = static_cast<char>(n);
        std::vector<char> work = clear;
        if (u::encrypt(work.data(), int(n)) != int(n)) std::abort();
        if (u::decrypt(work.data(), int(n)) != int(n)) std::abort();
        if (std::memcmp(work.data() + 3, clear.data() + 3, n - 3) != 0) std::abort();
    }
    return 0;
}
