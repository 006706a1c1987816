// Cutting received bytes into server messages, over real loopback sockets: the TCP
// stream keeps what a message still lacks, a UDP datagram never waits for more.
#include "c2s_fixture.hpp"

using namespace c2s_test;

namespace {

// A header-only message announcing `total` bytes: len 16 (15 for total 15) and the rest
// as tail, scrambled; only its first min(total, 16) bytes are returned.
std::string announcing(unsigned total) {
    std::string m(16, '\0');
    auto* b = reinterpret_cast<unsigned char*>(m.data());
    const int len = total < 16 ? static_cast<int>(total) : 16;
    p2p::encode_header(b, len, static_cast<int>(total) - len, echo_command, 1);
    relay.encrypt(b, 16);
    return m;
}

std::string valid(std::string const& body, unsigned short session = 1, bool tail = true) {
    return scrambled(relay, clear_message(echo_command, session, body, tail));
}

std::string body_of(std::string const& delivered) { return delivered.substr(16); }

// A manager connected over TCP to a listener of the test, and the accepted end.
struct tcp_pair {
    fd_guard listener{bound_socket(SOCK_STREAM)};
    echo_manager manager{relay, p2p::c2s_tcp, loopback("127.0.0.1", local_port(listener.fd))};
    fd_guard server{-1};

    tcp_pair() {
        EXPECT_EQ(manager.initialize_NetIO(), 0);
        server.fd = ::accept(listener.fd, nullptr, nullptr);
    }
    int client() const { return manager.net_io()->get_socket(); }
    // Writes the bytes and waits until the client holds `expect` unread bytes.
    void put(std::string const& bytes, std::size_t expect) {
        ASSERT_EQ(::send(server.fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(wait_readable(client(), static_cast<int>(expect)));
    }
};

struct udp_pair {
    fd_guard server{bound_socket(SOCK_DGRAM)};
    echo_manager manager{relay, p2p::c2s_udp, loopback("127.0.0.1", local_port(server.fd))};

    udp_pair() { EXPECT_EQ(manager.initialize_NetIO(), 0); }
    int client() const { return manager.net_io()->get_socket(); }
    void put(std::string const& datagram) {
        const sockaddr_in to = loopback("127.0.0.1", local_port(client()));
        ASSERT_EQ(::sendto(server.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr const*>(&to),
                           sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        ASSERT_TRUE(wait_readable(client()));
    }
};

}  // namespace

TEST(C2sCutting, TcpSixteenBytesAreAMessageFifteenWait) {
    tcp_pair t;
    const std::string header_only = valid("", 7, false);
    ASSERT_EQ(header_only.size(), 16u);
    t.put(header_only.substr(0, 15), 15);
    EXPECT_EQ(t.manager.recv(), 0);
    EXPECT_TRUE(t.manager.delivered.empty());
    EXPECT_EQ(t.manager.stream_size(), 15u);
    t.put(header_only.substr(15), 1);
    EXPECT_EQ(t.manager.recv(), 0);
    ASSERT_EQ(t.manager.delivered.size(), 1u);
    EXPECT_EQ(t.manager.delivered[0].size(), 16u);
    EXPECT_EQ(t.manager.stream_size(), 0u);
}

TEST(C2sCutting, TcpBadAnnouncedLengthEmptiesTheStream) {
    for (unsigned total : {15u, 257u}) {
        tcp_pair t;
        const std::string after = valid("behind");
        t.put(announcing(total) + after, 16 + after.size());
        EXPECT_EQ(t.manager.recv(), -1) << total;
        EXPECT_TRUE(t.manager.delivered.empty()) << total;
        EXPECT_EQ(t.manager.stream_size(), 0u) << total;
    }
    // 256 is allowed: with fewer bytes held the stream waits for the rest.
    tcp_pair t;
    // 255 bytes scrambled (the most byte 3 can say) and a 1-byte tail.
    std::string big = clear_message(echo_command, 3, std::string(239, 'x'), false) + "t";
    p2p::encode_header(reinterpret_cast<unsigned char*>(big.data()), 255, 1, echo_command, 3);
    big = scrambled(relay, big);
    ASSERT_EQ(relay.getlen(reinterpret_cast<unsigned char const*>(big.data())), 256);
    t.put(big.substr(0, 200), 200);
    EXPECT_EQ(t.manager.recv(), -1);
    EXPECT_EQ(t.manager.stream_size(), 200u);
    t.put(big.substr(200), 56);
    EXPECT_EQ(t.manager.recv(), 0);
    ASSERT_EQ(t.manager.delivered.size(), 1u);
    EXPECT_EQ(body_of(t.manager.delivered[0]), std::string(239, 'x'));
}

TEST(C2sCutting, TcpOneReadDeliversEveryWholeMessageAndDropsABadOneAlone) {
    tcp_pair t;
    std::string bad = valid("damaged");
    bad[20] ^= 0x40;
    const std::string bytes = valid("first") + bad + valid("second") + valid("third").substr(0, 10);
    t.put(bytes, bytes.size());
    EXPECT_EQ(t.manager.recv(), 0);
    ASSERT_EQ(t.manager.delivered.size(), 2u);
    EXPECT_EQ(body_of(t.manager.delivered[0]), "first");
    EXPECT_EQ(body_of(t.manager.delivered[1]), "second");
    EXPECT_EQ(t.manager.stream_size(), 10u);
}

TEST(C2sCutting, UdpCutsPerDatagram) {
    udp_pair u;
    // Two messages in one datagram: both in one pass.
    u.put(valid("one") + valid("two"));
    EXPECT_EQ(u.manager.recv(), 0);
    ASSERT_EQ(u.manager.delivered.size(), 2u);
    EXPECT_EQ(body_of(u.manager.delivered[1]), "two");

    // A datagram announcing more than it holds is dropped alone, and so is a datagram
    // of 15 bytes: neither waits for the next datagram, which is delivered whole.
    const std::string whole = valid("complete");
    for (std::string const& cut : {whole.substr(0, whole.size() - 1), whole.substr(0, 15), whole.substr(0, 8)}) {
        u.manager.delivered.clear();
        u.put(cut);
        u.manager.recv();
        EXPECT_EQ(u.manager.stream_size(), 0u) << cut.size();
        u.put(whole);
        EXPECT_EQ(u.manager.recv(), 0) << cut.size();
        ASSERT_EQ(u.manager.delivered.size(), 1u) << cut.size();
        EXPECT_EQ(body_of(u.manager.delivered[0]), "complete");
    }

    // A bad check sum drops that message only.
    u.manager.delivered.clear();
    std::string bad = valid("damaged");
    bad[17] ^= 1;
    u.put(bad + valid("next"));
    EXPECT_EQ(u.manager.recv(), 0);
    ASSERT_EQ(u.manager.delivered.size(), 1u);
    EXPECT_EQ(body_of(u.manager.delivered[0]), "next");
}

TEST(C2sCutting, NothingToReadOrNoSocket) {
    echo_manager none(relay, p2p::c2s_udp, loopback("127.0.0.1", 9));
    EXPECT_EQ(none.recv(), -1);
    EXPECT_EQ(none.send("x", 1), -1);
    udp_pair u;
    EXPECT_EQ(u.manager.recv(), -1);  // nothing readable: returns at once
}
