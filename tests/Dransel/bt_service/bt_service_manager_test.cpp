// The BitTorrent service host with real network I/O in the process: the split of the
// BitTorrent UDP port's datagrams between the DHT host and the trackers, what is
// dropped once the host stops, peers handed to the download manager, byte counts for
// the trackers, DHT nodes, the 5 s tick on the virtual clock and the DHT's sends.
#include "libvelmora/bt_service/bt_service_manager.hpp"

#include "bt_service_fixture.hpp"
#include "bt_service_peer.hpp"

#include "libvelmora/bt_dht/dht_tracker.hpp"

#include "libvelmora/bt_tracker/tracker_host.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "base/Clock.hpp"
#include "support/P2pNatDouble.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>

namespace bt = libvelmora::bt;
using namespace bt_service_test;

namespace {

constexpr int dht_module = 32;
constexpr int tracker_module = 34;

// A datagram of `n` bytes that starts with `first` and ends with `last`.
std::string shaped(std::size_t n, char first, char last) {
    std::string s(n, 'x');
    s.front() = first;
    s.back() = last;
    return s;
}

sockaddr_in from_loopback(std::uint16_t port) { return udp_peer::loopback(port); }

class host_test : public ::testing::Test {
protected:
    running_net_io net;
    recording_dht_factory dht_factory;
    recording_handler handler;
    libvelmora::logger::testing::line_recorder log;
    std::unique_ptr<bt::bt_service_manager> host = std::make_unique<bt::bt_service_manager>();

    void TearDown() override {
        host->stop();
        host->release();
    }
};

}  // namespace

TEST_F(host_test, OnlyDatagramsShapedLikeABencodedDictionaryAreOfferedToTheDht) {
    host->set_callback_handler(&handler);
    host->start();
    auto const dht = dht_factory.last();
    ASSERT_NE(dht, nullptr);
    EXPECT_EQ(dht->read([](auto& d) { return d.inits; }), 1);

    struct {
        std::string bytes;
        bool to_dht;
    } const cases[] = {
        {shaped(21, 'd', 'e'), true},    // the shortest the DHT sees
        {shaped(20, 'd', 'e'), false},   // 20 bytes: straight to the trackers
        {shaped(21, 'd', 'x'), false},   // last byte not 'e'
        {shaped(21, 'x', 'e'), false},   // first byte not 'd'
        {shaped(1450, 'd', 'e'), true},  // the largest network I/O hands over
        {std::string("\0\0\0\1", 4) + std::string(16, '\0'), false},  // a UDP tracker reply head
    };
    udp_peer peer;
    std::vector<std::string> want;
    for (auto const& c : cases) {
        peer.send_to(net.bt_udp_port(), c.bytes);
        if (c.to_dht) want.push_back(c.bytes);
    }
    // Delivered in order on one socket: once the marker is in, all the cases are done.
    std::string const marker = shaped(30, 'd', 'e');
    peer.send_to(net.bt_udp_port(), marker);
    want.push_back(marker);
    ASSERT_TRUE(dht->wait([&](auto& d) { return d.packets.size() >= want.size(); }));

    auto const packets = dht->read([](auto& d) { return d.packets; });
    ASSERT_EQ(packets.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(packets[i].bytes, want[i]) << i;
        EXPECT_EQ(packets[i].from, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), peer.port));
    }
}

