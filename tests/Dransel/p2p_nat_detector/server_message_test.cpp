// The server message header, check sum, keyed XOR pass and both scramblers: table
// positions on an identity table, golden messages made by the Python twin
// (tests/support/python/own_server_codec.py, written apart from this code), tampering,
// refusals, and 10^4 random messages per family restored across the two codecs.
#include "libvelmora/p2p_nat_detector/server_message.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/random.hpp"
#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

namespace {

using bytes = std::vector<unsigned char>;

bytes from_hex(std::string hex) {
    const std::string raw = utility::string2hex(hex);
    return bytes(raw.begin(), raw.end());
}

// Positions a..b (inclusive) stepping by `step`, each expanded to `width` bytes.
std::vector<int> run(int a, int b, int step, int width) {
    std::vector<int> out;
    for (int p = a; p <= b; p += step)
        for (int k = 0; k < width; ++k) out.push_back(p + k);
    return out;
}

std::vector<int> cat(std::vector<std::vector<int>> parts) {
    std::vector<int> out;
    for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct family {
    char const* name;  // the twin's name
    int (*encrypt)(unsigned char*, int);
    int (*decrypt)(unsigned char*, int);
    int (*getlen)(unsigned char const*);
    int short_result;  // decrypt's answer below 16 bytes
};

const family families[] = {
    {"relay", p2p::krovs_agentd::encrypt, p2p::krovs_agentd::decrypt, p2p::krovs_agentd::getlen, 0},
    {"nat", p2p::nat_detector::encrypt, p2p::nat_detector::decrypt, p2p::nat_detector::getlen, -1},
};

// A clear message as an encoder writes it: header, `body` bytes, a random tail.
bytes make_message(int body, std::uint16_t command, std::uint16_t session) {
    bytes m(p2p::server_header_len + body + p2p::server_max_tail_len);
    for (int i = 0; i < body; ++i) m[p2p::server_header_len + i] = static_cast<unsigned char>(utility::random());
    const int len = p2p::server_header_len + body;
    const int tail = p2p::create_random_tail(m.data() + len);
    p2p::encode_header(m.data(), len, tail, command, session);
    m.resize(len + tail);
    return m;
}

}  // namespace

// With table byte i = i and mask 0, each scrambled byte shows the table position used.
TEST(KeyedXor, TablePositionsFollowEachFamilysRule) {
    unsigned char identity[128];
    std::iota(std::begin(identity), std::end(identity), 0);
    struct row_case {
        p2p::key_walk walk;
        int row, len;
        std::vector<int> expected;
    } const cases[] = {
        // NAT, row 15, 24 bytes: 120 then back to 0; bytes 124-127 never serve a group.
        {p2p::key_walk::nat_detector, 15, 24, cat({run(120, 120, 4, 4), run(0, 12, 4, 4)})},
        // Relay, row 1, the 155-byte proxy request: 8 … 124 wrap to 0 … 24; rest 28-30.
        {p2p::key_walk::relay, 1, 155, cat({run(8, 124, 4, 4), run(0, 24, 4, 4), {28, 29, 30}})},
        // Relay, 38 bytes: the 2-byte rest continues after the groups (40, 41).
        {p2p::key_walk::relay, 1, 38, cat({run(8, 36, 4, 4), {40, 41}})},
        // Relay wraps in the rest as well: row 15, 23 bytes: groups 120, 124, 0, 4; rest 8-10.
        {p2p::key_walk::relay, 15, 23, cat({run(120, 124, 4, 4), run(0, 4, 4, 4), {8, 9, 10}})},
        // Relay length counts modulo 256: 256 + 20 scrambles like 20.
        {p2p::key_walk::relay, 2, 276, run(16, 28, 4, 4)},
        // NAT rest restarts at 8 x row + floor4(L): row 0, 38 bytes -> 36, 37.
        {p2p::key_walk::nat_detector, 0, 38, cat({run(0, 28, 4, 4), {36, 37}})},
        // ... and at 0 when that reaches 128: row 15, 27 bytes -> 120 + 24 = 144.
        {p2p::key_walk::nat_detector, 15, 27, cat({run(120, 120, 4, 4), run(0, 12, 4, 4), {0, 1, 2}})},
        // row 12, 42 bytes: 96 + 40 = 136 -> 0; the groups pass 120 and go back to 0.
        {p2p::key_walk::nat_detector, 12, 42, cat({run(96, 120, 4, 4), run(0, 4, 4, 4), {0, 1}})},
        // Exactly at the limit: row 12, 35 bytes -> 96 + 32 = 128 -> 0; row 11, 42 -> 88 + 40.
        {p2p::key_walk::nat_detector, 12, 35, cat({run(96, 120, 4, 4), {0, 1, 2}})},
        {p2p::key_walk::nat_detector, 11, 42, cat({run(88, 120, 4, 4), {0, 1}})},
        // row 11, 39 bytes: 88 + 36 = 124 stays, the groups ended at 116.
        {p2p::key_walk::nat_detector, 11, 39, cat({run(88, 116, 4, 4), {124, 125, 126}})},
        // row 15, 31 bytes: 120 + 28 = 148 -> 0 after groups 120, 0 ... 16.
        {p2p::key_walk::nat_detector, 15, 31, cat({run(120, 120, 4, 4), run(0, 16, 4, 4), {0, 1, 2}})},
    };
    for (auto const& c : cases) {
        bytes msg(c.len, 0);
        msg[2] = static_cast<unsigned char>(c.row << 4 | 1);
        const int effective = c.walk == p2p::key_walk::relay ? c.len % 256 : c.len;
        EXPECT_EQ(p2p::keyed_xor(identity, msg.data(), c.len, c.walk), effective);
        std::vector<int> seen(msg.begin() + 4, msg.begin() + effective);
        EXPECT_EQ(seen, c.expected) << "row " << c.row << ", length " << c.len;
        for (int i = effective; i < c.len; ++i) ASSERT_EQ(msg[i], 0) << "byte " << i << " past the scrambled length";
    }
}

// Groups take the mask word (m0 m1 m0 m1), the rest does not.
TEST(KeyedXor, MaskWordReachesGroupsOnly) {
    unsigned char zero[128] = {};
    for (auto walk : {p2p::key_walk::relay, p2p::key_walk::nat_detector}) {
        bytes msg(38, 0);
        msg[0] = 0xA5;
        msg[1] = 0x3C;
        msg[2] = 0x71;
        p2p::keyed_xor(zero, msg.data(), 38, walk);
        for (int i = 4; i < 36; ++i) EXPECT_EQ(msg[i], i % 2 == 0 ? 0xA5 : 0x3C) << i;
        EXPECT_EQ(msg[36], 0);
        EXPECT_EQ(msg[37], 0);
    }
}

TEST(ServerHeader, FieldsAndCheckSum) {
    unsigned char h[16];
    p2p::encode_header(h, 24, 5, 1025, 0x1234);
    EXPECT_EQ(bytes(h, h + 16), from_hex("000000180000001D0401000112340000"));

    // RFC 1071's example words (0001 f203 f4f5 f6f7, sum ddf2) give 220d; bytes 14-15
    // count as zero whatever they hold; an odd last byte is padded with a zero byte.
    bytes m = from_hex("0001F203F4F5F6F7000000000000ABCD");
    EXPECT_FALSE(p2p::server_check_sum(m.data(), 16));
    EXPECT_EQ(m[14], 0x22);
    EXPECT_EQ(m[15], 0x0D);
    EXPECT_TRUE(p2p::server_check_sum(m.data(), 16));
    m.push_back(0x01);
    EXPECT_FALSE(p2p::server_check_sum(m.data(), 17));
    EXPECT_EQ(m[14], 0x21);
    EXPECT_EQ(m[15], 0x0D);

    // Below 16 bytes the test fails and nothing is written.
    bytes small = from_hex("0001F203F4F5F6F70000000000");
    const bytes before = small;
    EXPECT_FALSE(p2p::server_check_sum(small.data(), 15));
    EXPECT_EQ(small, before);
}

TEST(ServerHeader, RandomTailIsZeroToSevenRandomBytes) {
    bool seen[8] = {};
    for (int i = 0; i < 2000; ++i) {
        unsigned char buf[9];
        std::memset(buf, 0xEE, sizeof buf);
        const int n = p2p::create_random_tail(buf);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 7);
        seen[n] = true;
        ASSERT_EQ(buf[7], 0xEE);
        ASSERT_EQ(buf[8], 0xEE);
    }
    for (int n = 0; n < 8; ++n) EXPECT_TRUE(seen[n]) << n;
}

