/*
 * Checks how node ids are built, verified and compared, and how addresses are turned into bytes
 * and text. An id can be tied to an IP address through its leading bits, or marked as the
 * program's own through its last eight bytes; each kind has a generator and a matching check,
 * tested against each other. The other tests compare distances, prefix masks and compact encodings
 * with values worked out by hand.
 */
#include "libvelmora/bt_dht/node_entry.hpp"
#include "libvelmora/bt_dht/node_id.hpp"

#include "dht_test_support.hpp"

#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

namespace libvelmora::bt {
namespace {

using boost::asio::ip::make_address;
using testing::id_of;
using testing::udp_ep;

TEST(DhtNodeId, Bep42VectorsAndTheirCheck) {
    struct {
        char const* ip;
        std::uint32_t r;
        unsigned char b0, b1, b2;
    } const vectors[] = {
        {"124.31.75.21", 1, 0x5f, 0xbf, 0xb8},
        {"21.75.31.124", 0x56, 0x5a, 0x3c, 0xe8},
        {"65.23.51.170", 0x16, 0xa5, 0xd4, 0x30},
    };
    for (auto const& v : vectors) {
        for (int round = 0; round < 8; ++round) {
            node_id const id = generate_id_impl(make_address(v.ip), v.r);
            EXPECT_EQ(id[0], v.b0) << v.ip;
            EXPECT_EQ(id[1], v.b1) << v.ip;
            // The upper five bits of byte 2 and the two bytes before it make 21 fixed bits. The
            // last byte carries r, so a verifier can repeat the computation from the id and the
            // address alone.
            EXPECT_EQ(id[2] & 0xf8, v.b2) << v.ip;
            EXPECT_EQ(id[19], v.r & 0xff) << v.ip;
            EXPECT_TRUE(verify_id(id, make_address(v.ip)));

            node_id low = id;
            low[2] ^= 0x07;  // the three free bits
            EXPECT_TRUE(verify_id(low, make_address(v.ip)));
            // Bit 3 is the lowest of the fixed bits, so flipping it alone has to be noticed.
            node_id bit3 = id;
            bit3[2] ^= 0x08;
            EXPECT_FALSE(verify_id(bit3, make_address(v.ip)));
        }
    }
    // generate_id draws r itself; the result verifies.
    node_id const g = generate_id(make_address("124.31.75.21"));
    EXPECT_TRUE(verify_id(g, make_address("124.31.75.21")));
}

TEST(DhtNodeId, LocalAddressesTakeAnyId) {
    node_id const any = id_of({0x12, 0x34, 0x56});
    struct {
        char const* ip;
        bool local;
    } const cases[] = {
        {"192.168.1.10", true}, {"127.0.0.1", true},    {"10.1.2.3", true},     {"172.16.0.1", true},
        {"172.31.255.255", true}, {"169.254.3.4", true}, {"172.32.0.1", false}, {"8.8.8.8", false},
        {"::1", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_local(make_address(c.ip)), c.local) << c.ip;
        if (make_address(c.ip).is_v4()) EXPECT_EQ(verify_id(any, make_address(c.ip)), c.local) << c.ip;
    }
}

// The table is first tied to a known check value, then the processor instruction is compared with
// the table. CRC-32C starts from all ones and inverts the result, hence the tilde.
TEST(DhtNodeId, Crc32cInstructionEqualsTheTable) {
    // The CRC-32C check value.
    EXPECT_EQ(~dht_detail::crc32c_table_update(0xFFFFFFFFu, "123456789", 9), 0xE3069283u);
    // Without SSE4.2 the instruction would fault, so the test ends here, after the table has been
    // checked.
    if (!utility::sse42_support) GTEST_SKIP() << "no SSE4.2 on this processor";
    for (int i = 0; i < 1000000; ++i) {
        std::uint32_t const v = utility::random();
        ASSERT_EQ(dht_detail::crc32c_32_instruction(v), dht_detail::crc32c_32_table(v)) << v;
    }
    EXPECT_EQ(crc32c_32(0x34333231u), dht_detail::crc32c_32_table(0x34333231u));
}

TEST(DhtNodeId, OwnMarkVerifiesAndAnyChangeOfItsBytesBreaksIt) {
    node_id const plain = generate_random_id();
    node_id marked = plain;
    make_id_secret(marked);
    EXPECT_EQ(std::memcmp(&marked[0], &plain[0], 12), 0);  // bytes 0..11 kept
    EXPECT_TRUE(verify_secret_id(marked));
    EXPECT_TRUE(verify_secret_id(generate_secret_id()));
    for (int i = 12; i < 20; ++i) {
        node_id changed = marked;
        changed[i] ^= 0x01;
        EXPECT_FALSE(verify_secret_id(changed)) << i;
    }
    std::uint32_t const secret = dht_detail::id_secret();
    EXPECT_NE(secret, 0u);
    EXPECT_NE(secret, 0xffffffffu);
    EXPECT_EQ(dht_detail::id_secret(), secret);  // drawn once
}

// distance_exp gives the position of the highest differing bit, counted from 0 at the end of the
// id. The low bit of byte 1 has 18 bytes after it, so it sits at 18 * 8 = 144. Equal ids also give
// 0, so 0 does not prove equality.
TEST(DhtNodeId, MetricAndPrefixMasks) {
    node_id const zero;
    EXPECT_EQ(distance_exp(zero, zero), 0);
    EXPECT_EQ(distance_exp(zero, id_of({0x80})), 159);
    node_id lowest;
    lowest[19] = 1;
    EXPECT_EQ(distance_exp(zero, lowest), 0);
    EXPECT_EQ(distance_exp(zero, id_of({0x00, 0x01})), 144);
    EXPECT_EQ(distance(id_of({0xf0}), id_of({0x0f})), id_of({0xff}));
    EXPECT_TRUE(compare_ref(id_of({0x01}), id_of({0x02}), zero));
    EXPECT_FALSE(compare_ref(id_of({0x02}), id_of({0x01}), zero));
    EXPECT_FALSE(compare_ref(id_of({0x01}), id_of({0x01}), zero));

    struct {
        int bits;
        node_id mask;
    } const masks[] = {
        {0, node_id()},
        {8, id_of({0xff})},
        {12, id_of({0xff, 0xf0})},
        {1, id_of({0x80})},
        {159, ~lowest},
        {160, ~node_id()},
    };
    for (auto const& m : masks) EXPECT_EQ(generate_prefix_mask(m.bits), m.mask) << m.bits;
}

// The prefix is compared after bucket + 1 bits are shifted out. 0b01011000 shifted by 1 is 0xb0,
// which masked with 0xe0 gives 0xa0; shifted by 2 and cut to a byte it is 0x60.
TEST(DhtNodeId, MatchingPrefixReadsTheBitsAfterTheBucket) {
    node_entry n(id_of({0b0101'1000}), udp_ep("1.2.3.4", 1), 0xffff, false);
    // Bucket 0: the bits after the first one; 3-bit prefix 0b101 (0xA0 after the shift).
    EXPECT_TRUE(matching_prefix(n, 0xe0, 0xa0, 0));
    EXPECT_FALSE(matching_prefix(n, 0xe0, 0xc0, 0));
    // Bucket 1: after two bits, 0b011 -> 0x60.
    EXPECT_TRUE(matching_prefix(n, 0xe0, 0x60, 1));
}

// Addresses and ports are written high byte first: port 258 becomes 01 02.
TEST(DhtNodeId, CompactFormsAndTexts) {
    auto const ep = udp_ep("1.2.3.4", 0x1ae1);
    EXPECT_EQ(endpoint_to_bytes(ep), std::string("\x01\x02\x03\x04\x1a\xe1", 6));
    EXPECT_EQ(address_to_bytes(ep.address()), std::string("\x01\x02\x03\x04", 4));

    std::string out;
    auto it = std::back_inserter(out);
    write_uint16(0xabcd, it);
    write_uint32(0x01020304, it);
    write_endpoint(boost::asio::ip::tcp::endpoint(make_address("9.8.7.6"), 258), it);
    EXPECT_EQ(out, std::string("\xab\xcd\x01\x02\x03\x04\x09\x08\x07\x06\x01\x02", 12));

    std::string const bytes = endpoint_to_bytes(ep) + endpoint_to_bytes(udp_ep("255.0.0.1", 65535));
    // Each read moves p past the 6 bytes it used, so consecutive endpoints need no index.
    char const* p = bytes.data();
    EXPECT_EQ(read_v4_endpoint(p), ep);
    EXPECT_EQ(read_v4_endpoint<boost::asio::ip::tcp::endpoint>(p),
              boost::asio::ip::tcp::endpoint(make_address("255.0.0.1"), 65535));
    EXPECT_EQ(p, bytes.data() + 12);

    EXPECT_EQ(print_endpoint(udp_ep("10.0.0.1", 6881)), "10.0.0.1:6881");
    EXPECT_EQ(print_endpoint(make_address("10.0.0.1"), 6881), "10.0.0.1:6881");
    EXPECT_EQ(print_endpoint(boost::asio::ip::tcp::endpoint(make_address("10.0.0.1"), 80)), "10.0.0.1:80");
    EXPECT_EQ(print_address(make_address("192.168.0.255")), "192.168.0.255");

    node_id h;
    hash_address(make_address("1.2.3.4"), h);
    EXPECT_EQ(h, utility::hasher("\x01\x02\x03\x04", 4).final());
}

}  // namespace
}  // namespace libvelmora::bt