TEST_F(host_test, DatagramQueuedBeforeStartReachesTheDhtAndNothingIsPostedAfterStop) {
    std::string const early = shaped(25, 'd', 'e');
    sockaddr_in const from = from_loopback(4000);
    // Attached from construction: a datagram before start waits on the io_context.
    host->on_recv(early.data(), &from, std::uint32_t(early.size()), 0, 0);
    host->set_callback_handler(&handler);
    host->start();
    auto const dht = dht_factory.last();
    ASSERT_TRUE(dht->wait([](auto& d) { return d.packets.size() == 1; }));
    EXPECT_EQ(dht->read([](auto& d) { return d.packets[0].bytes; }), early);

    host->stop();
    EXPECT_TRUE(host->stopping());
    EXPECT_EQ(dht->read([](auto& d) { return d.stops; }), 1);
    log.clear();

    // After the stop every entry point that tests the flag posts nothing.
    std::string const late = shaped(25, 'd', 'e');
    EXPECT_EQ(host->on_recv(late.data(), &from, std::uint32_t(late.size()), 0, 0), 0);
    EXPECT_EQ(host->on_recv(nullptr, &from, 0, 0, -1), 0);
    host->announce(info_hash_of('a'), {});
    host->stop(info_hash_of('a'));
    bt::bt_service_peer::run_queued_handlers(*host);  // whatever was posted runs now, on this thread
    EXPECT_EQ(dht->read([](auto& d) { return d.packets.size() + d.errors.size() + d.announces.size(); }), 1u);
    EXPECT_TRUE(log.lines().empty());

    // Nor does anything reach the handler or change the tracker client's counts.
    host->announce_return(info_hash_of('a'), {{asio::ip::make_address_v4("10.0.0.1"), 6881}}, true);
    std::int64_t downloaded = 1, uploaded = 2, left = 3;
    handler.set_counts(info_hash_of('a'), {10, 20, 30});
    host->get_task_stats(info_hash_of('a'), downloaded, uploaded, left);
    EXPECT_EQ(std::vector<std::int64_t>({downloaded, uploaded, left}), std::vector<std::int64_t>({1, 2, 3}));
    EXPECT_TRUE(handler.seen().empty());
}

TEST_F(host_test, AnnounceGoesToTheDhtAndTheTrackersAndDhtPeersArriveWithOrigin2) {
    host->set_callback_handler(&handler);
    host->start();
    auto const dht = dht_factory.last();
    std::string const ih = info_hash_of('\x5A');
    host->announce(ih, {});  // no trackers: the DHT announce and the (empty) tracker request still go
    ASSERT_TRUE(dht->wait([](auto& d) { return d.announces.size() == 1; }));
    auto const call = dht->read([](auto& d) { return d.announces[0]; });
    EXPECT_EQ(call.info_hash, libvelmora::utility::sha1_hash(ih));
    EXPECT_EQ(call.port, libvelmora::net_io::get_listen_port(2));
    EXPECT_EQ(call.flags, 0);
    std::string const hex = libvelmora::utility::id2string(ih);
    EXPECT_TRUE(log.has_line(dht_module, "async announce|ih=" + hex + "|"));
    EXPECT_TRUE(log.has_line(tracker_module, "async announce|ih=" + hex + "|trackers_size=0|"));

    // The DHT's completion, on the io_context thread as the DHT runs it: an empty
    // list first (no callback, no line), then two peers.
    std::vector<asio::ip::tcp::endpoint> const peers{{asio::ip::make_address_v4("1.2.3.4"), 6881},
                                                     {asio::ip::make_address_v4("5.6.7.8"), 51413}};
    dht->post([&] { call.callback({}); });
    dht->post([&] { call.callback(peers); });
    ASSERT_TRUE(handler.wait_for([](auto const& infos) { return !infos.empty(); }));
    auto const infos = handler.seen();
    ASSERT_EQ(infos.size(), 1u);
    auto const& info = infos[0];
    EXPECT_EQ(info.ih, ih);
    EXPECT_EQ(info.origin_, libvelmora::utility::peer_link_node::source_dht);
    EXPECT_EQ(info.peer_num, 0);
    EXPECT_EQ(info.seed_num_, 0);
    ASSERT_EQ(info.peer_list.size(), 2u);
    EXPECT_EQ(info.peer_list.front().public_ip_, 0x01020304u);
    EXPECT_EQ(info.peer_list.front().tcpport, 6881);
    EXPECT_EQ(info.peer_list.back().public_ip_, 0x05060708u);
    EXPECT_EQ(info.peer_list.back().tcpport, 51413);
    EXPECT_EQ(info.peer_list.front().localip, 0u);  // nothing but address and port
    int callback_lines = 0;
    for (auto const& [module, text] : log.lines())
        if (text.rfind("async announce callback|", 0) == 0) ++callback_lines;
    EXPECT_EQ(callback_lines, 1);
    EXPECT_TRUE(log.has_line(dht_module, "async announce callback|ih=" + hex + "|peers_num=2|"));
}

