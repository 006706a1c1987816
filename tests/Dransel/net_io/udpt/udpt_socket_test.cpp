// The udpt socket manager on the simulated wire: handle numbering, the request kinds
// and the completion routing, waiting accepts, duplicate links and sockets whose
// connection the set deleted on its own.
#include "libvelmora/net_io/udpt/udpt_socket_mgmt.hpp"

#include "udpt_link_fixture.hpp"

#include "support/ReentryProbe.hpp"
#include "udpt_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using libvelmora::net_io::udpt_peer;

namespace udpt_test {
namespace {

TEST(udpt_socket, HandlesRunFromOneDownAndWrapPastZero) {
    socket_bench b;
    auto* m = b.mgmt();
    udpt_peer::set_next_handle(*m, 1);
    EXPECT_EQ(m->open(), 1);
    EXPECT_EQ(m->open(), 32766);
    // Taken handles are skipped.
    udpt_peer::set_next_handle(*m, 32766);
    EXPECT_EQ(m->open(), 32765);
    udpt_peer::set_next_handle(*m, 2);
    EXPECT_EQ(m->open(), 2);
    EXPECT_EQ(m->open(), 32764);
    EXPECT_EQ(udpt_peer::socket_count(*m), 5u);
}

TEST(udpt_socket, CreateIocpNeedsAKnownHandleAndAHandler) {
    socket_bench b;
    auto h = boost::make_shared<recording_handler>();
    EXPECT_EQ(get_udpt_interface()->create_iocp(4242, h), -1);
    const int sock = get_udpt_interface()->open();
    ASSERT_GT(sock, 0);
    EXPECT_EQ(get_udpt_interface()->create_iocp(sock, {}), -1);
    EXPECT_EQ(get_udpt_interface()->create_iocp(sock, h), 0);
}

TEST(udpt_socket, CloseWithAPendingConnectFreesItWithoutCompletion) {
    socket_bench b;
    auto h = bound_recorder();
    get_udpt_interface()->post_connect(h, connect_packet(X));
    b.pass();
    ASSERT_EQ(b.set->size(), 1u);
    get_udpt_interface()->close(h->get_socket_handle());
    b.pass();
    EXPECT_EQ(b.set->size(), 0u);
    EXPECT_FALSE(udpt_peer::has_socket(*b.mgmt(), static_cast<std::uint32_t>(h->get_socket_handle())));
    b.run_for(10000);
    EXPECT_TRUE(h->got.empty());
}

TEST(udpt_socket, ConnectOnAnUnknownHandleFailsAtOnce) {
    socket_bench b;
    auto h = boost::make_shared<recording_handler>();
    h->set_socket_handle(4242);
    get_udpt_interface()->post_connect(h, connect_packet(X));
    b.pass();
    ASSERT_EQ(h->got.size(), 1u);
    EXPECT_EQ(h->got[0]->result, -1);
    EXPECT_EQ(h->got[0]->length, 0u);
    EXPECT_EQ(b.set->size(), 0u);
}

// A handler gets its packet without the manager's request lock: from inside handle_io
// another thread may open a handle and queue requests at once.
TEST(udpt_socket, HandlerIsCalledWithoutTheRequestLock) {
    socket_bench b;
    support::ReentryProbe probe;
    int opened = -1;
    class calling_back : public recording_handler {
    public:
        int handle_io(net_io_packet* pkt) override {
            recording_handler::handle_io(pkt);
            if (then) then();
            return 0;
        }
        std::function<void()> then;
    };
    auto h = boost::make_shared<calling_back>();
    h->then = [&] {
        probe.reenter([&] {
            opened = get_udpt_interface()->open();
            if (opened > 0) get_udpt_interface()->close(static_cast<std::uint32_t>(opened));
        });
    };
    h->set_socket_handle(4242);
    get_udpt_interface()->post_connect(h, connect_packet(X));
    b.pass();
    probe.finish();
    ASSERT_EQ(h->got.size(), 1u);
    EXPECT_EQ(h->got[0]->result, -1);
    EXPECT_EQ(probe.finished_in_time(), 1) << "the other thread waited for the handler's call";
    EXPECT_GT(opened, 0);
    EXPECT_EQ(b.requests().size(), 1u) << "the close it queued waits for the next pass";
}

TEST(udpt_socket, AcceptWithNoAcceptWaitingRemovesTheConnection) {
    socket_bench b;
    ASSERT_TRUE(b.open_pair(A, B));
    b.post(A, message(10, handshake_bytes("hs", 88)), udpt_irp_send);
    ASSERT_TRUE(b.run_until([&] { return b.conn(B) == nullptr; }, 5000));
    EXPECT_NE(b.conn(A), nullptr);
}

TEST(udpt_socket, TwoWaitingAcceptsServeTwoLinksInPostingOrder) {
    socket_bench b;
    auto listener = bound_recorder();
    auto* first = new net_io_packet;
    auto* second = new net_io_packet;
    get_udpt_interface()->post_accept(listener, first);
    get_udpt_interface()->post_accept(listener, second);
    b.pass();
    EXPECT_EQ(udpt_peer::waiting_accepts(*b.mgmt()), 2u);

    ASSERT_TRUE(b.open_pair(A, B));
    b.post(A, message(10, handshake_bytes("one", 88)), udpt_irp_send);
    ASSERT_TRUE(b.run_until([&] { return listener->got.size() == 1; }, 5000));
    ASSERT_TRUE(b.open_pair(A2, B2));
    b.post(A2, message(10, handshake_bytes("two", 88)), udpt_irp_send);
    ASSERT_TRUE(b.run_until([&] { return listener->got.size() == 2; }, 5000));

    struct expect {
        net_io_packet* packet;
        peer_addr from;
        std::string tag;
    };
    const expect rows[] = {{first, B, "one"}, {second, B2, "two"}};
    for (std::size_t i = 0; i < 2; ++i) {
        net_io_packet* p = listener->got[i].get();
        EXPECT_EQ(p, rows[i].packet);
        EXPECT_EQ(p->kind, 0);
        EXPECT_EQ(p->result, 0);
        EXPECT_EQ(p->length, 88u);
        EXPECT_EQ(p->addr.sin_addr.s_addr, rows[i].from.ip);
        EXPECT_EQ(p->addr.sin_port, rows[i].from.port);
        EXPECT_EQ(std::string(p->msg.payload, 3), rows[i].tag.substr(0, 3));
        EXPECT_TRUE(udpt_peer::has_socket(*b.mgmt(), p->sock_handle));
        std::uint64_t key = 0;
        ASSERT_TRUE(b.mgmt()->find_key_by_sock(p->sock_handle, key));
        EXPECT_EQ(key, get_ip_port_idx(rows[i].from.ip, rows[i].from.port));
    }
    EXPECT_NE(listener->got[0]->sock_handle, listener->got[1]->sock_handle);
    EXPECT_EQ(udpt_peer::waiting_accepts(*b.mgmt()), 0u);
}

TEST(udpt_socket, SendCompletionWithoutAHandleIsFreedAndCallsNoHandler) {
    socket_bench b;
    auto bystander = bound_recorder();
    ASSERT_TRUE(b.open_pair(A, B));
    b.post(A, have(1), udpt_irp_send);
    // The message is acknowledged (its send completes) on the address without a handle.
    ASSERT_TRUE(b.run_until([&] { return b.sent(A, udpt_cmd_ctrl).size() >= 1; }, 2000));
    b.run_for(1000);
    EXPECT_TRUE(bystander->got.empty());
}

TEST(udpt_socket, SecondSynFailsTheOldLinkAndTheNextSynBuildsAFreshOne) {
    socket_bench b;
    auto h = bound_recorder();
    b.wire->mirror(A, B);
    get_udpt_interface()->post_connect(h, connect_packet(A));
    ASSERT_TRUE(b.run_until([&] { return !h->got.empty(); }, 5000));
    ASSERT_EQ(h->got[0]->kind, 1);
    ASSERT_EQ(h->got[0]->result, 0);
    const auto sock = static_cast<std::uint32_t>(h->get_socket_handle());
    b.run_for(2500);

    b.wire->inject(A, udpt_cmd_syn, 900);
    b.pass();
    ASSERT_EQ(h->got.size(), 2u);
    EXPECT_EQ(h->got[1]->kind, 3);
    EXPECT_EQ(h->got[1]->result, -1);
    b.pass();
    EXPECT_FALSE(udpt_peer::has_socket(*b.mgmt(), sock));
    EXPECT_EQ(b.conn(A), nullptr);

    b.wire->inject(A, udpt_cmd_syn, 901);
    b.pass();
    ASSERT_NE(b.conn(A), nullptr);
    EXPECT_EQ(b.conn(A)->get_udpt_mode(), udpt_mode_accepted);
}

TEST(udpt_socket, SendAndReceiveOnADeletedConnectionFailAtOnceEvenWhenTheAddressIsReused) {
    socket_bench b;
    auto h = bound_recorder();
    get_udpt_interface()->post_connect(h, connect_packet(X));
    b.pass();
    ASSERT_NE(b.conn(X), nullptr);
    b.set->remove_udpt(b.conn(X));  // the set deletes it without telling the table

    get_udpt_interface()->post_send(h, have(1));
    get_udpt_interface()->post_recv(h, new net_io_packet);
    b.pass();
    // A new connection for the same address (another peer behind it).
    ASSERT_NE(b.connect(X), nullptr);
    get_udpt_interface()->post_send(h, have(2));
    b.pass();
    ASSERT_EQ(h->got.size(), 3u);
    const int kinds[] = {2, 3, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(h->got[i]->kind, kinds[i]);
        EXPECT_EQ(h->got[i]->result, -1);
        EXPECT_EQ(h->got[i]->length, 0u);
    }
    b.run_for(200);
    EXPECT_TRUE(b.sent(X, udpt_cmd_ctrl).empty());
}

// A send completion queued by a link that then closes, while a new link connects to the
// same address, all before the next pass: the completion belongs to the closed link and
// never reaches the new one (it is freed with the closed link's handle).
TEST(udpt_socket, SendCompletionOfAClosedLinkNeverReachesANewLinkToTheSameAddress) {
    socket_bench b;
    auto old_link = bound_recorder();
    b.wire->mirror(A, B);
    get_udpt_interface()->post_connect(old_link, connect_packet(A));
    ASSERT_TRUE(b.run_until([&] { return !old_link->got.empty(); }, 5000));
    ASSERT_EQ(old_link->got[0]->result, 0);

    // The send's completion, as the connection queued it, is held back for a moment so
    // the close and the new connect can be queued in front of it.
    std::vector<udpt_complete_irp> held;
    b.mgmt()->set_sink([&](udpt_complete_irp const& c) { held.push_back(c); });
    // The peer protocol's handshake is the first message a link sends.
    get_udpt_interface()->post_send(old_link, message(10, handshake_bytes("old link")));
    auto const send_done = [&] {
        return std::any_of(held.begin(), held.end(),
                           [](udpt_complete_irp const& c) { return c.kind == 2 && c.result == 0; });
    };
    const bool completed = b.run_until(send_done, 5000);
    b.mgmt()->set_sink({});
    for (auto& c : held)
        if (c.kind == 2)
            b.mgmt()->on_finished_pkt(c.key, c.result, c.packet, c.kind, c.sock);
        else
            delete c.packet;  // the passive twin's accept: nobody listens here
    ASSERT_TRUE(completed);

    auto new_link = bound_recorder();
    get_udpt_interface()->close(old_link->get_socket_handle());
    get_udpt_interface()->post_connect(new_link, connect_packet(A));
    b.pass();
    b.run_for(1000);
    for (auto const& p : new_link->got) EXPECT_NE(p->kind, 2) << "the closed link's send reached the new link";
    EXPECT_EQ(old_link->got.size(), 1u);
}

TEST(udpt_socket, SendAndReceiveOnAHandleWithoutConnectionAreDropped) {
    socket_bench b;
    auto h = bound_recorder();
    get_udpt_interface()->post_send(h, have(1));
    get_udpt_interface()->post_recv(h, new net_io_packet);
    b.pass();
    EXPECT_TRUE(h->got.empty());
}

}  // namespace
}  // namespace udpt_test
