// TCP connections on the running reactor against raw loopback sockets: connect
// results, remote close, a large send through a small socket buffer, a keep-alive flood
// held to the decoded-message bound, and the factories.
#include "libvelmora/net_io/poco_tcp_handler.hpp"

#include "libvelmora/net_io/tcp_factory.hpp"
#include "net_io_fixture.hpp"
#include "support/net_io_peer.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

using libvelmora::net_io::net_io_peer;

using namespace net_io_test;

namespace {

// A listening socket on 127.0.0.1 and a kernel-chosen port.
struct raw_server {
    int fd = -1;
    std::uint16_t port = 0;
    raw_server() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1024);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~raw_server() { ::close(fd); }
    int accept_one() const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

net_io_packet* connect_to(std::uint16_t port, char const* ip = "127.0.0.1") {
    auto* p = new net_io_packet;
    p->kind = net_io_packet::kind_connect;
    p->addr = loopback(port, ip);
    p->scramble = 1;
    return p;
}

// Connects `conn` to the server and waits until it is established; `peer` is the
// server's end.
void establish(raw_server& server, poco_tcp_handler& conn, int& peer) {
    ASSERT_EQ(conn.build_connection(connect_to(server.port)), 0);
    peer = server.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_for([&] { return conn.status() == 0; }));
}

std::uint16_t closed_port() {
    raw_server s;  // bound and closed again: nobody listens there afterwards
    const std::uint16_t p = s.port;
    return p;
}

}  // namespace

TEST(TcpHandler, ConnectToAClosedPortFailsAndNeverReadsEstablished) {
    reactor_run run;
    auto conn = interface_create_bt_tcp_transmit();
    const std::uint16_t port = closed_port();
    std::vector<int> statuses;
    ASSERT_EQ(conn->build_connection(connect_to(port)), 0);
    ASSERT_TRUE(wait_for([&] {
        statuses.push_back(conn->status());
        return statuses.back() == -1;
    }));
    for (int s : statuses) EXPECT_NE(s, 0);
    EXPECT_EQ(conn->do_run(), -1);
    conn->release();
}

TEST(TcpHandler, EstablishedAtFirstWritableThenRemoteCloseFails) {
    raw_server server;
    auto conn = interface_create_bt_tcp_transmit();
    EXPECT_EQ(conn->status(), -2);
    EXPECT_EQ(conn->do_run(), -2);
    ASSERT_EQ(conn->build_connection(connect_to(server.port)), 0);
    const int peer = server.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(conn->status(), -2);  // the reactor is not running yet: no writable seen
    reactor_run run;
    ASSERT_TRUE(wait_for([&] { return conn->status() == 0; }));
    auto* handler = dynamic_cast<poco_tcp_handler*>(conn.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->get_public_ip(), 0x7F000001u);
    EXPECT_EQ(handler->get_public_port(), server.port);
    ::close(peer);
    ASSERT_TRUE(wait_for([&] { return conn->status() == -1; }));
    EXPECT_EQ(conn->do_run(), -1);
    conn->release();
}

TEST(TcpHandler, LargeSendThroughSmallSocketBufferArrivesWholeInOrder) {
    raw_server server;
    reactor_run run;
    auto conn = boost::make_shared<poco_tcp_handler>(transmit_bt);
    int peer = -1;
    ASSERT_NO_FATAL_FAILURE(establish(server, *conn, peer));
    conn->get_socket().setSendBufferSize(4096);
    int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    conn->push_data_to_send_buffer(bytes.data(), bytes.size());
    std::string got;
    char buf[1000];
    while (got.size() < bytes.size()) {
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << "stalled at " << got.size();
        const ssize_t n = ::recv(peer, buf, sizeof buf, 0);  // a slow reader: small reads
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(conn->send_buffer_size(), 0u);
    EXPECT_EQ(conn->status(), 0);
    conn->release();
    ::close(peer);
}

TEST(TcpHandler, TenQueuedMessagesLeaveOverTenRunsInOrder) {
    raw_server server;
    reactor_run run;
    auto conn = interface_create_bt_tcp_transmit();
    for (int i = 0; i < 10; ++i) {
        libvelmora::peer::peer_node have(4);
        have.set_index(static_cast<std::uint32_t>(i));
        conn->send_pkt(new net_io_packet(std::move(have)));
    }
    EXPECT_EQ(conn->do_run(), -2);
    ASSERT_EQ(conn->build_connection(connect_to(server.port)), 0);
    const int peer = server.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_for([&] { return conn->status() == 0; }));
    std::string got;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(conn->do_run(), 0);
        char buf[64];
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        ASSERT_EQ(n, 9) << "one have message per run";
        got.append(buf, 9);
    }
    for (int i = 0; i < 10; ++i) {
        const std::uint32_t idx = htonl(static_cast<std::uint32_t>(i));
        EXPECT_EQ(got.substr(9 * i, 9), bt_frame(4, std::string(reinterpret_cast<char const*>(&idx), 4)));
    }
    conn->release();
    ::close(peer);
}

