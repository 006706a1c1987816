// A TCP transmit without a socket for the network I/O fuzz targets: events are fed by
// hand and the socket operations do nothing.
#pragma once

#include "libvelmora/net_io/net_io_tcp_transmit.hpp"

namespace fuzz_support {

class bare_transmit : public libvelmora::net_io::net_io_tcp_transmit {
public:
    using net_io_tcp_transmit::net_io_tcp_transmit;
    void shutdown_socket() override {}
    int post_send_buffer() override { return 0; }
    int post_connect(sockaddr_in const&) override { return 0; }
    std::uint32_t get_public_ip() override { return 0x7F000001; }
    std::uint16_t get_public_port() override { return 6881; }
};

}  // namespace fuzz_support
