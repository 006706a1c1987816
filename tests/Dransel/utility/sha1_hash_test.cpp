// Tests of the 160-bit value: construction, order, shifts, leading zeroes, hex streams.
#include "libvelmora/utility/sha1_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_set>

namespace {

using libvelmora::utility::sha1_hash;

// A value from a 20-byte list; unlisted bytes stay zero.
sha1_hash make(std::initializer_list<std::pair<int, unsigned char>> bytes) {
    sha1_hash h;
    for (auto [i, b] : bytes) h[i] = b;
    return h;
}

sha1_hash all_ff() { return ~sha1_hash(); }

TEST(Sha1Hash, ZeroValuesAgreeWithInvalidInfohash) {
    sha1_hash cleared = all_ff();
    cleared.clear();
    sha1_hash const from_null(static_cast<char const*>(nullptr));
    for (sha1_hash const& h : {sha1_hash(), sha1_hash::min(), cleared, from_null}) {
        EXPECT_TRUE(h.is_all_zeros());
        EXPECT_EQ(h, sha1_hash());
        EXPECT_EQ(h.to_string(), libvelmora::utility::invalid_infohash);
    }
    EXPECT_EQ(libvelmora::utility::invalid_infohash, std::string(20, '\0'));
}

TEST(Sha1Hash, RawKeyKeepsZeroBytesAndRoundTrips) {
    std::string raw(20, '\0');
    raw[3] = 'a';
    raw[19] = '\xff';
    sha1_hash const h(raw);
    EXPECT_EQ(h.to_string(), raw);
    EXPECT_EQ(h.to_string().size(), 20u);
    EXPECT_EQ(sha1_hash(raw.data()), h);
    EXPECT_FALSE(h.is_all_zeros());
    EXPECT_EQ(h.end() - h.begin(), 20);
    EXPECT_EQ(h.data(), h.begin());
}

TEST(Sha1Hash, AssignFromShortStringChangesOnlyLeadingBytes) {
    sha1_hash h = all_ff();
    h.assign(std::string("\x01\x02\x03\x04\x05", 5));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h[i], i + 1) << i;
    for (int i = 5; i < 20; ++i) EXPECT_EQ(h[i], 0xFF) << i;

    // A longer string contributes only its first 20 bytes.
    h.assign(std::string(25, 'x'));
    EXPECT_EQ(h.to_string(), std::string(20, 'x'));
}

TEST(Sha1Hash, OrderIsUnsignedBigEndian) {
    sha1_hash const high = make({{0, 0x01}});
    sha1_hash const low = make({{19, 0xFF}});
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(high < high);
    EXPECT_NE(high, low);
    // 0x80 must sort above 0x7F (no signed-char comparison).
    EXPECT_TRUE(make({{5, 0x7F}}) < make({{5, 0x80}}));
}

TEST(Sha1Hash, ShiftLeft) {
    sha1_hash const lowest = make({{19, 0x01}});
    struct Case {
        int shift;
        sha1_hash expected;
    } const cases[] = {
        {0, lowest},
        {1, make({{19, 0x02}})},
        {8, make({{18, 0x01}})},
        {31, make({{16, 0x80}})},
        {32, make({{15, 0x01}})},
        {33, make({{15, 0x02}})},
        {159, make({{0, 0x80}})},
        {160, sha1_hash()},
        {161, sha1_hash()},
        {1000, sha1_hash()},
    };
    for (auto const& c : cases) {
        sha1_hash h = lowest;
        h <<= c.shift;
        EXPECT_EQ(h, c.expected) << "shift " << c.shift << ": " << h;
    }

    // Bits crossing word boundaries: an all-ones value keeps exactly 160 - n ones.
    for (int n : {0, 1, 7, 31, 32, 45, 64, 100, 159}) {
        sha1_hash h = all_ff();
        h <<= n;
        sha1_hash expected = all_ff();
        for (int bit = 160 - n; bit < 160; ++bit) expected[bit / 8] &= ~(0x80 >> (bit % 8));
        EXPECT_EQ(h, expected) << "shift " << n;
    }
}

