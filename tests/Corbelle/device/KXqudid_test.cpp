// The identifier record codec: what encode writes, that decode undoes the masking, that
// checkValid accepts every encoded record and rejects every single-bit change of the
// masked part, and the hexadecimal helpers.
#include "Corbelle/device/KXqudid.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

using namespace corbelle;
using namespace std::chrono_literals;

namespace {

using Record = std::array<std::uint8_t, KXqudid::kRecordSize>;

// Words are stored low byte first: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t wordAt(const Record& r, std::size_t at) { return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8); }

} // namespace

TEST(KXqudid, EncodeWritesTheRecordThatDecodeReads) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    Record out {};
    // Twenty characters for a field of sixteen: TAIL lies beyond it and must not reach the record.
    const char text[] = "0123456789abcdefTAIL";
    ASSERT_EQ(KXqudid::encode(7, -5, 1700000123u, text, out.data()), 0);

    KXqudid::qudid_t record;
    ASSERT_EQ(KXqudid::decode(out.data(), &record), 0);
    EXPECT_EQ(record.random, wordAt(out, 0)); // never masked
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.kind, 7);
    EXPECT_EQ(record.value, -5);
    EXPECT_EQ(record.time, 1700000123u);
    EXPECT_EQ(std::memcmp(record.text.data(), text, 16), 0);

    // The check word is the XOR of the fourteen words after it, with the constant.
    std::uint16_t sum = 1 ^ 7 ^ static_cast<std::uint16_t>(-5 & 0xFFFF) ^ static_cast<std::uint16_t>(0xFFFF) ^
                        static_cast<std::uint16_t>(1700000123u & 0xFFFF) ^ static_cast<std::uint16_t>(1700000123u >> 16);
    // The text enters as eight words, low byte first. With the version, the kind, two halves of
    // the value and two of the time, that makes fourteen. For -5 the halves are 0xFFFB and 0xFFFF.
    for (int i = 0; i < 16; i += 2)
        sum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8);
    EXPECT_EQ(record.check, sum ^ KXqudid::qudid_check);

    // The masked bytes differ from the plain record: the codec does scramble.
    EXPECT_NE(std::memcmp(out.data() + 16, text, 16), 0);
}

// The sixteen text bytes split into 8 from the first text, 2 of the random word and 6 from the
// second. Both inputs are two characters too long, which shows where each is cut.
TEST(KXqudid, TheSecondFormPlacesTwoTextsAndAFurtherRandomWord) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    Record out {};
    ASSERT_EQ(KXqudid::encode(1, 0, 5u, "ABCDEFGHxx", "uvwxyz!!", out.data()), 0);
    KXqudid::qudid_t record;
    ASSERT_EQ(KXqudid::decode(out.data(), &record), 0);
    EXPECT_EQ(std::memcmp(record.text.data(), "ABCDEFGH", 8), 0);
    EXPECT_EQ(std::memcmp(record.text.data() + 10, "uvwxyz", 6), 0);
    EXPECT_EQ(KXqudid::checkValid(out.data()), 0);
    EXPECT_EQ(KXqudid::encode(1, 0, 5u, nullptr, "x", out.data()), -1);
    // The text is shorter than sixteen bytes here, so the null output has to be refused before the
    // text is copied.
    EXPECT_EQ(KXqudid::encode(1, 0, 5u, "x", nullptr), -1);
    EXPECT_EQ(KXqudid::decode(nullptr, &record), -1);
    EXPECT_EQ(KXqudid::checkValid(nullptr), -1);
}

// The clock moves only when the test advances it, so the first two records fall in one second
// although their texts differ.
TEST(KXqudid, RecordsOfOneSecondShareTheirRandomWord) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    Record a {}, b {};
    KXqudid::encode(1, 0, 1, "aaaaaaaaaaaaaaaa", a.data());
    KXqudid::encode(1, 0, 1, "bbbbbbbbbbbbbbbb", b.data());
    EXPECT_EQ(wordAt(a, 0), wordAt(b, 0));
    // Over many seconds the word takes many values (and so picks many keys).
    std::set<std::uint16_t> words;
    for (int i = 0; i < 200; ++i) {
        clock.advance(1s);
        KXqudid::encode(1, 0, 1, "aaaaaaaaaaaaaaaa", a.data());
        words.insert(wordAt(a, 0));
    }
    // Two of the 200 seconds may draw the same word by chance, so the bound stays well below 200.
    EXPECT_GT(words.size(), 150u);
}

TEST(KXqudid, CheckValidAcceptsEveryRecordAndRejectsEverySingleBitFlip) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    // The fixed seed gives the same thousand records in every run, so a failure can be repeated
    // from its record number.
    std::mt19937 random(42);
    for (int n = 0; n < 1000; ++n) {
        clock.advance(1s);
        char text[16];
        // The text can hold any byte, zero included, and has no terminator. encode must therefore
        // take exactly sixteen bytes and not treat it as a C string.
        for (char& c : text) c = static_cast<char>(random());
        Record record {};
        KXqudid::encode(static_cast<std::uint16_t>(random()), static_cast<int>(random()),
                        static_cast<std::uint32_t>(random()), text, record.data());
        ASSERT_EQ(KXqudid::checkValid(record.data()), 0) << "record " << n;
        // Starts after the random word in bytes 0 and 1, which is not masked. The other 30 bytes
        // give 240 flips a record, each tried on a fresh copy.
        for (std::size_t byte = 2; byte < KXqudid::kRecordSize; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                Record flipped = record;
                flipped[byte] ^= static_cast<std::uint8_t>(1u << bit);
                ASSERT_EQ(KXqudid::checkValid(flipped.data()), -1) << "record " << n << " byte " << byte << " bit " << bit;
            }
        }
    }
}

TEST(KXqudid, HexHelpers) {
    const std::uint8_t bytes[] = {0x00, 0x7F, 0xA5, 0xFF};
    EXPECT_EQ(byte2hexstr(bytes, 4), "007FA5FF");
    EXPECT_EQ(byte2hexstr(bytes, 0), "");

    struct Case {
        const char* hex;
        int length;
        int result;
        std::vector<std::uint8_t> bytes;
    };
    // Length 1 succeeds with no whole byte to compare, because its odd digit is dropped, while
    // length 0 and negative lengths are refused.
    const std::vector<Case> cases = {
        {"007FA5FF", 8, 0, {0x00, 0x7F, 0xA5, 0xFF}},
        {"007fa5ff", 8, -1, {}},          // lower case is refused
        {"0G", 2, -1, {}},
        {"ABC", 3, 0, {0xAB}},            // the odd last digit is ignored
        {"AB", 0, -1, {}},
        {"AB", -2, -1, {}},
        {"AB", 4, -1, {}},                // the text ends early: refused, not read past
        {"A", 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // Eight bytes leave room for the longest row, whose eight digits make four. Output is
        // compared only after success, so the contents after a refusal are left open.
        std::uint8_t out[8] = {};
        EXPECT_EQ(hexstr2byte(out, c.hex, c.length), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.bytes.size()), c.bytes);
        }
    }
    std::uint8_t out[2];
    EXPECT_EQ(hexstr2byte(nullptr, "AB", 2), -1);
    EXPECT_EQ(hexstr2byte(out, nullptr, 2), -1);

    // Round trip of every byte value.
    std::uint8_t all[256], back[256];
    // Every byte value once gives 512 digits, so each pair of upper-case digits is written and
    // read back.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string hex = byte2hexstr(all, 256);
    ASSERT_EQ(hexstr2byte(back, hex.c_str(), static_cast<int>(hex.size())), 0);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}
