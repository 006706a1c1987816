// The stream socket variant: kinds and names, the empty forms of every operation,
// and a real TCP exchange on 127.0.0.1 through it (including Asio's composed write).
#include "libvelmora/utility/socket_type.hpp"

#include "support/IoRun.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace {

using libvelmora::utility::socket_type;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;

TEST(SocketType, KindsAndNames) {
    boost::asio::io_context io;
    socket_type s(io);
    EXPECT_EQ(0, s.type());
    EXPECT_STREQ("uninitialized", s.type_name());
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(&io, &s.get_io_service());

    const char* expected[10] = {"uninitialized", "TCP", "Socks5", "HTTP", "uTP", "", "", "", "", ""};
    for (int kind = 0; kind < 10; ++kind) {
        s.construct(kind, nullptr);
        EXPECT_EQ(kind, s.type());
        EXPECT_STREQ(expected[kind], s.type_name()) << kind;
        EXPECT_FALSE(s.is_open()) << kind;
    }
    s.destruct();
    EXPECT_EQ(0, s.type());

    s.instantiate<tcp::socket>(io);
    EXPECT_EQ(1, s.type());
    EXPECT_STREQ("TCP", s.type_name());
    EXPECT_FALSE(s.is_open());
    boost::system::error_code ec;
    s.open(tcp::v4(), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(s.is_open());
    // construct gives a fresh socket, closing the one held.
    s.construct(1, nullptr);
    EXPECT_FALSE(s.is_open());
}

TEST(SocketType, WithoutSocketOperationsDoNothing) {
    boost::asio::io_context io;
    for (int kind : {0, 2, 3, 4}) {
        socket_type s(io);
        s.construct(kind, nullptr);
        boost::system::error_code ec;
        s.open(tcp::v4(), ec);
        EXPECT_FALSE(ec);
        EXPECT_FALSE(s.is_open()) << kind;
        s.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), ec);
        s.close(ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(tcp::endpoint(), s.local_endpoint(ec));
        EXPECT_EQ(tcp::endpoint(), s.remote_endpoint(ec));
        EXPECT_EQ("0.0.0.0", s.local_endpoint(ec).address().to_string());
        EXPECT_EQ(0u, s.available(ec));
        EXPECT_EQ(boost::asio::error::bad_descriptor, ec) << kind;

        // No asynchronous handler ever runs.
        bool called = false;
        char buf[4];
        s.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9),
                        [&](boost::system::error_code const&) { called = true; });
        s.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code const&, std::size_t) {
            called = true;
        });
        s.async_write_some(boost::asio::buffer(buf), [&](boost::system::error_code const&, std::size_t) {
            called = true;
        });
        support::runFor(io, 20ms);
        EXPECT_FALSE(called) << kind;
    }
}

TEST(SocketType, TcpSocketConnectsWritesAndReads) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket peer(io);
    bool accepted = false;
    acceptor.async_accept(peer, [&](boost::system::error_code const& ec) { accepted = !ec; });

    socket_type s(io);
    s.instantiate<tcp::socket>(io);
    boost::system::error_code ec;
    s.open(tcp::v4(), ec);
    s.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), ec);
    ASSERT_FALSE(ec);
    bool connected = false;
    s.async_connect(acceptor.local_endpoint(), [&](boost::system::error_code const& e) { connected = !e; });
    ASSERT_TRUE(support::runUntil(io, [&] { return accepted && connected; }));
    EXPECT_EQ(acceptor.local_endpoint(), s.remote_endpoint(ec));
    EXPECT_EQ(peer.remote_endpoint(), s.local_endpoint(ec));

    // The variant as the stream of the composed write.
    const std::string message(100000, 'v');
    bool written = false;
    boost::asio::async_write(s, boost::asio::buffer(message), [&](boost::system::error_code const& e, std::size_t n) {
        written = !e && n == message.size();
    });
    std::string received(message.size(), '\0');
    bool read = false;
    boost::asio::async_read(peer, boost::asio::buffer(received),
                            [&](boost::system::error_code const& e, std::size_t) { read = !e; });
    ASSERT_TRUE(support::runUntil(io, [&] { return written && read; }));
    EXPECT_EQ(message, received);

    boost::asio::write(peer, boost::asio::buffer("pong", 4));
    ASSERT_TRUE(support::runUntil(io, [&] { return s.available(ec) == 4; }));
    char buf[8];
    std::size_t got = 0;
    s.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code const& e, std::size_t n) { got = n; });
    ASSERT_TRUE(support::runUntil(io, [&] { return got > 0; }));
    EXPECT_EQ("pong", std::string(buf, got));

    // async_shutdown closes at once; the socket object stays (kind 1, not open).
    libvelmora::utility::async_shutdown(s, std::make_shared<int>(1));
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(1, s.type());
}

}  // namespace
