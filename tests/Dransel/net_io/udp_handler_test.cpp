// The UDP sockets: the read loop and send queue bounds, delivery per socket kind, the
// header split, refusals of post_send, and the datagram header's checksum and routing.
#include "libvelmora/net_io/poco_udp_handler.hpp"

#include "libvelmora/net_io/net_io_subject.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "net_io_fixture.hpp"
#include "support/net_io_peer.hpp"
#include "support/ReentryProbe.hpp"

#include <Poco/Net/SocketNotification.h>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace net_io_test;

namespace {

// A handler of the kind bound to a kernel-chosen port, subject with a recording
// observer for the id. The reactor is not running: tests call the entry points.
struct udp_bench {
    explicit udp_bench(int kind, int observer = observer_bt_service)
        : handler(boost::make_shared<poco_udp_handler>(kind)), seen(observer) {
        EXPECT_EQ(handler->attach2asio(), 0);
        EXPECT_EQ(handler->open(port), 0);
        EXPECT_NE(port, 0);
        EXPECT_EQ(seen.attach2sub(&subject), 0);
        handler->register_subject(&subject);
    }
    ~udp_bench() {
        handler->shutdown_udp_socket();
        poco_socket_reactor::release();
    }
    void readable() { handler->on_readable(new Poco::Net::ReadableNotification(poco_socket_reactor::instance())); }
    void writable() { handler->on_writeble(new Poco::Net::WritableNotification(poco_socket_reactor::instance())); }

    boost::shared_ptr<poco_udp_handler> handler;
    std::uint16_t port = 0;
    net_io_subject subject;
    recording_observer seen;
};

// A datagram of the engine's own port: a checksummed header for the observer id, then
// the payload.
std::string engine_datagram(int id, std::string const& payload) {
    udp_header h;
    h.add_flag(id);
    h.total_len = htonl(static_cast<std::uint32_t>(16 + payload.size()));
    h.check_sum();
    return std::string(reinterpret_cast<char const*>(h.bytes()), 16) + payload;
}

net_io_udp_data* outgoing(int kind, std::uint16_t to_port, std::string const& bytes) {
    auto* r = new net_io_udp_data(0);
    r->sock_type = kind;
    r->remote.address = 0x7F000001;
    r->remote.port = to_port;
    r->data = bytes;
    return r;
}

}  // namespace

TEST(UdpHandler, ReadsAtMost56DatagramsPerNotificationInOrder) {
    udp_bench b(udp_kind_bt);
    udp_peer peer;
    for (int i = 0; i < 60; ++i) peer.send_to(b.port, "d" + std::to_string(i));
    b.readable();
    ASSERT_EQ(b.seen.count(), 56u);
    b.readable();
    auto seen = b.seen.seen();
    ASSERT_EQ(seen.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(seen[i].payload, "d" + std::to_string(i));
        EXPECT_EQ(ntohs(seen[i].from_port), peer.port);
        EXPECT_EQ(ntohl(seen[i].from_addr), 0x7F000001u);
    }
}

TEST(UdpHandler, BtSocketDeliversEveryDatagramUnchangedTagged8192) {
    udp_bench b(udp_kind_bt);
    udp_peer peer;
    const std::string odd("\x00\x01\xff garbage that is no header", 30);
    peer.send_to(b.port, odd);
    peer.send_to(b.port, "");
    b.readable();  // the empty datagram ends the call
    b.readable();
    auto seen = b.seen.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].payload, odd);
    EXPECT_EQ(seen[1].payload, "");
}

TEST(UdpHandler, EngineSocketSplitsHeaderAndDropsShortOrBadDatagrams) {
    udp_bench b(udp_kind_engine, observer_udpt);
    udp_peer peer;
    std::string header_only = engine_datagram(observer_udpt, "");
    peer.send_to(b.port, header_only.substr(0, 15));  // shorter than a header: dropped
    peer.send_to(b.port, header_only);                // 16 bytes: an empty payload
    std::string bad = engine_datagram(observer_udpt, "xyz");
    bad[12] ^= 1;  // checksum broken: dropped
    peer.send_to(b.port, bad);
    peer.send_to(b.port, engine_datagram(observer_nat_sessions, "not ours"));  // no observer: dropped
    std::string big = engine_datagram(observer_udpt, std::string(1484, 'p'));  // 1500 bytes
    peer.send_to(b.port, big);
    for (int i = 0; i < 5; ++i) b.readable();
    auto seen = b.seen.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].payload, "");
    EXPECT_FALSE(seen[0].null_payload);
    // Cut to its first 1450 bytes: 16 of header, 1434 of payload.
    EXPECT_EQ(seen[1].payload, std::string(1434, 'p'));
}

