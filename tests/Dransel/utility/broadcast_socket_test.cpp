// Tests of the multicast socket set. Each test runs in a child inside a private
// network namespace of its own ("lo" with multicast and a route for 239.0.0.0/8, and
// a second interface 192.0.2.1/24), so nothing is ever sent on the machine's own
// network; where namespaces are refused the tests are skipped.
#include "libvelmora/utility/broadcast_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/IoRun.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

namespace {

namespace u = libvelmora::utility;
using boost::asio::ip::address_v4;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using boost::system::error_code;

const udp::endpoint k_group(make_address("239.255.255.250"), 1900);

#define IN_PRIVATE_NETWORK()                                                              \
    do {                                                                                  \
        if (!support::inNetNamespaceChild())                                              \
            return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup); \
    } while (0)

// A datagram the set's handler received.
struct received {
    udp::endpoint from;
    std::string bytes;
};

// The local UDP endpoints of this network namespace ("address:port"), from
// /proc/self/net/udp.
std::multiset<std::string> udp_sockets() {
    std::multiset<std::string> out;
    std::ifstream in("/proc/self/net/udp");
    std::string line;
    std::getline(in, line);   // header
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string slot, local;
        w >> slot >> local;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        // The address is printed as the raw 32-bit value in host order.
        const std::uint32_t raw = static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
        const unsigned port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
        address_v4::bytes_type b;
        std::memcpy(b.data(), &raw, 4);
        out.insert(address_v4(b).to_string() + ":" + std::to_string(port));
    }
    return out;
}

std::size_t count_on_port(std::multiset<std::string> const& sockets, unsigned port) {
    std::size_t n = 0;
    for (std::string const& s : sockets)
        if (s.substr(s.rfind(':') + 1) == std::to_string(port)) ++n;
    return n;
}

// A plain UDP socket of the test on the set's io_context.
udp::socket test_socket(boost::asio::io_context& io, udp::endpoint const& bind_to, bool reuse = false) {
    udp::socket s(io);
    s.open(udp::v4());
    if (reuse) s.set_option(udp::socket::reuse_address(true));
    s.bind(bind_to);
    return s;
}

// Receives one datagram on a test socket, running the io_context meanwhile (so the
// set keeps working); empty when none came within the time limit.
std::string receive_one(boost::asio::io_context& io, udp::socket& s, udp::endpoint& from) {
    char buf[2048];
    std::size_t got = 0;
    bool done = false;
    s.async_receive_from(boost::asio::buffer(buf), from, [&](error_code const& ec, std::size_t n) {
        got = ec ? 0 : n;
        done = true;
    });
    if (!support::runUntil(io, [&] { return done; })) {
        s.cancel();
        support::runUntil(io, [&] { return done; });
    }
    return std::string(buf, got);
}

// The set's unicast socket on `addr`: the one socket there not on the group's port.
udp::endpoint unicast_socket_on(std::string const& addr) {
    for (std::string const& s : udp_sockets()) {
        const std::string port = s.substr(s.rfind(':') + 1);
        if (s.rfind(addr + ":", 0) == 0 && port != "1900")
            return udp::endpoint(make_address(addr), static_cast<unsigned short>(std::stoi(port)));
    }
    return {};
}

// Runs the io_context until it has no work left (bounded, so a fault cannot hang
// the test run); true when it ran out of work.
bool drain(boost::asio::io_context& io) {
    io.restart();
    io.run_for(std::chrono::seconds(20));
    return io.stopped();
}

