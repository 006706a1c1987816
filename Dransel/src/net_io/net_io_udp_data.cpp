// One datagram record: header, payload buffer, remote endpoint.
#include "libvelmora/net_io/net_io_udp_data.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace libvelmora::net_io {

// With a cap of 0 only the header buffer is set up and no payload is allocated.
net_io_udp_data::net_io_udp_data(std::uint32_t cap) : capacity(cap) {
    buffers[0].size = sizeof(udp_header);
    buffers[0].ptr = header.bytes();
    if (cap > 0) {
        buffers[1].size = cap;
        buffers[1].ptr = new unsigned char[cap]();
        buffer_count = 2;
    }
}

// Only the payload is heap memory; buffers[0] points into the header member.
net_io_udp_data::~net_io_udp_data() { delete[] buffers[1].ptr; }

// The stored length includes the 16 header bytes and is in network order: 100 is stored as 116,
// and get_data_len takes the 16 off again.
void net_io_udp_data::set_data_len(std::uint32_t len) { header.total_len = htonl(len + 16); }

std::uint32_t net_io_udp_data::get_data_len() const { return ntohl(header.total_len) - 16; }

// Address and port are kept in host byte order.
void net_io_udp_data::set_remote_addr(sockaddr_in const& addr) {
    remote.address = ntohl(addr.sin_addr.s_addr);
    remote.port = ntohs(addr.sin_port);
}

void net_io_udp_data::copy_data(char const* bytes, std::uint32_t n) {
    if (bytes == nullptr || n == 0) {
        data.clear();
        return;
    }
    data.assign(bytes, n);
}

// The payload buffer is zeroed and kept for reuse, not freed.
void net_io_udp_data::reset() {
    net_io_data::reset();
    if (buffers[1].ptr != nullptr)
        std::memset(buffers[1].ptr, 0, std::min<std::uint32_t>(capacity, udp_recv_capacity));
}

}  // namespace libvelmora::net_io