TEST_F(host_test, PeersWithoutAHandlerGoNowhere) {
    host->start();
    host->announce_return(info_hash_of('b'), {{asio::ip::make_address_v4("1.2.3.4"), 1}}, false);
    host->set_callback_handler(&handler);
    host->announce_return(info_hash_of('b'), {{asio::ip::make_address_v4("1.2.3.4"), 1}}, true);
    auto const infos = handler.seen();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].origin_, libvelmora::utility::peer_link_node::source_bt_tracker);
}

TEST_F(host_test, TrackerByteCountsComeFromTheHandlerOnlyWhileRunningWithOne) {
    std::string const ih = info_hash_of('c');
    handler.set_counts(ih, {100, 200, 300});
    auto ask = [&] {
        std::int64_t d = -1, u = -2, l = -3;
        bt::get_tracker_host()->get_task_stats(ih, d, u, l);  // the tracker client's road
        return std::vector<std::int64_t>{d, u, l};
    };
    EXPECT_EQ(ask(), (std::vector<std::int64_t>{-1, -2, -3}));  // no handler
    host->set_callback_handler(&handler);
    EXPECT_EQ(ask(), (std::vector<std::int64_t>{100, 200, 300}));
    host->start();
    host->stop();
    EXPECT_EQ(ask(), (std::vector<std::int64_t>{-1, -2, -3}));  // stopping
    EXPECT_EQ(handler.stats_asked(), 1);
}

TEST_F(host_test, NodesReachTheDhtOnlyOnceItExists) {
    host->add_node({0x01020304, 6881});  // before start: no DHT host yet
    EXPECT_TRUE(log.has_line(dht_module, "add_node dht_ is null|"));
    host->start();
    host->add_node({0x0A000002, 51413});
    auto const dht = dht_factory.last();
    ASSERT_TRUE(dht->wait([](auto& d) { return d.nodes.size() == 1; }));
    EXPECT_EQ(dht->read([](auto& d) { return d.nodes[0]; }),
              asio::ip::udp::endpoint(asio::ip::make_address_v4("10.0.0.2"), 51413));
}

TEST(BtServiceHost, WithoutADhtNodesAreLoggedAndDatagramsGoToTheTrackers) {
    running_net_io net;
    libvelmora::logger::testing::line_recorder log;
    bt::bt_service_manager host;
    host.start();
    host.add_node({0x01020304, 6881});
    EXPECT_TRUE(log.has_line(dht_module, "add_node dht_ is null|"));
    // A DHT-shaped datagram with no DHT host: the tracker client takes (and ignores) it.
    std::string const d = shaped(30, 'd', 'e');
    sockaddr_in const from = from_loopback(5000);
    host.on_recv(d.data(), &from, std::uint32_t(d.size()), 0, 0);
    host.stop();
    host.release();
}

