// Port choice of the UDP sockets and the TCP listener, each in a private network
// namespace so that the fixed engine ports can be taken on purpose.
#include "libvelmora/net_io/poco_tcp_listen.hpp"
#include "libvelmora/net_io/poco_udp_handler.hpp"

#include "support/LineRecorder.hpp"
#include "net_io_fixture.hpp"
#include "support/NetNamespaceChild.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace net_io_test;

TEST(NetIoPorts, UdpSocketMovesBy256AndGivesUpAfterEleven) {
    // Outside the child, the test re-runs itself in one with its own network namespace, where
    // loopback starts down and has to be brought up; the checks below run only there.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    {
        held_port taken(9699, SOCK_DGRAM);
        EXPECT_TRUE(taken.ok);
        auto h = boost::make_shared<poco_udp_handler>(udp_kind_engine);
        ASSERT_EQ(h->attach2asio(), 0);
        std::uint16_t port = 9699;
        EXPECT_EQ(h->open(port), 0);
        // 9699 is held, so open takes the next try, 9699 + 256 = 9955, and writes it back through
        // port.
        EXPECT_EQ(port, 9955);
        h->shutdown_udp_socket();
    }
    {
        std::vector<std::unique_ptr<held_port>> all;
        // Holds each port that open can try, 9699, 9955 and so on up to 9699 + 256 * 10 = 12259;
        // the refused open leaves port as it was.
        for (int i = 0; i < 11; ++i) {
            all.push_back(std::make_unique<held_port>(9699 + 256 * i, SOCK_DGRAM));
            EXPECT_TRUE(all.back()->ok) << 9699 + 256 * i;
        }
        auto h = boost::make_shared<poco_udp_handler>(udp_kind_engine);
        ASSERT_EQ(h->attach2asio(), 0);
        std::uint16_t port = 9699;
        EXPECT_EQ(h->open(port), -1);
        EXPECT_EQ(port, 9699);
        auto* r = new net_io_udp_data(0);
        EXPECT_EQ(h->post_send(r), -1);  // never opened: refused, not queued forever
        // A refused record stays the caller's to delete.
        delete r;
    }
    poco_socket_reactor::release();
}

TEST(NetIoPorts, TcpListenerTakesTheNextPortAndLogsIt) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    libvelmora::logger::testing::line_recorder log;
    held_port taken(9881, SOCK_STREAM);
    EXPECT_TRUE(taken.ok);
    // The callback owns each message it is given.
    auto listen = poco_tcp_listen::create([](connectio_handle_msg* m) { delete m; });
    std::uint16_t port = 9881;
    ASSERT_EQ(listen->start_listen(port), 0);
    // The listener steps by one, where the UDP socket steps by 256.
    EXPECT_EQ(port, 9882);
    EXPECT_TRUE(log.has_line(29, "poco_tcp_listen|port=9882|"));
    listen->stop();
    poco_socket_reactor::release();
}
