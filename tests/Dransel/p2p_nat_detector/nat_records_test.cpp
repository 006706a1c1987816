// The NAT address record, the connect request and its log text.
#include "libvelmora/p2p_nat_detector/nat_records.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

namespace {
// Checks the plain records used to set up a connection: when a nataddr counts as valid, equal or
// directed, how proxy_message stores its fields and prints them through pm_to_str, and that a new
// kx_proxy_call starts zeroed. addr() supplies the socket addresses, taking the port in host order
// and storing it in network order.
sockaddr_in addr(char const* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
}
}  // namespace

TEST(NatAddr, ValidityDirectionAndEquality) {
    const p2p::nataddr fresh;
    EXPECT_EQ(fresh.public_addr().sin_family, AF_INET);
    EXPECT_EQ(fresh.local().sin_family, AF_INET);
    EXPECT_EQ(fresh.public_addr().sin_addr.s_addr, 0u);
    EXPECT_EQ(fresh.type(), 0);
    EXPECT_EQ(fresh.location(), 0);
    EXPECT_FALSE(fresh.is_valid());
    EXPECT_FALSE(p2p::nataddr(addr("203.0.113.5", 4000), addr("10.0.0.2", 5000), 0).is_valid());
    EXPECT_FALSE(p2p::nataddr(addr("0.0.0.0", 4000), addr("10.0.0.2", 5000), 1).is_valid());
    EXPECT_TRUE(p2p::nataddr(addr("203.0.113.5", 4000), addr("10.0.0.2", 5000), 1).is_valid());

    // Of the types listed, only 2 gives 1 and only 4 gives -1.
    for (auto [type, direction] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, -1}, {6, 0}, {9, 0}, {10, 0}, {11, 0}}) {
        p2p::nataddr a;
        a.set_type(type);
        EXPECT_EQ(a.direction(), direction) << type;
    }

    const p2p::nataddr base(addr("203.0.113.5", 4000), addr("10.0.0.2", 5000), 9, 3);
    p2p::nataddr moved = base;
    // Location (3 against 7) and address family take no part in equality.
    moved.set_location(7);
    moved.public_addr().sin_family = 0;
    EXPECT_TRUE(moved == base);
    struct change {
        char const* what;
        void (*apply)(p2p::nataddr&);
    } const changes[] = {
        {"public ip", [](p2p::nataddr& a) { a.public_addr().sin_addr.s_addr ^= 1; }},
        {"public port", [](p2p::nataddr& a) { a.public_addr().sin_port ^= 1; }},
        {"local ip", [](p2p::nataddr& a) { a.local().sin_addr.s_addr ^= 1; }},
        {"local port", [](p2p::nataddr& a) { a.local().sin_port ^= 1; }},
        {"type", [](p2p::nataddr& a) { a.set_type(1); }},
    };
    for (auto const& c : changes) {
        // A new copy for each row, so exactly one field differs from base.
        p2p::nataddr other = base;
        c.apply(other);
        EXPECT_TRUE(other != base) << c.what;
        EXPECT_FALSE(other == base) << c.what;
    }
}

TEST(ProxyMessage, FieldsSerialsAndLogText) {
    p2p::proxy_message first;
    p2p::proxy_message second;
    // Serial numbers are given at construction, so the object built first has the lower one.
    EXPECT_LT(first.sn(), second.sn());
    EXPECT_EQ(p2p::pm_to_str(first), "lid:" + std::string(40, '0') + ",rid:" + std::string(40, '0') +
                                         ",laddr:(0.0.0.0:0),paddr:(0.0.0.0:0),mode:0,result:0,sn:" +
                                         std::to_string(first.sn()));
    EXPECT_EQ(first.infohash_id(), std::string(20, '\0'));

    std::string lid(20, '\0'), rid(20, '\0');
    for (int i = 0; i < 20; ++i) {
        // Values from 0xA0 up are negative where char is signed; the log must still print two hex
        // digits for each.
        lid[i] = static_cast<char>(0xA0 + i);
        rid[i] = static_cast<char>(i);
    }
    // The setters chain, and sn(-5) replaces the serial number given at construction.
    first.local_peer_id(utility::peer_id(lid.data(), 20))
        .remote_peer_id(utility::peer_id(rid.data(), 20))
        .infohash_id("short")
        .nat_addr(p2p::nataddr(addr("198.51.100.7", 6881), addr("192.168.1.20", 15000), 2))
        .mode(1)
        .result(2)
        .sn(-5)
        .local_peer_type(3)
        .remote_peer_type(4);
    // Stored as exactly 20 bytes: "short" gets 15 zero bytes, and the 25-character value below is
    // cut to 20.
    EXPECT_EQ(first.infohash_id(), std::string("short") + std::string(15, '\0'));
    // The local address is printed first, although the nataddr constructor takes the public one
    // first. Infohash and peer types do not appear.
    EXPECT_EQ(p2p::pm_to_str(first),
              "lid:A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3,rid:000102030405060708090A0B0C0D0E0F10111213,"
              "laddr:(192.168.1.20:15000),paddr:(198.51.100.7:6881),mode:1,result:2,sn:-5");
    first.infohash_id(std::string(25, 'h'));
    EXPECT_EQ(first.infohash_id(), std::string(20, 'h'));
}

TEST(KxProxyCall, NewIsAllZero) {
    const p2p::kx_proxy_call call;
    const p2p::kx_proxy_call zero = [] {
        p2p::kx_proxy_call z;
        // Overwrites whatever the constructor set, so the reference is zero regardless of it.
        std::memset(static_cast<void*>(&z), 0, sizeof z);
        return z;
    }();
    EXPECT_EQ(std::memcmp(call.target_peer_id, zero.target_peer_id, 20), 0);
    EXPECT_EQ(std::memcmp(call.requester_peer_id, zero.requester_peer_id, 20), 0);
    EXPECT_EQ(std::memcmp(call.infohash, zero.infohash, 20), 0);
    EXPECT_EQ(call.kind, 0);
    EXPECT_EQ(call.sn, 0);
    EXPECT_EQ(call.public_ip, 0u);
    EXPECT_EQ(call.local_port, 0);
    // As a signed byte 0xB1 is -79; the outer cast turns it back into 177 for the comparison.
    EXPECT_EQ(static_cast<unsigned char>(static_cast<std::int8_t>(p2p::kx_proxy_call::connect_kind)), 0xB1);
}
