// Peer links over udpt: the transmit's status, framing and receive cycle, the
// listener's accept loop and records, and a whole link between a transmit and the
// listener over the simulated wire (scrambled, lossy).
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"

#include "udpt_link_fixture.hpp"
#include "udpt_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::net_io::udpt_peer;

namespace udpt_test {
namespace {

// Checks peer links at three depths. Some tests hand finished packets straight to a transmit or
// listener and read the requests this queues, others let the socket manager's passes process those
// requests, and the last runs a complete link over the mirrored wire. Queued requests are told
// apart by kind: 0 accept, 2 send, 3 receive, 4 close, 5 cancel. They stay visible in requests()
// until the next pass takes them, so each test must look before it calls pass(). Packets obtained
// from recv_pkt belong to the caller, which deletes them.
const std::string IH = "IIIIIIIIIIinfohash20";
const std::string PID = "-KXC0123456789abcdef";

// The own framing of a "have" message: length 5, command 36, index.
std::string framed_have(std::uint32_t n) {
    // The brace list keeps the zero bytes, which a C string literal would end at. The length 5
    // covers the command and the four index bytes, not itself. The index is big-endian, so 1000
    // ends in 0, 0, 3, 232, and the whole frame is nine bytes.
    std::string s = {0, 0, 0, 5, 36};
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((n >> shift) & 0xFF));
    return s;
}

// Builds a receive as if it had completed successfully, so a test can pass it to handle_io without
// any connection. Type -1 marks raw framed bytes.
net_io_packet* received(int type, std::string const& payload) {
    net_io_packet* p = message(type, payload);
    p->kind = net_io_packet::kind_receive;
    p->result = 0;
    return p;
}

// Status is 1 before a connect has finished, 0 once it has succeeded and -1 after a failure.
TEST(udpt_transmit, NewLinkReportsOneUntilConnected) {
    socket_bench b;
    auto t = interface_create_udpt_transmit();
    EXPECT_EQ(t->status(), 1);
    EXPECT_EQ(t->do_run(), 1);
}

TEST(udpt_transmit, FailedConnectGivesMinusOneAfterTheRetriesAndPostsNoReceive) {
    socket_bench b;
    auto t = boost::make_shared<net_io_udpt_transmit>();
    const std::int64_t start = b.now();
    ASSERT_EQ(t->build_connection(connect_packet(X, true)), 0);
    EXPECT_TRUE(t->is_connecting());
    ASSERT_TRUE(b.run_until([&] { return t->status() != 1; }, 20000));
    EXPECT_EQ(t->status(), -1);
    EXPECT_FALSE(t->is_connecting());
    EXPECT_GE(b.now() - start, 6000);
    EXPECT_LE(b.now() - start, 9000);
    // A receive is only of use on an established link, so none may be queued after the failed
    // connect.
    for (auto const& r : b.requests()) EXPECT_NE(r.kind, 3);
    // The connect went out scrambled.
    ASSERT_FALSE(b.sent(X, udpt_cmd_syn).empty());
    EXPECT_TRUE(b.sent(X, udpt_cmd_syn).front().scrambled);
}

TEST(udpt_transmit, ReceivedRawMessagesAreDecodedOthersQueuedAsTheyCameInOrder) {
    socket_bench b;
    auto t = boost::make_shared<net_io_udpt_transmit>();
    t->handle_io(received(-1, framed_have(7)));
    t->handle_io(received(10, handshake_record(IH, PID)));
    t->handle_io(received(-1, framed_have(9)));
    // One new receive per completed one.
    int receives = 0;
    for (auto const& r : b.requests()) receives += r.kind == 3 ? 1 : 0;
    // Each completion must queue a replacement, or the link would stop receiving.
    EXPECT_EQ(receives, 3);

    std::list<net_io_packet*> out;
    t->recv_pkt(out);
    ASSERT_EQ(out.size(), 3u);
    // The unique_ptrs take over the packets, so a failing check below does not leak them.
    std::vector<std::unique_ptr<net_io_packet>> got(out.begin(), out.end());
    // The nine raw bytes with command 36 come out as type 4 with the index restored, while the
    // handshake between them keeps its type and its 88 bytes.
    EXPECT_EQ(got[0]->msg.type, 4);
    EXPECT_EQ(got[0]->msg.index(), 7u);
    EXPECT_EQ(got[1]->msg.type, 10);
    EXPECT_EQ(got[1]->msg.payload_len, 88);
    EXPECT_EQ(got[2]->msg.type, 4);
    EXPECT_EQ(got[2]->msg.index(), 9u);
    std::list<net_io_packet*> again;
    t->recv_pkt(again);
    EXPECT_TRUE(again.empty());
    // Completed receives do not make the link connected; only a failed one changes the status
    // here.
    EXPECT_EQ(t->status(), 1);

    auto failed = new net_io_packet;
    failed->kind = net_io_packet::kind_receive;
    failed->result = -1;
    t->handle_io(failed);
    EXPECT_EQ(t->status(), -1);
}

TEST(udpt_transmit, ControlMessagesAreFramedRequestsAndPiecesNotCancelBecomesACancel) {
    socket_bench b;
    auto t = boost::make_shared<net_io_udpt_transmit>();
    // The handle is never opened. It only lets the test see that each request carries the
    // transmit's own handle.
    t->set_socket_handle(77);
    auto request = new net_io_packet;
    request->msg.type = 6;
    request->msg.set_index(3);
    t->send_pkt(request);
    t->send_pkt(message(7, "block"));
    auto cancel = new net_io_packet;
    cancel->msg.type = 11;
    t->send_pkt(cancel);
    t->send_pkt(have(5));
    t->send_pkt(message(10, handshake_record(IH, PID)));

    struct row {
        int kind;
        int type;
        std::string payload;
    };
    // Only the have gets a new payload, its frame, and only type 11 changes the request kind, from
    // send to cancel.
    const row expected[] = {
        {2, 6, ""}, {2, 7, "block"}, {5, 11, ""}, {2, 4, framed_have(5)}, {2, 10, handshake_record(IH, PID)}};
    auto got = b.requests();
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].kind, expected[i].kind) << i;
        EXPECT_EQ(got[i].sock, 77u) << i;
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].payload, expected[i].payload) << i;
    }
    b.pass();  // handle 77 does not exist: the requests are dropped and freed
}

