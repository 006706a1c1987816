// Fuzz target of the tuner reply decoder: any bytes, as a whole receive buffer, decode
// without reading past the buffer; a decoded reply is exactly the buffer, its entries
// fit in its declared length, and a rejected one appends nothing.
//
// Input: the received bytes.
// links: dransel_p2m
#include "libvelmora/p2m/tuner_protocol.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace p2m = libvelmora::p2m;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string buffer(reinterpret_cast<char const*>(data), size);
    std::vector<p2m::tuner_ip_port> list;
    const int r = p2m::tuner_protocol::decode(buffer, list);
    if (r > 0) {
        if (static_cast<std::size_t>(r) != size) std::abort();
        if (20 + 8 * list.size() > static_cast<std::size_t>(r)) std::abort();
    } else if (!list.empty()) {
        std::abort();
    }
    return 0;
}
