// Small builders shared by the DHT tests: ids from bytes, IPv4 endpoints.
#pragma once

#include "libvelmora/bt_dht/node_id.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <initializer_list>

namespace libvelmora::bt::testing {

// An id whose leading bytes are the given ones, the rest zero.
inline node_id id_of(std::initializer_list<int> lead) {
    node_id id;
    int i = 0;
    for (int b : lead) id[i++] = static_cast<unsigned char>(b);
    return id;
}

inline boost::asio::ip::udp::endpoint udp_ep(char const* addr, int port) {
    return {boost::asio::ip::make_address_v4(addr), static_cast<unsigned short>(port)};
}

inline boost::asio::ip::udp::endpoint udp_ep(std::uint32_t addr, int port) {
    return {boost::asio::ip::address_v4(addr), static_cast<unsigned short>(port)};
}

// A distinct /24 per index: 20.x.y.1.
inline boost::asio::ip::udp::endpoint net_ep(int i, int port = 6881) {
    return udp_ep(0x14000001u | (std::uint32_t(i) << 8), port);
}

// The log module of the DHT's lines.
inline constexpr int dht_module = 32;

}  // namespace libvelmora::bt::testing