TEST(udpt_transmit, SecondReleaseQueuesAHarmlessSecondClose) {
    socket_bench b;
    auto t = boost::make_shared<net_io_udpt_transmit>();
    ASSERT_EQ(t->build_connection(connect_packet(X)), 0);
    // The pass lets the manager take the connect first, so that the closes below act on a live
    // handle and connection.
    b.pass();
    const auto sock = static_cast<std::uint32_t>(t->get_socket_handle());
    t->release();
    t->release();
    auto got = b.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, 4);
    EXPECT_EQ(got[1].kind, 4);
    EXPECT_EQ(got[1].sock, sock);
    // Both closes are handled in this one pass: the first removes the handle and the second no
    // longer finds it.
    b.pass();
    EXPECT_FALSE(udpt_peer::has_socket(*b.mgmt(), sock));
    EXPECT_EQ(b.set->size(), 0u);
}

struct listener_bench : socket_bench {
    explicit listener_bench(std::uint32_t seed = 1, wire_model m = {}) : socket_bench(seed, m) {
        // The callback receives a raw pointer and the bench takes ownership of the record.
        listener = boost::make_shared<udpt_listener>([this](connectio_handle_msg* r) { records.emplace_back(r); });
        // The pass moves the listener's first accept from the request queue to the manager's
        // waiting accepts.
        if (listener->start_listen() == 0) pass();
    }
    // Releasing here, before the base class is destroyed, means the closes are queued while the
    // manager still exists. A link the test has already released just gets a second close.
    ~listener_bench() {
        for (auto& r : records)
            if (r->connection) r->connection->release();
    }
    boost::shared_ptr<udpt_listener> listener;
    std::vector<std::unique_ptr<connectio_handle_msg>> records;
};