TEST(UdpHandler, SendsAtMost55PerNotificationInPostingOrder) {
    udp_bench b(udp_kind_bt);
    udp_peer peer;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, peer.port, "s" + std::to_string(i))), 0);
    b.writable();
    EXPECT_EQ(b.handler->queued(), 45u);
    b.writable();
    EXPECT_EQ(b.handler->queued(), 0u);
    for (int i = 0; i < 100; ++i) {
        std::string got;
        ASSERT_TRUE(peer.recv(got)) << i;
        EXPECT_EQ(got, "s" + std::to_string(i));
    }
}

TEST(UdpHandler, DatagramsTheSystemRefusesAreLostAndToldOnceNotPerDatagram) {
    udp_bench b(udp_kind_bt);
    udp_peer peer;
    libvelmora::logger::testing::line_recorder recorder;
    // Port 0 is no destination (EINVAL), 70000 bytes no datagram (EMSGSIZE).
    for (int i = 0; i < 20; ++i) ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, 0, "to nowhere")), 0);
    ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, peer.port, std::string(70000, 'x'))), 0);
    ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, peer.port, "after")), 0);
    b.writable();
    EXPECT_EQ(b.handler->queued(), 0u);
    std::string got;
    ASSERT_TRUE(peer.recv(got));
    EXPECT_EQ(got, "after");
    std::vector<std::string> lines;
    for (auto const& [module, text] : recorder.lines())
        if (module == 29 && text.rfind("|udp|send|", 0) == 0) lines.push_back(text);
    // One line per cause (the site and the exception's type), never one per datagram.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("|udp|send|error=Poco::InvalidArgumentException", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "|udp|send|error=Poco::Net::NetException: Net Exception: Message too long|");
}

// An idle socket is always writable: it is watched for writability only while
// datagrams wait, so a reactor with nothing to send is not woken for it.
TEST(UdpHandler, WatchesWritabilityOnlyWhileDatagramsWait) {
    udp_bench b(udp_kind_bt);
    udp_peer peer;
    EXPECT_FALSE(net_io_peer::watching_writable(*b.handler));
    for (int i = 0; i < 60; ++i) ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, peer.port, "w")), 0);
    EXPECT_TRUE(net_io_peer::watching_writable(*b.handler));
    b.writable();  // 55 go, 5 wait
    EXPECT_TRUE(net_io_peer::watching_writable(*b.handler));
    b.writable();
    EXPECT_EQ(b.handler->queued(), 0u);
    EXPECT_FALSE(net_io_peer::watching_writable(*b.handler));
    ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, peer.port, "again")), 0);
    EXPECT_TRUE(net_io_peer::watching_writable(*b.handler));
    b.writable();
    EXPECT_FALSE(net_io_peer::watching_writable(*b.handler));
    for (int i = 0; i < 61; ++i) {
        std::string got;
        ASSERT_TRUE(peer.recv(got)) << i;
    }
}

TEST(UdpHandler, PostSendRefusesWithoutSocketOrBeyondTheQueueBound) {
    {
        auto closed = boost::make_shared<poco_udp_handler>(udp_kind_bt);
        auto* r = outgoing(udp_kind_bt, 9, "x");
        EXPECT_EQ(closed->post_send(r), -1);  // never opened
        delete r;
    }
    udp_bench b(udp_kind_bt);
    for (std::size_t i = 0; i < udp_send_queue_limit; ++i)
        ASSERT_EQ(b.handler->post_send(outgoing(udp_kind_bt, 9, "q")), 0);
    auto* extra = outgoing(udp_kind_bt, 9, "q");
    EXPECT_EQ(b.handler->post_send(extra), -1);
    delete extra;
    b.handler->shutdown_udp_socket();
    auto* after = outgoing(udp_kind_bt, 9, "q");
    EXPECT_EQ(b.handler->post_send(after), -1);  // shut: refused
    delete after;
}

TEST(UdpHandler, NothingIsDeliveredAfterUnregisterSubject) {
    udp_bench b(udp_kind_bt);
    udp_peer peer;
    EXPECT_EQ(b.handler->unregister_subject(), &b.subject);
    peer.send_to(b.port, "late");
    b.readable();
    EXPECT_EQ(b.seen.count(), 0u);
}

