// The transport inside the running network I/O service: a SYN sent to the engine's
// own UDP port from a plain socket on loopback is answered with its ACK by the
// connection set's thread, and a control message after the final ACK is
// acknowledged. Runs in a private network namespace so the fixed engine ports are free.
#include "libvelmora/net_io/net_io_service.hpp"

#include "libvelmora/net_io/udpt/udpts.hpp"
#include "support/NetNamespaceChild.hpp"
#include "udpt_wire.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace udpt_test {
namespace {

// Waits (bounded) for the next datagram whose command type is `type`.
bool receive(int fd, int type, sent_datagram& out) {
    for (int tries = 0; tries < 50; ++tries) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        out = udpt_wire::decode(std::string(buf, static_cast<std::size_t>(n)), {});
        if ((out.cmd & 31) == type) return true;
    }
    return false;
}

TEST(udpt_service, SynOnTheEnginePortIsAnswered) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    support::programHome();
    ASSERT_EQ(start_service(), 0);
    const auto port = static_cast<std::uint16_t>(get_listen_port(0));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto send = [&](std::string const& d) { return ::send(fd, d.data(), d.size(), 0); };

    send(udpt_wire::datagram(udpt_cmd_syn, 100));
    sent_datagram got;
    ASSERT_TRUE(receive(fd, udpt_cmd_ack, got));
    EXPECT_EQ(got.seq, 101);
    send(udpt_wire::datagram(udpt_cmd_ack, 102));
    send(udpt_wire::datagram(udpt_cmd_ctrl, 0, handshake_bytes("hs")));
    ASSERT_TRUE(receive(fd, udpt_cmd_ctrl_ack, got));
    EXPECT_EQ(got.seq, 0);
    ::close(fd);
    stop_service();
    EXPECT_EQ(udpts::current(), nullptr);
}

}  // namespace
}  // namespace udpt_test