TEST(udpt_listener, FailedAcceptRepostsItsPacketAFinishedOnePostsANewOne) {
    listener_bench b;
    ASSERT_EQ(udpt_peer::waiting_accepts(*b.mgmt()), 1u);
    auto* failed = new net_io_packet;
    failed->result = -1;
    b.listener->handle_io(failed);
    auto got = b.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 0);
    // Comparing the pointers shows that the failed packet itself is reused, not replaced by a
    // copy.
    EXPECT_EQ(got[0].packet, failed);
    b.pass();

    auto* done = message(10, handshake_record(IH, PID));
    done->kind = 0;
    done->result = 0;
    // Opening a real handle by hand plays the part of the manager, which gives each accepted link
    // its own.
    done->sock_handle = static_cast<std::uint32_t>(b.mgmt()->open());
    done->addr = to_sockaddr(addr("10.1.2.3", 0x1234));
    b.listener->handle_io(done);
    got = b.requests();
    // The new link's first receive, then the next accept on a new packet.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, 3);
    EXPECT_EQ(got[1].kind, 0);
    EXPECT_NE(got[1].packet, done);

    ASSERT_EQ(b.records.size(), 1u);
    connectio_handle_msg const& r = *b.records[0];
    EXPECT_EQ(r.type, connectio_handle_msg::accepted);
    EXPECT_EQ(r.info_hash, IH);
    EXPECT_EQ(std::string(r.node.peer_id.data(), 20), PID);
    EXPECT_EQ(r.node.public_ip_, 0x0A010203u);
    EXPECT_EQ(r.node.tcpport, 0xFFFF);
    EXPECT_EQ(r.node.udpport, htons(0x1234));
    EXPECT_EQ(r.node.transport, 1);
    EXPECT_EQ(r.node.peer_type, libvelmora::utility::peer_link_node::type_zel_peer);
    ASSERT_TRUE(r.connection);
    EXPECT_EQ(r.connection->status(), 1);
    std::list<net_io_packet*> first;
    r.connection->recv_pkt(first);
    // The listener reads the handshake for its record but also leaves it on the link, so the
    // link's user still receives it as the first message.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front()->msg.type, 10);
    delete first.front();
}

TEST(udpt_listener, FirstMessageTooShortOrMissingClosesTheNewHandle) {
    // 67 bytes is refused, while the 88-byte record in the test above is accepted.
    const std::string cases[] = {std::string(67, 'h'), std::string()};
    for (auto const& first : cases) {
        listener_bench b;
        auto* done = message(10, first);
        done->kind = 0;
        done->result = 0;
        done->sock_handle = static_cast<std::uint32_t>(b.mgmt()->open());
        const std::uint32_t sock = done->sock_handle;
        b.listener->handle_io(done);
        auto got = b.requests();
        ASSERT_EQ(got.size(), 2u) << first.size();
        // The refused link is closed by its handle, and the listener still posts its next accept,
        // so one bad peer does not stop it from listening.
        EXPECT_EQ(got[0].kind, 4);
        EXPECT_EQ(got[0].sock, sock);
        EXPECT_EQ(got[1].kind, 0);
        EXPECT_TRUE(b.records.empty());
        b.pass();
        EXPECT_FALSE(udpt_peer::has_socket(*b.mgmt(), sock));
        // The accept posted at start still waits, beside the one posted now.
        EXPECT_EQ(udpt_peer::waiting_accepts(*b.mgmt()), 2u);
    }
}