// Starts a program in the background; stops it (SIGTERM) at the end of the scope.
class child_program {
public:
    explicit child_program(std::vector<std::string> args) {
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~child_program() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Waits (in short steps, 30 s of real time at most) until `done` holds: an outside
// program's start on a loaded machine.
template <class Pred>
bool wait_for(Pred done) {
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(BroadcastSocket, OpensSocketsPerInterface) {
    IN_PRIVATE_NETWORK();
    boost::asio::io_context io;
    {
        u::broadcast_socket set(k_group);
        error_code ec;
        set.open([](udp::endpoint const&, char*, int) {}, io, ec, true);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(set.num_send_sockets(), 2);
        const std::multiset<std::string> sockets = udp_sockets();
        // Multicast sockets on the group's port: 0.0.0.0, 127.0.0.1, 192.0.2.1.
        EXPECT_EQ(count_on_port(sockets, 1900), 3u);
        EXPECT_EQ(sockets.count("0.0.0.0:1900"), 1u);
        EXPECT_EQ(sockets.count("127.0.0.1:1900"), 1u);
        EXPECT_EQ(sockets.count("192.0.2.1:1900"), 1u);
        // Unicast sockets on ephemeral ports, one per interface.
        EXPECT_EQ(sockets.size(), 5u);
        EXPECT_NE(unicast_socket_on("127.0.0.1").port(), 0);
        EXPECT_NE(unicast_socket_on("192.0.2.1").port(), 0);
        set.close();
        EXPECT_TRUE(drain(io));
    }
    EXPECT_TRUE(udp_sockets().empty());
    {
        u::broadcast_socket set(k_group);
        error_code ec;
        set.open([](udp::endpoint const&, char*, int) {}, io, ec, false);
        EXPECT_FALSE(ec);
        EXPECT_EQ(set.num_send_sockets(), 1);
        const std::multiset<std::string> sockets = udp_sockets();
        EXPECT_EQ(sockets.size(), 3u);
        for (std::string const& s : sockets) EXPECT_EQ(s.rfind("127.0.0.1:", 0), std::string::npos) << s;
        set.close();
        EXPECT_TRUE(drain(io));
    }
}

// Datagrams travel both ways between the set and socat on 239.255.255.250:1900.
TEST(BroadcastSocket, ExchangesDatagramsWithSocat) {
    IN_PRIVATE_NETWORK();
    support::TempDir dir;
    const std::string heard = dir.file("heard");
    child_program listener({"socat", "-u", "UDP4-RECV:1900,reuseaddr,ip-add-membership=239.255.255.250:0.0.0.0",
                            "OPEN:" + heard + ",creat,append"});
    ASSERT_TRUE(listener.started());
    ASSERT_TRUE(wait_for([] { return count_on_port(udp_sockets(), 1900) == 1; })) << "socat did not start";

    boost::asio::io_context io;
    std::vector<received> got;
    u::broadcast_socket set(k_group);
    error_code ec;
    set.open([&](udp::endpoint const& from, char* p, int n) { got.push_back({from, std::string(p, n)}); }, io, ec,
             true);
    ASSERT_FALSE(ec) << ec.message();

    const std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n";
    set.send(search.data(), static_cast<int>(search.size()), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(wait_for([&] { return support::readFile(heard).find(search) != std::string::npos; }))
        << "socat heard: " << support::readFile(heard);

    // socat answers from a port of its own: the handler sees exactly those bytes.
    child_program sender({"sh", "-c",
                          "printf 'HTTP/1.1 200 OK\\r\\n\\r\\n' | socat -u - "
                          "UDP4-DATAGRAM:239.255.255.250:1900,bind=127.0.0.1:40000"});
    ASSERT_TRUE(support::runUntil(io, [&] {
        for (received const& r : got)
            if (r.from.port() == 40000) return true;
        return false;
    }));
    for (received const& r : got) {
        if (r.from.port() != 40000) continue;
        EXPECT_EQ(r.bytes, "HTTP/1.1 200 OK\r\n\r\n");
        EXPECT_EQ(r.from.address(), make_address("127.0.0.1"));
    }
    set.close();
    EXPECT_TRUE(drain(io));
}

// With the broadcast flag the datagram also goes to each interface's directed
// broadcast address at the group's port; without it, not.
TEST(BroadcastSocket, BroadcastFlagReachesTheSubnet) {
    IN_PRIVATE_NETWORK();
    boost::asio::io_context io;
    udp::socket listener = test_socket(io, udp::endpoint(make_address("192.0.2.255"), 1900), true);
    u::broadcast_socket set(k_group);
    error_code ec;
    set.open([](udp::endpoint const&, char*, int) {}, io, ec, true);
    ASSERT_FALSE(ec);

    set.send("plain", 5, ec);
    set.send("bcast", 5, ec, u::broadcast_socket::flag_broadcast);
    EXPECT_FALSE(ec);
    udp::endpoint from;
    EXPECT_EQ(receive_one(io, listener, from), "bcast") << "the first datagram on the broadcast address";
    EXPECT_EQ(from.address(), make_address("192.0.2.1"));
    set.close();
    EXPECT_TRUE(drain(io));
}

// A zero-length datagram is not handed on and ends receiving on that socket; a longer
// one than the buffer is cut to 1500 bytes.
TEST(BroadcastSocket, ZeroLengthDatagramEndsThatSocketsReceiving) {
    IN_PRIVATE_NETWORK();
    boost::asio::io_context io;
    std::vector<received> got;
    u::broadcast_socket set(k_group);
    error_code ec;
    set.open([&](udp::endpoint const& from, char* p, int n) { got.push_back({from, std::string(p, n)}); }, io, ec,
             false);
    ASSERT_FALSE(ec);
    ASSERT_EQ(set.num_send_sockets(), 1);
    const udp::endpoint unicast = unicast_socket_on("192.0.2.1");
    ASSERT_NE(unicast.port(), 0);

    udp::socket peer = test_socket(io, udp::endpoint(make_address("192.0.2.1"), 0));
    peer.send_to(boost::asio::buffer("before", 6), unicast);
    ASSERT_TRUE(support::runUntil(io, [&] { return got.size() == 1; }));
    EXPECT_EQ(got[0].bytes, "before");
    EXPECT_EQ(got[0].from, peer.local_endpoint());

    peer.send_to(boost::asio::buffer("", 0), unicast);
    peer.send_to(boost::asio::buffer("after", 5), unicast);
    // A datagram to the group reaches the 0.0.0.0 socket; once it is in, anything the
    // unicast socket could still receive would have been handed on too.
    udp::socket lo_peer = test_socket(io, udp::endpoint(make_address("127.0.0.1"), 0));
    const std::string big(2000, 'B');
    lo_peer.send_to(boost::asio::buffer(big), k_group);
    ASSERT_TRUE(support::runUntil(io, [&] { return got.size() >= 2; }));
    io.poll();
    ASSERT_EQ(got.size(), 2u) << "only the datagram to the group";
    EXPECT_EQ(got[1].bytes, std::string(1500, 'B'));
    set.close();
    EXPECT_TRUE(drain(io));
}

// After close no handler runs, even for a datagram whose receive had already
// completed and waits in the io_context's queue; the handler is released once the last
// receive has ended.
TEST(BroadcastSocket, NoHandlerRunsAfterClose) {
    IN_PRIVATE_NETWORK();
    boost::asio::io_context io;
    auto held = std::make_shared<int>(0);
    int calls = 0;
    u::broadcast_socket set(k_group);
    error_code ec;
    // The first call queues the close; the set then starts its next receive, which
    // finds the second datagram waiting and completes at once, behind the close.
    set.open(
        [&, held](udp::endpoint const&, char*, int) {
            if (++calls == 1) boost::asio::post(io, [&] { set.close(); });
        },
        io, ec, true);
    ASSERT_FALSE(ec);
    EXPECT_EQ(held.use_count(), 2);

    const udp::endpoint unicast = unicast_socket_on("127.0.0.1");   // before the peer exists
    udp::socket peer = test_socket(io, udp::endpoint(make_address("127.0.0.1"), 0));
    peer.send_to(boost::asio::buffer("1", 1), unicast);
    peer.send_to(boost::asio::buffer("2", 1), unicast);
    EXPECT_TRUE(drain(io));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(held.use_count(), 1) << "the handler is released once every receive ended";
}

TEST(BroadcastSocket, ClosedSetReleasesItsHandlerOnlyAfterTheLastReceive) {
    IN_PRIVATE_NETWORK();
    boost::asio::io_context io;
    auto held = std::make_shared<int>(0);
    u::broadcast_socket set(k_group);
    error_code ec;
    set.open([held](udp::endpoint const&, char*, int) {}, io, ec, true);
    set.close();
    EXPECT_EQ(held.use_count(), 2) << "receives are still outstanding";
    EXPECT_TRUE(drain(io));
    EXPECT_EQ(held.use_count(), 1);
}

// A socket whose send fails is closed and never used again; with every socket gone,
// send reports nothing tried (a clear error code).
TEST(BroadcastSocket, FailedSendsDropSockets) {
    IN_PRIVATE_NETWORK();
    boost::asio::io_context io;
    u::broadcast_socket set(k_group);
    error_code ec;
    set.open([](udp::endpoint const&, char*, int) {}, io, ec, true);
    ASSERT_FALSE(ec);
    const std::string too_big(70000, 'x');
    set.send(too_big.data(), static_cast<int>(too_big.size()), ec);
    EXPECT_EQ(ec, boost::asio::error::message_size) << ec.message();
    EXPECT_EQ(set.num_send_sockets(), 2) << "emptied sockets still count";
    io.poll();
    EXPECT_TRUE(udp_sockets().empty()) << "every socket was closed";

    ec = boost::asio::error::message_size;
    set.send("x", 1, ec);
    EXPECT_FALSE(ec);
    set.close();
    EXPECT_TRUE(drain(io));
}

}  // namespace