TEST(BtServiceHost, TickHandsThePublicAddressToTheDhtEveryFiveSeconds) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    support::ScopedNat nat(2, htonl(0xC0A80001));  // 192.168.0.1
    // No network I/O here (its threads would sleep on the virtual clock): the host
    // stays detached and the test hands it a datagram itself.
    recording_dht_factory dht_factory;
    bt::bt_service_manager host;
    host.start();
    auto const dht = dht_factory.last();

    // Just before 5 s nothing: a datagram handled after the clock moved proves the
    // io_context thread looked at the timer.
    clock.advance(std::chrono::milliseconds(4999));
    std::string const marker = shaped(21, 'd', 'e');
    sockaddr_in const from = from_loopback(6000);
    host.on_recv(marker.data(), &from, std::uint32_t(marker.size()), 0, 0);
    ASSERT_TRUE(dht->wait([](auto& d) { return d.packets.size() == 1; }));
    EXPECT_TRUE(dht->read([](auto& d) { return d.node_ids.empty(); }));

    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(dht->wait([](auto& d) { return d.node_ids.size() == 1; }));
    // The tick re-arms itself after handing the address over: a second datagram handled
    // after the tick shows the timer is set again before the clock moves on.
    host.on_recv(marker.data(), &from, std::uint32_t(marker.size()), 0, 0);
    ASSERT_TRUE(dht->wait([](auto& d) { return d.packets.size() == 2; }));
    support::setNatPublicAddress(htonl(0xC0A80002));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(dht->wait([](auto& d) { return d.node_ids.size() == 2; }));
    EXPECT_EQ(dht->read([](auto& d) { return d.node_ids; }), (std::vector<std::uint32_t>{0xC0A80001, 0xC0A80002}));

    host.stop();
    host.release();
}

TEST_F(host_test, TheDhtSendsUnchangedFromTheBitTorrentPortAndHearsTheReply) {
    host->start();
    auto const dht = dht_factory.last();
    udp_peer peer;
    std::string const query("d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe");
    dht->send_through_host(query, udp_peer::loopback(peer.port));
    std::string got;
    std::uint16_t from_port = 0;
    ASSERT_TRUE(peer.recv(got, from_port));
    EXPECT_EQ(got, query);  // no engine header, nothing scrambled
    EXPECT_EQ(from_port, net.bt_udp_port());

    std::string const reply("d1:rd2:id20:mnopqrstuvwxyz123456e1:t2:aa1:y1:re");
    peer.send_to(from_port, reply);
    ASSERT_TRUE(dht->wait([](auto& d) { return d.packets.size() == 1; }));
    EXPECT_EQ(dht->read([](auto& d) { return d.packets[0].bytes; }), reply);
}

TEST_F(host_test, ASecondStartWhileRunningChangesNothing) {
    host->start();
    host->start();  // would otherwise replace the running thread
    EXPECT_EQ(dht_factory.made().size(), 1u);
    host->add_node({0x0A000003, 6881});
    auto const dht = dht_factory.last();
    ASSERT_TRUE(dht->wait([](auto& d) { return d.nodes.size() == 1; }));
    host->stop();
    EXPECT_EQ(dht->read([](auto& d) { return d.stops; }), 1);
}

namespace {

// Makes real DHT hosts on a state file of the test's, without routers.
class state_file_dht_factory final : public bt::dht_host_factory {
public:
    explicit state_file_dht_factory(std::string state) : state_(std::move(state)) {
        previous_ = bt::set_dht_host_factory(this);
    }
    ~state_file_dht_factory() override { bt::set_dht_host_factory(previous_); }

    std::shared_ptr<bt::dht_host> make(asio::io_context& ios, bt::dht_sender send) override {
        auto const t = std::make_shared<bt::dht_tracker>(ios, std::move(send), state_, std::vector<bt::dht_router>{});
        made = t;
        return t;
    }

    std::weak_ptr<bt::dht_tracker> made;

private:
    std::string state_;
    bt::dht_host_factory* previous_ = nullptr;
};

}  // namespace

TEST_F(host_test, StopLetsTheDhtHostGoAndItsStateReachesTheFile) {
    support::TempDir dir;
    std::string const state = dir.file(".kxkernel_state");
    state_file_dht_factory factory(state);
    host->set_callback_handler(&handler);
    host->start();
    // The announce queued on the io_context holds the DHT host in its handler.
    host->announce(info_hash_of('a'), {});
    ASSERT_FALSE(factory.made.expired());
    host->stop();
    EXPECT_TRUE(factory.made.expired());
    ASSERT_TRUE(std::filesystem::exists(state));
    libvelmora::bt::node_id id;
    std::vector<asio::ip::udp::endpoint> nodes;
    EXPECT_TRUE(bt::dht_detail::decode_state(support::readFile(state), id, nodes));
    EXPECT_FALSE(id.is_all_zeros());
}