// Messages scrambled by the twin with a fixed mask word and key row: restoring them
// pins both compiled-in tables and both position rules.
TEST(ServerScramblers, RestoreTheTwinsGoldenMessages) {
    struct golden {
        family const& f;
        char const* clear;
        char const* wire;
        int len;
    } const cases[] = {
        {families[0],  // command 305, row 1, 38 bytes (2-byte rest), 3-byte tail
         "00000026000000290131000101020000303132333435363738396162636465666768696a6b6c010203",
         "beef11e77f06b422d7c77a1531046370feebafa98e297b9ad621269fd036ab209b4c4ddcb0fb010203", 38},
        {families[0],  // command 306, row 1, 155 bytes: the table wraps
         "0000009b0000009b013200010007000000070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7ee"
         "f5fc030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b222930373e454c53"
         "5a61686f767d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f565d646b727980878e959ca3aab1b8"
         "bfc6",
         "5a5a115a9bb3502533719ea0d4b41b362a68773a428a83293292e50503bc489a68e6be860d5e107f593e5647fb994c76b13cea"
         "f51daa71562b8a5b220bd048086c94a733164f9ceaac1bfc33361491afde45bee74a558db2cb0d56d4be16baf052209d920c49"
         "4e973caad916fd40b83cb372ea4317cb6bd16c8f5bee77afb9515f0d0129b7806aff7a0cc8fcb0d837aaaae8f7bac20a03a9e8"
         "483f",
         155},
        {families[1],  // command 1025, row 15, 24 bytes, 2-byte tail
         "000000180000001a040100010a0b00004142434445464748eeff", "0f0ff12a3dba81a33e26d5fff2eeab8b7485d0caf6e9efa0eeff",
         24},
        {families[1],  // command 1026, row 15, 27 bytes: the rest restarts at 0
         "0000001b0000001b04020001000900004142434445464748494a4b",
         "c3a5f129f1104d08f28f19553446260db82f1c603a43230a7c6291", 27},
        {families[1],  // command 1024, row 6, 42 bytes, 1-byte tail
         "0000002a0000002b04000001ffff0000626f6479626f6479626f6479626f6479626f6479626f64792e2e07",
         "0001617e5471332ddf2194a30e30a68e120d06953e1f18a3010d6f82d3e4b424509b6e1cbb34ea29f9b307", 42},
    };
    for (auto const& c : cases) {
        const bytes clear = from_hex(c.clear);
        bytes wire = from_hex(c.wire);
        const bytes sent = wire;
        EXPECT_EQ(c.f.getlen(wire.data()), static_cast<int>(clear.size())) << c.f.name << " " << c.len;
        EXPECT_EQ(wire, sent) << "getlen changed the message";
        ASSERT_EQ(c.f.decrypt(wire.data(), static_cast<int>(wire.size())), c.len) << c.f.name << " " << c.len;
        EXPECT_EQ(bytes(wire.begin() + 3, wire.begin() + 14), bytes(clear.begin() + 3, clear.begin() + 14));
        EXPECT_EQ(bytes(wire.begin() + 16, wire.end()), bytes(clear.begin() + 16, clear.end()));
        EXPECT_EQ(bytes(wire.begin(), wire.begin() + 3), bytes(sent.begin(), sent.begin() + 3));
    }
}