// Drains a link's received messages into `out` (types and have indexes).
void drain(net_io_connection_handler& c, std::vector<std::pair<int, std::uint32_t>>& out) {
    std::list<net_io_packet*> got;
    c.recv_pkt(got);
    for (net_io_packet* p : got) {
        // Only type 4 carries an index; other types are noted with 0, so a handshake becomes {10,
        // 0}.
        out.emplace_back(p->msg.type, p->msg.type == 4 ? p->msg.index() : 0);
        delete p;
    }
}

class udpt_link : public ::testing::TestWithParam<wire_model> {};

TEST_P(udpt_link, TransmitAndListenerLinkExchangeInOrderAndClose) {
    listener_bench b(7, GetParam());
    // The mirror joins the two addresses: the active side connects to A, and the listener sees
    // that link as coming from B.
    b.wire->mirror(A, B);
    auto active = interface_create_udpt_transmit();
    ASSERT_EQ(active->build_connection(connect_packet(A, true)), 0);
    ASSERT_TRUE(b.run_until([&] { return active->status() != 1; }, 20000));
    ASSERT_EQ(active->status(), 0);
    // The listener's accept completes on the first message, not on the connect, so no record
    // appears until this handshake has arrived.
    active->send_pkt(message(10, handshake_record(IH, PID)));
    ASSERT_TRUE(b.run_until([&] { return !b.records.empty(); }, 20000));
    connectio_handle_msg& r = *b.records[0];
    EXPECT_EQ(r.info_hash, IH);
    EXPECT_EQ(std::string(r.node.peer_id.data(), 20), PID);
    EXPECT_EQ(r.node.udpport, B.port);
    auto passive = r.connection;

    const std::uint32_t n = 30;
    passive->send_pkt(message(10, handshake_record(IH, "-KXCpassivepeer00000")));
    // The offset of 1000 keeps the directions apart, so a message that came back to its own sender
    // would show.
    for (std::uint32_t i = 0; i < n; ++i) {
        active->send_pkt(have(i));
        passive->send_pkt(have(1000 + i));
    }
    std::vector<std::pair<int, std::uint32_t>> at_active, at_passive;
    // The condition drains both sides each time it is evaluated. Each side expects 31 messages:
    // one handshake and 30 haves.
    ASSERT_TRUE(b.run_until(
        [&] {
            drain(*active, at_active);
            drain(*passive, at_passive);
            return at_active.size() >= n + 1 && at_passive.size() >= n + 1;
        },
        120000));
    // The extra time lets late duplicates arrive, which the exact size checks below would then
    // catch.
    b.run_for(1000);
    drain(*active, at_active);
    drain(*passive, at_passive);
    ASSERT_EQ(at_active.size(), n + 1);
    ASSERT_EQ(at_passive.size(), n + 1);
    EXPECT_EQ(at_active[0].first, 10);
    EXPECT_EQ(at_passive[0].first, 10);
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(at_active[i + 1], std::make_pair(4, 1000 + i));
        EXPECT_EQ(at_passive[i + 1], std::make_pair(4, i));
    }
    EXPECT_EQ(active->status(), 0);
    // The accepted side never completes a connect of its own, so its status stays 1 even on a
    // working link.
    EXPECT_EQ(passive->status(), 1);
    // Every datagram to either side went out scrambled.
    for (auto const& d : b.wire->log) EXPECT_TRUE(d.scrambled);

    active->release();
    passive->release();
    b.pass();
    EXPECT_EQ(b.set->size(), 0u);
    EXPECT_EQ(udpt_peer::socket_count(*b.mgmt()), 1u);  // the listener's
}

INSTANTIATE_TEST_SUITE_P(wire, udpt_link,
                         ::testing::Values(wire_model{}, wire_model{0.05, 0.05, 30, 0.02, 300}),
                         [](::testing::TestParamInfo<wire_model> const& info) {
                             // Test names must be unique within the suite, so a further model with
                             // loss would need a name of its own.
                             return info.param.loss > 0 ? std::string("lossy") : std::string("clean");
                         });

}  // namespace
}  // namespace udpt_test