TEST(Sha1Hash, CountLeadingZeroes) {
    struct Case {
        sha1_hash h;
        int expected;
    } const cases[] = {
        {sha1_hash(), 160},
        {make({{0, 0x80}}), 0},
        {make({{1, 0x80}}), 8},
        {make({{0, 0x01}}), 7},
        {make({{4, 0x01}}), 39},
        {make({{19, 0x01}}), 159},
        {all_ff(), 0},
    };
    for (auto const& c : cases) EXPECT_EQ(c.h.count_leading_zeroes(), c.expected) << c.h;
}

TEST(Sha1Hash, BitOperations) {
    sha1_hash const a = make({{0, 0xF0}, {10, 0x0F}, {19, 0xAA}});
    sha1_hash const b = make({{0, 0x3C}, {10, 0xFF}, {19, 0x55}});

    EXPECT_TRUE((a ^ a).is_all_zeros());
    EXPECT_EQ((~sha1_hash()).count_leading_zeroes(), 0);
    EXPECT_EQ(~sha1_hash(), all_ff());
    EXPECT_EQ(~~a, a);

    EXPECT_EQ(a & b, make({{0, 0x30}, {10, 0x0F}}));
    EXPECT_EQ(a ^ b, make({{0, 0xCC}, {10, 0xF0}, {19, 0xFF}}));

    sha1_hash c = a;
    EXPECT_EQ(&(c |= b), &c);
    EXPECT_EQ(c, make({{0, 0xFC}, {10, 0xFF}, {19, 0xFF}}));
    c = a;
    c &= b;
    EXPECT_EQ(c, a & b);
    c = a;
    c ^= b;
    EXPECT_EQ(c, a ^ b);
    // The DHT's distance exponent: 160 minus the leading zeroes of the XOR.
    EXPECT_EQ((a ^ make({{0, 0xF0}, {10, 0x0F}, {19, 0xAB}})).count_leading_zeroes(), 159);
}

TEST(Sha1Hash, HashValueReadsFirstEightBytesNatively) {
    sha1_hash h;
    for (int i = 0; i < 20; ++i) h[i] = static_cast<unsigned char>(i * 13 + 1);
    std::uint64_t expected;
    std::memcpy(&expected, h.data(), 8);
    EXPECT_EQ(hash_value(h), expected);

    sha1_hash tail_differs = h;
    tail_differs[15] ^= 1;
    EXPECT_EQ(hash_value(tail_differs), hash_value(h));
}

TEST(Sha1Hash, StreamRoundTrip) {
    sha1_hash h;
    for (int i = 0; i < 20; ++i) h[i] = static_cast<unsigned char>(i * 17 + 3);
    h[0] = 0xAB;
    std::ostringstream out;
    out << h;
    EXPECT_EQ(out.str().size(), 40u);
    EXPECT_EQ(out.str().substr(0, 6), "ab1425");

    std::istringstream in(out.str());
    sha1_hash back;
    in >> back;
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(back, h);

    // Upper case reads back too.
    std::istringstream upper("AB1425" + out.str().substr(6));
    sha1_hash back2;
    upper >> back2;
    EXPECT_FALSE(upper.fail());
    EXPECT_EQ(back2, h);
}

TEST(Sha1Hash, StreamBadCharacterSetsFail) {
    std::string text(40, '1');
    text[10] = 'g';
    std::istringstream in(text);
    sha1_hash h = all_ff();
    in >> h;
    EXPECT_TRUE(in.fail());
    // The bytes before the bad character are already replaced.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h[i], 0x11) << i;
    EXPECT_EQ(h[19], 0xFF);
}

TEST(Sha1Hash, StreamShortInputFailsWithoutChange) {
    std::istringstream in(std::string(39, 'a'));
    sha1_hash h = all_ff();
    in >> h;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(h, all_ff());
}

TEST(Sha1Hash, WorksAsUnorderedKey) {
    struct Hasher {
        std::size_t operator()(sha1_hash const& h) const { return hash_value(h); }
    };
    std::unordered_set<sha1_hash, Hasher> set;
    set.insert(make({{0, 1}}));
    set.insert(make({{0, 1}}));
    set.insert(make({{19, 1}}));
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