// Any change from byte 4 to L-1, or of the scheme nibble, is caught; the tail is not
// covered; too few bytes are refused.
TEST(ServerScramblers, TamperingAndShortInput) {
    for (auto const& f : families) {
        const bytes clear = make_message(22, 288, 77);
        bytes wire = clear;
        const int len = clear[3];
        ASSERT_EQ(f.encrypt(wire.data(), static_cast<int>(wire.size())), len);
        const int total = static_cast<int>(wire.size());
        EXPECT_EQ(f.getlen(wire.data()), total) << f.name;

        for (int i = 4; i < len; ++i) {
            for (unsigned char flip : {0x01, 0x80}) {
                bytes t = wire;
                t[i] ^= flip;
                EXPECT_EQ(f.decrypt(t.data(), total), 0) << f.name << " byte " << i;
            }
        }
        for (int nibble = 0; nibble < 16; ++nibble) {
            if (nibble == 1) continue;
            bytes t = wire;
            t[2] = static_cast<unsigned char>((t[2] & 0xF0) | nibble);
            EXPECT_EQ(f.decrypt(t.data(), total), 0) << f.name << " scheme " << nibble;
        }
        bytes tail = wire;
        tail.push_back(0);  // at least one tail byte to change
        tail.back() ^= 0xFF;
        EXPECT_EQ(f.decrypt(tail.data(), static_cast<int>(tail.size())), len) << f.name << " tail";

        bytes cut = wire;
        EXPECT_EQ(f.decrypt(cut.data(), len - 1), 0) << f.name << " fewer bytes than L";
        for (int n : {0, 8, 15}) {
            bytes s = wire;
            EXPECT_EQ(f.decrypt(s.data(), n), f.short_result) << f.name << " " << n;
        }
    }
}

