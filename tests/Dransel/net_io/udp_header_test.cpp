// The datagram header's layout and checksum, the subject's routing and the observer
// entry's bound.
#include "libvelmora/net_io/udp_header.hpp"

#include "libvelmora/net_io/net_io_subject.hpp"
#include "net_io_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace net_io_test;

TEST(UdpHeader, UnscrambledHeaderLayoutAndChecksum) {
    net_io_udp_data r(0);
    r.add_flag(observer_udpt);
    r.set_data_len(3);
    r.header.check_sum();
    unsigned char const* b = r.header.bytes();
    const unsigned char want[] = {0, 0, 0, 0, 0, 0, 0, 0x13, 0x00, 0x10, 1, 0};
    EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
    EXPECT_EQ(b[14], 0);
    EXPECT_EQ(b[15], 0);
    EXPECT_TRUE(r.header.if_valid_pkt());
    EXPECT_EQ(r.get_data_len(), 3u);
    for (int i = 0; i < 16; ++i) {
        if (i == 12 || i == 13) continue;
        udp_header h = r.header;
        h.bytes()[i] ^= 0x40;
        EXPECT_FALSE(h.if_valid_pkt()) << "byte " << i;
    }
}

TEST(UdpHeader, FlagTestIsSignedSixteenBit) {
    udp_header h;
    h.add_flag(observer_nat_sessions);
    h.add_flag(observer_udpt);
    EXPECT_TRUE(h.if_flag_seted(observer_nat_sessions));
    EXPECT_TRUE(h.if_flag_seted(observer_udpt));
    EXPECT_FALSE(h.if_flag_seted(observer_bt_service));
}

TEST(NetIoSubject, LowestRegisteredIdWinsAndTakenIdsAreRefused) {
    net_io_subject subject;
    recording_observer sessions(observer_nat_sessions), udpt(observer_udpt), udpt2(observer_udpt);
    ASSERT_EQ(udpt.attach2sub(&subject), 0);
    ASSERT_EQ(sessions.attach2sub(&subject), 0);
    EXPECT_EQ(udpt2.attach2sub(&subject), -1);
    EXPECT_EQ(udpt2.attached_subject(), nullptr);

    net_io_udp_data r(0);
    r.header.flag = 0x1800;  // both 2048 and 4096
    r.data = "both";
    subject.on_recv(&r);
    EXPECT_EQ(sessions.count(), 1u);
    EXPECT_EQ(udpt.count(), 0u);

    r.header.flag = 0x1000;
    subject.on_recv(&r);
    EXPECT_EQ(udpt.count(), 1u);
    EXPECT_EQ(udpt2.count(), 0u);

    r.data.assign(1451, 'x');  // beyond one receive record: not delivered
    EXPECT_EQ(udpt.on_recv(&r), -1);
    EXPECT_EQ(udpt.count(), 1u);

    EXPECT_EQ(udpt.detach2sub(), 0);
    EXPECT_EQ(subject.unregister_observer(observer_udpt), nullptr);
    r.data = "gone";
    subject.on_recv(&r);
    EXPECT_EQ(udpt.count(), 1u);
}

TEST(NetIoSubject, BtObserverGetsSocketErrorsWithoutPayload) {
    net_io_subject subject;
    recording_observer bt(observer_bt_service);
    ASSERT_EQ(bt.attach2sub(&subject), 0);
    net_io_udp_data r(0);
    r.header.flag = observer_bt_service;
    r.result = -1;
    r.remote.address = 0x7F000001;
    r.remote.port = 6881;
    subject.on_recv(&r);
    auto seen = bt.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].null_payload);
    EXPECT_EQ(seen[0].error, -1);
    EXPECT_EQ(ntohs(seen[0].from_port), 6881);
    EXPECT_EQ(ntohl(seen[0].from_addr), 0x7F000001u);
}
