// Tests of the bit array: wire byte order, cached count, resizing and iteration.
#include "libvelmora/utility/bitfield.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using libvelmora::utility::bitfield;

// Copies by explicit length, so zero bytes inside the array stay part of the compared text.
std::string image(bitfield const& b) { return std::string(b.data(), std::size_t(b.num_bytes())); }

// Recounts bit by bit, as a check on the cached number that count() answers.
int counted(bitfield const& b) {
    int n = 0;
    for (int i = 0; i < b.size(); ++i) n += b.get_bit(i) ? 1 : 0;
    return n;
}

std::vector<bool> walk(bitfield const& b) {
    std::vector<bool> bits;
    for (auto it = b.begin(); it != b.end(); ++it) bits.push_back(*it);
    return bits;
}

TEST(Bitfield, EmptyArray) {
    // A negative size is treated like 0: no storage and a null data().
    for (int n : {0, -5}) {
        bitfield const b(n);
        EXPECT_EQ(b.size(), 0);
        EXPECT_EQ(b.count(), 0);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(b.num_words(), 0);
        EXPECT_EQ(b.num_bytes(), 0);
        EXPECT_TRUE(b.begin() == b.end());
    }
    bitfield const d;
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(d.begin() == d.end());
}

// Bit 0 is the highest bit of byte 0. Bit 9 falls in byte 1 at position 9 - 8 = 1, so its mask is
// 0x80 >> 1 = 0x40.
TEST(Bitfield, WireByteOrder) {
    bitfield b(10);
    b.set_bit(0);
    b.set_bit(9);
    EXPECT_EQ(image(b), std::string("\x80\x40", 2));
    EXPECT_EQ(b.count(), 2);
    EXPECT_TRUE(b[0]);
    EXPECT_FALSE(b[1]);
    EXPECT_TRUE(b.get_bit(9));
}

// Ten bits take (10 + 7) / 8 = 2 bytes, and the second keeps just its top two bits: 0xff becomes
// 0xc0. Left uncleared, the other six would raise the count to 16.
TEST(Bitfield, AssignClearsBitsPastSize) {
    bitfield const b("\xff\xff", 10);
    EXPECT_EQ(b.size(), 10);
    EXPECT_EQ(b.count(), 10);
    EXPECT_EQ(image(b), std::string("\xff\xc0", 2));

    // Only (n + 7) / 8 bytes are read; bits past them are clear.
    bitfield const c("\xff\xff\xff\xff\xff", 33);
    EXPECT_EQ(c.count(), 33);
    EXPECT_EQ(c.num_words(), 2);
    EXPECT_EQ(image(c), std::string("\xff\xff\xff\xff\x80", 5));

    bitfield d("\xff", 8);
    d.assign("\x01", 0);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.count(), 0);
}

TEST(Bitfield, ResizeKeepsCountExact) {
    bitfield b(40);
    for (int i = 0; i < 40; ++i) b.set_bit(i);
    EXPECT_EQ(b.count(), 40);

    b.resize(33);
    EXPECT_EQ(b.size(), 33);
    EXPECT_EQ(b.count(), 33);
    EXPECT_EQ(counted(b), 33);

    // Bits 33 to 39 were set before the shrink and lie in the same 32-bit word as bit 32, so stale
    // ones would reappear here if shrinking had not cleared them.
    b.resize(64);
    EXPECT_EQ(b.size(), 64);
    EXPECT_EQ(b.count(), 33);
    for (int i = 33; i < 64; ++i) EXPECT_FALSE(b.get_bit(i)) << i;
    for (int i = 0; i < 33; ++i) EXPECT_TRUE(b.get_bit(i)) << i;

    // Growing across many words keeps the old bits in place.
    b.resize(1000);
    EXPECT_EQ(b.count(), 33);
    EXPECT_EQ(counted(b), 33);

    b.resize(0);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.data(), nullptr);
}

// The cached count may move only when a bit really changes, so repeating a set or a clear must
// leave it alone.
TEST(Bitfield, SetAndClearChangeCountOnce) {
    bitfield b(20);
    b.set_bit(5);
    b.set_bit(5);
    EXPECT_EQ(b.count(), 1);
    b.clear_bit(6);
    EXPECT_EQ(b.count(), 1);
    b.clear_bit(5);
    b.clear_bit(5);
    EXPECT_EQ(b.count(), 0);
    EXPECT_FALSE(b.get_bit(5));

    b.set_bit(19);
    b.set_bit(0);
    b.clear_all();
    EXPECT_EQ(b.size(), 20);
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(image(b), std::string(3, '\0'));
}

TEST(Bitfield, IteratorEnds) {
    // 32 bits end one word past the only word; 33 bits end in word 1 at bit 1.
    for (int n : {1, 31, 32, 33, 64, 65}) {
        bitfield b(n);
        // A period of 3 does not divide the 32-bit word, so an iterator that repeated or skipped a
        // word would show a shifted pattern.
        for (int i = 0; i < n; i += 3) b.set_bit(i);
        std::vector<bool> bits = walk(b);
        // Fatal on failure, because the next loop indexes bits up to n - 1.
        ASSERT_EQ(int(bits.size()), n) << n;
        for (int i = 0; i < n; ++i) EXPECT_EQ(bits[std::size_t(i)], i % 3 == 0) << n << ":" << i;

        // end() is exactly the position reached after size() steps.
        auto it = b.begin();
        for (int i = 0; i < n; ++i) ++it;
        EXPECT_TRUE(it == b.end()) << n;
    }
}

TEST(Bitfield, CopyAndSelfAssignment) {
    // 20 bits keep the top half of the third byte, so the count is 4 + 4 + 4 = 12.
    bitfield a("\xa5\x5a\xff", 20);
    int const count = a.count();
    std::string const bytes = image(a);

    bitfield b(a);
    EXPECT_EQ(b.size(), 20);
    EXPECT_EQ(b.count(), count);
    EXPECT_EQ(image(b), bytes);
    EXPECT_NE(b.data(), a.data());
    // Bit 1 is clear in 0xa5, so setting it in b would show in a if the two shared storage. It
    // also gives b the extra bit expected after the move below.
    b.set_bit(1);
    EXPECT_FALSE(a.get_bit(1));

    bitfield& alias = a;
    // Self-assignment: releasing the old storage before copying would lose the bits.
    a = alias;
    EXPECT_EQ(a.size(), 20);
    EXPECT_EQ(a.count(), count);
    EXPECT_EQ(image(a), bytes);

    bitfield c(100);
    c = a;
    EXPECT_EQ(c.size(), 20);
    EXPECT_EQ(c.count(), count);
    EXPECT_EQ(image(c), bytes);

    c = bitfield();
    EXPECT_TRUE(c.empty());

    bitfield moved(std::move(b));
    EXPECT_EQ(moved.size(), 20);
    EXPECT_EQ(moved.count(), count + 1);
}

TEST(Bitfield, UpdateCountAfterWritingThroughData) {
    bitfield b(12);
    b.data()[0] = '\x0f';
    b.data()[1] = '\xff';
    // Writes through data() bypass the cached count. Trailing bits are cleared first: 0xff becomes
    // 0xf0, so the recount finds 4 + 4 = 8 and not 12.
    b.clear_trailing_bits();
    EXPECT_EQ(b.update_count(), 8);
    EXPECT_EQ(b.count(), 8);
    EXPECT_EQ(image(b), std::string("\x0f\xf0", 2));
}

} // namespace
