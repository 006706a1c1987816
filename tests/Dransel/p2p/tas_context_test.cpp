// The task tracker transports and contexts on real loopback sockets: the session
// counter, connect over an open socket, a partial send and a send that finds the
// socket full, receiving over chunks and an error after data, the peer's close,
// redirects, re-announce, the exchange reports on the virtual clock, and gzip
// inflation at the capacity's edge.
#include "tas_fixture.hpp"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tas_test;

namespace {

// A TCP listener on 127.0.0.1 that accepts only when asked.
struct listener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~listener() { ::close(fd); }
    int accept_one() {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
        return ::accept(fd, nullptr, nullptr);
    }
};

void wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    ::poll(&p, 1, 10000);
}

int available(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// A gzip member of n bytes in stored DEFLATE blocks (the trailer is not checked).
std::string stored_gzip(std::size_t n) {
    std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    std::size_t left = n;
    do {
        const std::size_t block = std::min<std::size_t>(left, 65535);
        left -= block;
        out.push_back(left == 0 ? 1 : 0);
        for (unsigned v : {unsigned(block), unsigned(~block & 0xFFFF)}) {
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>(v >> 8 & 0xFF));
        }
        out.append(block, 'p');
    } while (left > 0);
    return out + std::string(8, '\0');
}

}  // namespace

TEST(TasTransport, SessionIdsCountAndWrap) {
    std::uint16_t id = p2p::create_sessionid();
    while (id != 65535) {
        const std::uint16_t next = p2p::create_sessionid();
        ASSERT_EQ(next, static_cast<std::uint16_t>(id + 1));
        id = next;
    }
    EXPECT_EQ(p2p::create_sessionid(), 0);
    EXPECT_EQ(p2p::create_sessionid(), 1);
}

TEST(TasTransport, ConnectSendsAndFillsTheSocket) {
    listener l;
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), ip_of("127.0.0.1"), l.port, &r, &q, 0, 0, 0);
    // Nothing to send: done without a socket.
    EXPECT_EQ(ctx.send(), p2p::tas_send_done);
    ASSERT_EQ(ctx.connect(), 0);
    // Connecting again closes the open socket first and says so.
    p2p::g_error_code = 0;
    ASSERT_EQ(ctx.connect(), 0);
    EXPECT_EQ(p2p::g_error_code, 0x80030000u);
    const int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    wait_for(ctx.get_connector()->socket(), POLLOUT);
    // A request taken whole stays in the buffer.
    ctx.send_buffer() = "0123456789";
    EXPECT_EQ(ctx.send(), p2p::tas_send_done);
    EXPECT_EQ(ctx.send_buffer(), "0123456789");
    // The peer never reads: a large buffer goes partly, and exactly the tail stays.
    std::string big(16 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
    ctx.send_buffer() = big;
    ASSERT_EQ(ctx.send(), p2p::tas_send_partial);
    const std::size_t sent = big.size() - ctx.send_buffer().size();
    ASSERT_GT(sent, 0u);
    EXPECT_EQ(ctx.send_buffer(), big.substr(sent));
    // Full socket: not writable now, 0 sent, the buffer as it was.
    const std::string left = ctx.send_buffer();
    p2p::g_error_code = 0;
    EXPECT_EQ(ctx.send(), p2p::tas_send_partial);
    EXPECT_EQ(p2p::g_error_code, 0x80080000u);
    EXPECT_EQ(ctx.send_buffer(), left);
    EXPECT_EQ(ctx.get_connector()->send("x", 1), 0);
    ::close(peer);
}

TEST(TasTransport, ReceivesChunksAndKeepsDataBeforeAnError) {
    listener l;
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), ip_of("127.0.0.1"), l.port, &r, &q, 0, 0, 0);
    ASSERT_EQ(ctx.connect(), 0);
    const int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    std::string sent;
    for (char c : {'a', 'b', 'c'}) {
        const std::string chunk(3000, c);
        ASSERT_EQ(::send(peer, chunk.data(), chunk.size(), 0), 3000);
        sent += chunk;
    }
    const int fd = ctx.get_connector()->socket();
    for (int i = 0; i < 1000 && available(fd) < 9000; ++i) wait_for(fd, POLLIN), ::usleep(1000);
    // Three chunks, more than one read's worth, in one call.
    EXPECT_EQ(ctx.recv(), p2p::tas_recv_done);
    EXPECT_EQ(ctx.recv_buffer(), sent);
    // Data, then a reset: the data is kept and the error reported.
    ASSERT_EQ(::send(peer, "tail", 4, 0), 4);
    linger abort_close{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    ::close(peer);
    for (int i = 0; i < 1000; ++i) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
        if (p.revents & (POLLERR | POLLHUP)) break;
        ::usleep(1000);
    }
    p2p::g_error_code = 0;
    EXPECT_EQ(ctx.recv(), p2p::tas_recv_error);
    EXPECT_EQ(ctx.recv_buffer(), sent + "tail");
    EXPECT_EQ(p2p::g_error_code, 0x800a0000u);
}