// The subject is handed a datagram without the socket's lock: from inside the delivery
// another thread may register with the socket table (its lock, then the socket's) and
// send through it at once, and the observer itself may take the socket's subject away
// (it does not wait for its own delivery). After that nothing more is delivered.
TEST(UdpHandler, SubjectIsCalledWithoutTheSocketLock) {
    udp_bench b(udp_kind_bt);
    auto* mgmt = net_io_udp_handler_mgmt::instance();
    ASSERT_EQ(net_io_peer::add_udphandler(*mgmt, b.handler), 0);
    udp_peer peer;
    support::ReentryProbe probe;
    class calling_back : public recording_observer {
    public:
        using recording_observer::recording_observer;
        using recording_observer::on_recv;
        int on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t e,
                    int error) override {
            recording_observer::on_recv(payload, from, len, e, error);
            if (then) then();
            return 0;
        }
        std::function<void()> then;
    } observer(observer_bt_service);
    b.seen.detach2sub();
    ASSERT_EQ(observer.attach2sub(&b.subject), 0);
    net_io_subject* left = nullptr;
    observer.then = [&] {
        probe.reenter([&] {
            mgmt->register_subject(&b.subject);
            EXPECT_EQ(b.subject.send(outgoing(udp_kind_bt, peer.port, "reply")), 0);
        });
        left = b.handler->unregister_subject();
    };
    peer.send_to(b.port, "ping");
    b.readable();
    probe.finish();
    EXPECT_EQ(probe.finished_in_time(), 1) << "the other thread waited for the delivery";
    EXPECT_EQ(observer.count(), 1u);
    EXPECT_EQ(left, &b.subject);
    b.writable();
    std::string got;
    ASSERT_TRUE(peer.recv(got));
    EXPECT_EQ(got, "reply");
    peer.send_to(b.port, "late");
    b.readable();
    EXPECT_EQ(observer.count(), 1u);
    observer.detach2sub();
    mgmt->release_udphandler();
    net_io_udp_handler_mgmt::release();
}

TEST(UdpHandlerMgmt, RoutesBySocketKindAndBothSocketsExchangeWithSocat) {
    reactor_run run;
    auto* mgmt = net_io_udp_handler_mgmt::instance();
    std::uint16_t engine_port = 0, bt_port = 0;
    mgmt->create_udphandler(engine_port, udp_kind_engine);
    mgmt->create_udphandler(bt_port, udp_kind_bt);
    std::uint16_t again = 1234;
    mgmt->create_udphandler(again, udp_kind_bt);  // exists: nothing opens
    EXPECT_EQ(again, 1234);
    net_io_subject subject;
    recording_observer udpt(observer_udpt), bt(observer_bt_service);
    ASSERT_EQ(udpt.attach2sub(&subject), 0);
    ASSERT_EQ(bt.attach2sub(&subject), 0);
    subject.attach2udphandler();

    auto* stray = outgoing(2, 9, "x");
    EXPECT_EQ(subject.send(stray), -1);  // no socket of kind 2: stays with the caller
    delete stray;

    // socat echoes every datagram back to its sender, one socat per socket.
    for (auto const& socket : {std::pair{udp_kind_engine, engine_port}, std::pair{udp_kind_bt, bt_port}}) {
        auto const kind = socket.first;
        auto const port = socket.second;
        udp_peer probe;  // finds a free port for socat
        const std::uint16_t socat_port = probe.port;
        ::close(probe.fd);
        probe.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const std::string cmd = "exec socat -T 20 UDP4-RECVFROM:" + std::to_string(socat_port) +
                                ",bind=127.0.0.1,fork EXEC:cat >/dev/null 2>&1";
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string payload = kind == udp_kind_engine ? engine_datagram(observer_udpt, "over socat")
                                                            : std::string("d1:ad2:id20:") + std::string(20, 'x') + "e";
        recording_observer& rec = kind == udp_kind_engine ? udpt : bt;
        const std::size_t before = rec.count();
        // socat may not be bound yet: post again until the echo comes back.
        bool echoed = wait_for(
            [&] {
                if (rec.count() > before) return true;
                subject.send(outgoing(kind, socat_port, payload));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return rec.count() > before;
            },
            std::chrono::seconds(15));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        ASSERT_TRUE(echoed) << "kind " << kind;
        auto got = rec.seen().back();
        EXPECT_EQ(got.payload, kind == udp_kind_engine ? std::string("over socat") : payload);
        EXPECT_EQ(ntohs(got.from_port), socat_port);
        (void)port;
    }
    subject.detach2udphandler();
    mgmt->release_udphandler();
    net_io_udp_handler_mgmt::release();
}
