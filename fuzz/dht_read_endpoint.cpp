// links: dransel_utility
// Fuzz target of the shared compact IPv4 endpoint reader. The input is walked as a
// DHT "nodes" string (26-byte records: 20-byte id, then an endpoint) and as a list of
// plain 6-byte endpoints, as the DHT and the peer exchange read them; each endpoint
// must be IPv4, must equal the bytes it was read from, and the cursor must advance by
// exactly 6 bytes and never beyond the input.
//
// Input: any bytes.
#include "libvelmora/utility/compact_endpoint.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

template <class Endpoint>
void check(char const* at, Endpoint const& ep) {
    auto const* b = reinterpret_cast<unsigned char const*>(at);
    if (!ep.address().is_v4()) std::abort();
    auto const bytes = ep.address().to_v4().to_bytes();
    for (int i = 0; i < 4; ++i)
        if (bytes[std::size_t(i)] != b[i]) std::abort();
    if (ep.port() != ((unsigned{b[4]} << 8) | b[5])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using libvelmora::utility::detail::read_v4_endpoint;
    char const* const begin = reinterpret_cast<char const*>(data);
    char const* const end = begin + size;

    for (char const* p = begin; end - p >= 26;) {
        p += 20;
        char const* const at = p;
        auto const ep = read_v4_endpoint(p);
        if (p != at + 6 || p > end) std::abort();
        check(at, ep);
    }
    for (char const* p = begin; end - p >= 6;) {
        char const* const at = p;
        auto const ep = read_v4_endpoint<boost::asio::ip::tcp::endpoint>(p);
        if (p != at + 6 || p > end) std::abort();
        check(at, ep);
    }
    return 0;
}