TEST(TasTransport, PeersOrderlyCloseReadsAsNothing) {
    listener l;
    std::unique_ptr<p2p::connector_base> c(p2p::connector_factory::create_connector(0, ip_of("127.0.0.1"), l.port));
    ASSERT_EQ(c->get_type(), 0);
    EXPECT_EQ(std::unique_ptr<p2p::connector_base>(p2p::connector_factory::create_connector(2, 1, 1)), nullptr);
    char buf[16];
    EXPECT_EQ(c->recv(buf, sizeof buf), -1);
    EXPECT_EQ(p2p::g_error_code, 0x80090000u);
    ASSERT_EQ(c->connect(ip_of("127.0.0.1"), l.port), 0);
    ::close(l.accept_one());
    wait_for(c->socket(), POLLIN);
    EXPECT_EQ(c->recv(buf, sizeof buf), 0);
    EXPECT_EQ(c->close(), 0);
    EXPECT_EQ(c->socket(), -1);
}

TEST(TasContext, RedirectsReAnnounceAndReports) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_context_single ctx(0, test_hash(), ip_of("127.0.0.1"), 8080, &r, &q, 3, 1, 7);
    ctx.send_buffer() = "request";
    ctx.recv_buffer() = "reply";
    ctx.set_wait_time(300);
    // Port 0: a failure notice; endpoint, buffers and wait unchanged.
    EXPECT_EQ(ctx.redirect(nullptr, ip_of("127.0.0.9"), 0), -1);
    EXPECT_EQ(r.events, std::vector<std::string>{"failure:0:task not exist!"});
    EXPECT_EQ(ctx.current().port, 8080);
    EXPECT_EQ(ctx.send_buffer(), "request");
    EXPECT_EQ(ctx.recv_buffer(), "reply");
    EXPECT_EQ(ctx.get_state()->state(p2p::fsm_wait)->timeout_seconds(), 300);
    // A redirect moves the endpoint, empties the buffers and ends the wait.
    EXPECT_EQ(ctx.redirect(nullptr, ip_of("127.0.0.9"), 9000), 0);
    EXPECT_EQ(ctx.current().ip, ip_of("127.0.0.9"));
    EXPECT_EQ(ctx.current().port, 9000);
    EXPECT_TRUE(ctx.send_buffer().empty());
    EXPECT_TRUE(ctx.recv_buffer().empty());
    EXPECT_EQ(ctx.get_state()->state(p2p::fsm_wait)->timeout_seconds(), 0);
    // Re-announce goes back to the endpoint the context was made for.
    ctx.set_wait_time(300);
    EXPECT_EQ(ctx.re_announce(), 0);
    EXPECT_EQ(ctx.current().ip, ip_of("127.0.0.1"));
    EXPECT_EQ(ctx.current().port, 8080);
    EXPECT_EQ(ctx.get_state()->state(p2p::fsm_wait)->timeout_seconds(), 0);
    // Reports: the engine-clock milliseconds since the connect (setting the date back
    // changes nothing), or the failure code; the log gets the same.
    ctx.set_connect_timestamp();
    clock.advance(std::chrono::milliseconds(1234));
    clock.setWall(clock.wallNow() - std::chrono::hours(1));
    r.events.clear();
    ctx.notify(false);
    p2p::g_error_code = 0x800e0000;
    ctx.notify(true);
    EXPECT_EQ(r.reports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1234, 1}, {0x800e0000, 1}}));
    EXPECT_EQ(r.events, (std::vector<std::string>{"log", "log"}));
}

TEST(TasUtil, UnGzipAtTheCapacitysEdge) {
    std::vector<unsigned char> out(p2p::tas_peer_list_capacity + 16, 0xEE);
    for (auto const& [n, ok] : {std::pair{std::size_t{12288}, true}, std::pair{std::size_t{12289}, false}}) {
        const std::string in = stored_gzip(n);
        std::uint32_t len = p2p::tas_peer_list_capacity;
        const int result = p2p::un_gzip(out.data(), len, reinterpret_cast<unsigned char const*>(in.data()),
                                        static_cast<std::uint32_t>(in.size()));
        EXPECT_EQ(result == 0, ok) << n;
        EXPECT_EQ(len, 12288u) << n;
    }
    EXPECT_EQ(out[12288], 0xEE);
    EXPECT_EQ(out[12287], 'p');
    std::uint32_t len = 100;
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_NE(p2p::un_gzip(out.data(), len, junk, sizeof junk), 0);
    EXPECT_EQ(len, 100u);
}