// Two scrambles of one message differ on the wire and restore to the same message.
TEST(ServerScramblers, EachScrambleIsFresh) {
    for (auto const& f : families) {
        const bytes clear = make_message(40, 1026, 3);
        int differing = 0;
        for (int round = 0; round < 8; ++round) {
            bytes a = clear, b = clear;
            f.encrypt(a.data(), static_cast<int>(a.size()));
            f.encrypt(b.data(), static_cast<int>(b.size()));
            if (a != b) ++differing;
            for (bytes* w : {&a, &b}) {
                ASSERT_EQ(f.decrypt(w->data(), static_cast<int>(w->size())), clear[3]);
                EXPECT_EQ(bytes(w->begin() + 3, w->begin() + 14), bytes(clear.begin() + 3, clear.begin() + 14));
                EXPECT_EQ(bytes(w->begin() + 16, w->end()), bytes(clear.begin() + 16, clear.end()));
            }
        }
        // A repeat needs the same 16-bit mask (and, for the NAT family, row) twice.
        EXPECT_GE(differing, 7) << f.name;
    }
}

TEST(ServerScramblers, EncryptRefusesShortBuffers) {
    // Relay: below 16 bytes or below L, nothing happens.
    for (int buf_len : {15, 37}) {
        bytes m = make_message(22, 305, 1);  // L = 38
        const bytes before = m;
        EXPECT_EQ(p2p::krovs_agentd::encrypt(m.data(), buf_len), 0) << buf_len;
        EXPECT_EQ(m, before);
    }
    // NAT: -1 below 16 bytes, untouched.
    bytes m = make_message(8, 1025, 1);
    const bytes before = m;
    EXPECT_EQ(p2p::nat_detector::encrypt(m.data(), 15), -1);
    EXPECT_EQ(m, before);
    // NAT with L beyond the buffer: 0, unscrambled, and nothing read past the buffer
    // (the buffer is exactly 20 bytes on the heap; AddressSanitizer sees any overrun).
    std::vector<unsigned char> exact(20);
    p2p::encode_header(exact.data(), 40, 0, 1025, 1);
    const std::vector<unsigned char> header = exact;
    EXPECT_EQ(p2p::nat_detector::encrypt(exact.data(), 20), 0);
    EXPECT_EQ(std::vector<unsigned char>(exact.begin() + 3, exact.end()),
              std::vector<unsigned char>(header.begin() + 3, header.end()));
}

