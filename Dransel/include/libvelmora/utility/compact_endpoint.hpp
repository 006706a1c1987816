// The compact IPv4 endpoint of the BitTorrent wire forms (DHT node lists and "values",
// peer exchange "added"/"dropped"): 6 bytes, the address (first octet first) then the
// port, both big-endian. Pure functions; any thread.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>

namespace libvelmora::utility::detail {

// Reads one compact IPv4 endpoint at p and advances p by 6. p must point to at least
// 6 readable bytes. Endpoint is any asio endpoint type (UDP by default, or TCP).
template <class Endpoint = boost::asio::ip::udp::endpoint>
Endpoint read_v4_endpoint(char const*& p) {
    auto const* b = reinterpret_cast<unsigned char const*>(p);
    std::uint32_t const ip = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                             (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    auto const port = static_cast<std::uint16_t>((unsigned{b[4]} << 8) | unsigned{b[5]});
    p += 6;
    return Endpoint(boost::asio::ip::address_v4(ip), port);
}

}  // namespace libvelmora::utility::detail
