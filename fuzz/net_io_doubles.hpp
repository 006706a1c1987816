// Doubles for the network I/O fuzz targets: a TCP transmit without a socket (events
// are fed by hand and the socket operations do nothing), an engine UDP socket without a
// socket (datagrams are fed to on_recv_finish by hand) and an observer that touches
// every payload byte it is given.
#pragma once

#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_tcp_transmit.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"

#include <cstdlib>

namespace fuzz_support {

class bare_transmit : public libvelmora::net_io::net_io_tcp_transmit {
public:
    using net_io_tcp_transmit::net_io_tcp_transmit;
    using net_io_tcp_transmit::read_input;
    void shutdown_socket() override {}
    int post_send_buffer() override { return 0; }
    int post_connect(sockaddr_in const&) override { return 0; }
    std::uint32_t get_public_ip() override { return 0x7F000001; }
    std::uint16_t get_public_port() override { return 6881; }
};

class datagram_sink : public libvelmora::net_io::net_io_observer {
public:
    explicit datagram_sink(int id) : id_(id) {}
    int get_observerid() const override { return id_; }
    using net_io_observer::on_recv;
    int on_recv(char const* payload, sockaddr_in const*, std::uint32_t len, std::uint8_t, int) override {
        if (len > libvelmora::net_io::udp_recv_capacity) std::abort();
        if (len > 0) {
            volatile char c = payload[len - 1];
            (void)c;
        }
        return 0;
    }

private:
    int id_;
};

class udp_socket_double : public libvelmora::net_io::net_io_udp_handler {
public:
    udp_socket_double() : net_io_udp_handler(libvelmora::net_io::udp_kind_engine) {}
    int post_recv(libvelmora::net_io::net_io_udp_data*) override { return 0; }
    int post_send(libvelmora::net_io::net_io_udp_data*) override { return -1; }
    int open(std::uint16_t&) override { return -1; }
    int attach2asio() override { return -1; }
    int shutdown_udp_socket() override { return 0; }
};

}  // namespace fuzz_support