// 10^4 random messages per family: the twin restores what this code scrambled, and
// this code restores what the twin scrambled, byte for byte.
TEST(ServerScramblers, TwinRestoresAndIsRestored) {
    support::TempDir dir;
    for (auto const& f : families) {
        std::vector<bytes> clear;
        std::string ours, theirs;
        for (int i = 0; i < 10000; ++i) {
            const int body = static_cast<int>(utility::random() % (255 - 16 + 1));
            clear.push_back(make_message(body, static_cast<std::uint16_t>(utility::random()),
                                         static_cast<std::uint16_t>(utility::random())));
            bytes wire = clear.back();
            ASSERT_EQ(f.encrypt(wire.data(), static_cast<int>(wire.size())), 16 + body);
            for (bytes const* b : {&wire, &clear.back()}) {
                std::string& out = b == &wire ? ours : theirs;
                out.push_back(static_cast<char>(b->size() >> 8));
                out.push_back(static_cast<char>(b->size()));
                out.append(b->begin(), b->end());
            }
        }
        const std::string name = f.name;
        std::ofstream(dir.file(name + ".ours"), std::ios::binary) << ours;
        std::ofstream(dir.file(name + ".clear"), std::ios::binary) << theirs;
        for (auto const& [action, in, out] : {std::tuple{"restore", ".ours", ".restored"},
                                              std::tuple{"scramble", ".clear", ".theirs"}}) {
            support::ChildProcess python({"/usr/bin/python3", "-B", support::pythonStandInScript("own_server_codec.py"),
                                          action, name, dir.file(name + in), dir.file(name + out)});
            ASSERT_TRUE(support::waitForFile(dir.file(name + out), python, std::chrono::minutes(2))) << action;
        }
        std::ifstream restored_in(dir.file(name + ".restored"), std::ios::binary);
        const std::string restored((std::istreambuf_iterator<char>(restored_in)), {});
        std::ifstream theirs_in(dir.file(name + ".theirs"), std::ios::binary);
        const std::string scrambled((std::istreambuf_iterator<char>(theirs_in)), {});
        std::size_t at = 0, at2 = 0;
        for (bytes const& c : clear) {
            // Twin restored ours: result L, then the message.
            ASSERT_LE(at + 4 + c.size(), restored.size());
            const int result = static_cast<std::int16_t>(static_cast<unsigned char>(restored[at]) << 8 |
                                                         static_cast<unsigned char>(restored[at + 1]));
            ASSERT_EQ(result, c[3]) << name;
            bytes back(restored.begin() + at + 4, restored.begin() + at + 4 + c.size());
            at += 4 + c.size();
            ASSERT_EQ(bytes(back.begin() + 3, back.begin() + 14), bytes(c.begin() + 3, c.begin() + 14)) << name;
            ASSERT_EQ(bytes(back.begin() + 16, back.end()), bytes(c.begin() + 16, c.end())) << name;
            // Ours restores the twin's.
            ASSERT_LE(at2 + 2 + c.size(), scrambled.size());
            bytes wire(scrambled.begin() + at2 + 2, scrambled.begin() + at2 + 2 + c.size());
            at2 += 2 + c.size();
            ASSERT_EQ(f.getlen(wire.data()), static_cast<int>(c.size())) << name;
            ASSERT_EQ(f.decrypt(wire.data(), static_cast<int>(wire.size())), c[3]) << name;
            ASSERT_EQ(bytes(wire.begin() + 3, wire.begin() + 14), bytes(c.begin() + 3, c.begin() + 14)) << name;
            ASSERT_EQ(bytes(wire.begin() + 16, wire.end()), bytes(c.begin() + 16, c.end())) << name;
        }
        EXPECT_EQ(at, restored.size());
        EXPECT_EQ(at2, scrambled.size());
    }
}
