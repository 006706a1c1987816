// A BitTorrent transmit against a real aria2c seeder on 127.0.0.2: the seeder's
// handshake and bitfield come out as two decoded packets.
#include "libvelmora/net_io/tcp_factory.hpp"

#include "net_io_fixture.hpp"
#include "support/BtSeeders.hpp"

#include <gtest/gtest.h>

using namespace net_io_test;

TEST(NetIoLivePeer, Aria2SeederAnswersWithHandshakeAndBitfield) {
    support::TempHome home;
    support::TestTorrent torrent;
    std::unique_ptr<support::Aria2Seeder> seeder;
    // A throw from the seeder's constructor skips the test instead of failing it.
    try {
        seeder = std::make_unique<support::Aria2Seeder>(torrent, "127.0.0.2");
    } catch (std::exception const& e) {
        GTEST_SKIP() << "aria2c seeder unavailable: " << e.what();
    }
    reactor_run run;
    auto conn = interface_create_bt_tcp_transmit();
    auto* connect = new net_io_packet;
    connect->kind = net_io_packet::kind_connect;
    connect->addr = loopback(static_cast<std::uint16_t>(seeder->port()), "127.0.0.2");
    ASSERT_EQ(conn->build_connection(connect), 0);
    ASSERT_TRUE(wait_for([&] { return conn->status() == 0; })) << seeder->log();

    const std::string hs = bt_handshake(torrent.infoHash(), "-VM0001-" + std::string(12, 'z'));
    libvelmora::peer::peer_node ours(10);
    // The node is given a heap copy of its own, as hs is a local string; the test does not free it
    // afterwards.
    char* copy = new char[hs.size()];
    std::memcpy(copy, hs.data(), hs.size());
    ours.attach_payload(copy, static_cast<int>(hs.size()));
    conn->send_pkt(new net_io_packet(std::move(ours)));

    std::list<net_io_packet*> pkts;
    ASSERT_TRUE(wait_for([&] {
        // A failed do_run ends the wait at once rather than after 20 seconds; the status and size
        // checks below then report it.
        if (conn->do_run() != 0) return true;
        conn->recv_pkt(pkts);
        return pkts.size() >= 2;
    })) << seeder->log();
    ASSERT_EQ(conn->status(), 0) << seeder->log();
    ASSERT_GE(pkts.size(), 2u);
    auto it = pkts.begin();
    net_io_packet* theirs = *it++;
    EXPECT_EQ(theirs->msg.type, 10);
    EXPECT_EQ(theirs->length, 68u);
    ASSERT_EQ(theirs->msg.payload_len, 68);
    // The info-hash starts at byte 28, after the length byte, 19 bytes of protocol name and 8
    // reserved bytes; the peer id fills the remaining 20 of the 68.
    EXPECT_EQ(std::string(theirs->msg.payload + 28, 20), torrent.infoHash());
    net_io_packet* bitfield = *it;
    EXPECT_EQ(bitfield->msg.type, 5);
    // One bit per piece, rounded up to whole bytes: 10 pieces give 17 / 8 = 2.
    ASSERT_EQ(static_cast<std::size_t>(bitfield->msg.payload_len), (torrent.pieceCount() + 7) / 8);
    for (auto* p : pkts) delete p;
    conn->release();
}
