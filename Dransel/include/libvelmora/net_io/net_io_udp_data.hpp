// One datagram of the engine's UDP sockets, incoming or outgoing: `net_io_udp_data`,
// with its header (udp_header.hpp), its payload buffer and the remote endpoint.
//
// In a received record `data` holds the payload and `data_len` the byte count of the
// read; in an outgoing record `data` holds the whole datagram and `sock_type` names
// the socket that sends it (0 the engine's own port, 1 the BitTorrent port).
//
// A plain value: one thread holds a record at a time (a socket's receive record stays
// on the reactor thread; a record to send belongs to its socket once posted).
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udp_header.hpp"

#include <netinet/in.h>

#include <cstdint>

namespace libvelmora::net_io {

namespace udp_data {
// One entry of a record's scatter list.
struct buffer {
    std::uint64_t size = 0;
    unsigned char* ptr = nullptr;
};
}  // namespace udp_data

// An IPv4 endpoint in host byte order (the only family the sockets use).
struct udp_endpoint {
    std::uint32_t address = 0;  // 0.0.0.0
    std::uint16_t port = 0;
};

// Largest payload a receive record holds, and the count read per datagram.
inline constexpr std::uint32_t udp_recv_capacity = 1450;

class net_io_udp_data : public net_io_data {
public:
    // A record with a payload buffer of `capacity` bytes (none for 0).
    explicit net_io_udp_data(std::uint32_t capacity);
    ~net_io_udp_data() override;
    net_io_udp_data(net_io_udp_data const&) = delete;
    net_io_udp_data& operator=(net_io_udp_data const&) = delete;

    void add_flag(int id) { header.add_flag(id); }
    bool if_flag_seted(int id) const { return header.if_flag_seted(id); }
    // header.total_len = len + 16, big-endian.
    void set_data_len(std::uint32_t len);
    // header.total_len read big-endian, minus 16.
    std::uint32_t get_data_len() const;
    // remote := the address and port of `addr`, converted from network byte order.
    void set_remote_addr(sockaddr_in const& addr);
    // data := those n bytes.
    void copy_data(char const* bytes, std::uint32_t n);
    // net_io_data::reset, then zeroes the first 1450 bytes of the payload buffer (only
    // receive records, capacity 1450, are reset).
    void reset();

    // The payload buffer (null when the capacity is 0).
    unsigned char* payload() { return buffers[1].ptr; }

    udp_endpoint remote;
    udp_header header;
    udp_data::buffer buffers[2];  // [0] the header (16 bytes), [1] the payload buffer
    std::uint32_t buffer_count = 1;
    std::uint32_t capacity = 0;
};

}  // namespace libvelmora::net_io
