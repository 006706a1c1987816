// Fuzz target of a received datagram of the engine's own UDP port: header split,
// header test and dispatch to the observers, exactly as the socket does with its one
// receive record.
//
// Input: one datagram (the first 1450 bytes are used, as the socket reads them).
// links: dransel_net_io
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace libvelmora::net_io;

class sink : public net_io_observer {
public:
    explicit sink(int id) : id_(id) {}
    int get_observerid() const override { return id_; }
    using net_io_observer::on_recv;
    int on_recv(char const* payload, sockaddr_in const*, std::uint32_t len, std::uint8_t, int) override {
        if (len > udp_recv_capacity) std::abort();
        if (len > 0) {
            volatile char c = payload[len - 1];
            (void)c;
        }
        return 0;
    }

private:
    int id_;
};

class udp_socket_double : public net_io_udp_handler {
public:
    udp_socket_double() : net_io_udp_handler(udp_kind_engine) {}
    int post_recv(net_io_udp_data*) override { return 0; }
    int post_send(net_io_udp_data*) override { return -1; }
    int open(std::uint16_t&) override { return -1; }
    int attach2asio() override { return -1; }
    int shutdown_udp_socket() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static net_io_subject subject;
    static sink a(observer_nat_sessions), b(observer_udpt);
    static bool once = (a.attach2sub(&subject), b.attach2sub(&subject), true);
    (void)once;
    static udp_socket_double socket;
    static bool registered = (socket.register_subject(&subject), true);
    (void)registered;
    net_io_udp_data record(udp_recv_capacity);
    const std::size_t n = std::min<std::size_t>(size, udp_recv_capacity);
    std::memcpy(record.payload(), data, n);
    record.data_len = static_cast<std::uint32_t>(n);
    socket.on_recv_finish(&record);
    return 0;
}