TEST(TcpHandler, ReleasedConnectionIsNeverEnteredAgain) {
    raw_server server;
    reactor_run run;
    auto conn = interface_create_bt_tcp_transmit();
    ASSERT_EQ(conn->build_connection(connect_to(server.port)), 0);
    const int peer = server.accept_one();
    ASSERT_TRUE(wait_for([&] { return conn->status() == 0; }));
    conn->release();
    const std::string hs = bt_handshake(std::string(20, 'i'), std::string(20, 'p'));
    ::send(peer, hs.data(), hs.size(), MSG_NOSIGNAL);
    std::list<net_io_packet*> got;
    // The socket is closed: the peer sees the end of the stream, and nothing is decoded.
    char c;
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    EXPECT_LE(::recv(peer, &c, 1, 0), 0);
    conn->recv_pkt(got);
    EXPECT_TRUE(got.empty());
    ::close(peer);
}

TEST(TcpHandler, ConnectionOutlivingTheReactorOnlyClosesItsSocket) {
    raw_server server;
    auto conn = interface_create_bt_tcp_transmit();
    int peer = -1;
    {
        reactor_run run;
        ASSERT_EQ(conn->build_connection(connect_to(server.port)), 0);
        peer = server.accept_one();
        ASSERT_TRUE(wait_for([&] { return conn->status() == 0; }));
    }
    EXPECT_EQ(poco_socket_reactor::current(), nullptr);
    conn->release();
    char c;
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    EXPECT_EQ(::recv(peer, &c, 1, 0), 0);
    conn.reset();
    ::close(peer);
}

// A remote that floods keep-alives while the owner takes nothing: the connection keeps
// at most its bound of decoded messages and leaves the rest of the flood in the socket
// (the remote's writes then wait); once the owner drains, every keep-alive arrives, in
// batches no larger than the bound, and none is lost.
TEST(TcpHandler, hostile_KeepAliveFloodWaitsInTheSocketUntilTheOwnerDrains) {
    raw_server server;
    reactor_run run;
    auto conn = boost::make_shared<poco_tcp_handler>(transmit_bt);
    int peer = -1;
    ASSERT_NO_FATAL_FAILURE(establish(server, *conn, peer));
    int small = 65536;
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string hs = bt_handshake(std::string(20, 'i'), std::string(20, 'p'));
    ASSERT_EQ(::send(peer, hs.data(), hs.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hs.size()));
    constexpr std::size_t flood_bytes = std::size_t{2} << 20;  // half a million keep-alives
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string chunk(65536, '\0');
        std::size_t sent = 0;
        while (sent < flood_bytes && !stop.load()) {
            pollfd p{peer, POLLOUT, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            const ssize_t n = ::send(peer, chunk.data(), std::min(chunk.size(), flood_bytes - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    });
    // The flood piles up in the connection's socket: it is not read past the bound.
    const int fd = conn->get_socket().impl()->sockfd();
    auto unread = [fd] {
        int n = 0;
        ::ioctl(fd, FIONREAD, &n);
        return n;
    };
    EXPECT_TRUE(wait_for(
        [&] { return net_io_peer::queued_messages(*conn) >= recv_queue_max_messages && unread() >= 65536; }));
    EXPECT_LE(net_io_peer::queued_messages(*conn), recv_queue_max_messages);
    EXPECT_LE(conn->buffered(), bt_frame_max + tcp_read_area_size);

    // The owner drains: everything arrives, a bounded batch at a time.
    const std::size_t expected = 1 + flood_bytes / 4;
    std::size_t got = 0, keep_alives = 0, largest = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (got < expected && std::chrono::steady_clock::now() < give_up) {
        std::list<net_io_packet*> batch;
        conn->recv_pkt(batch);
        largest = std::max(largest, batch.size());
        for (net_io_packet* p : batch) {
            if (p->msg.type != 10) ++keep_alives;  // a keep-alive decodes to an empty message
            delete p;
        }
        got += batch.size();
        if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    flood.join();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(keep_alives, expected - 1);
    EXPECT_LE(largest, recv_queue_max_messages);
    EXPECT_EQ(conn->status(), 0);
    conn->release();
    ::close(peer);
}
