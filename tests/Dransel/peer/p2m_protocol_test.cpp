// The media-server header: scrambling both ways, the pinned key table, session ids and
// the frames this engine sends.
#include "libvelmora/peer/p2m_protocol.hpp"

#include "codec_test_util.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using libvelmora::peer::ms_head_protocol;
using libvelmora::peer::p2m_protocol;
using peer_test::hex;
using header = ms_head_protocol::nzel_header_t;

// Takes the header by value, so that the change to network order doesn't reach the caller's copy.
// The 14 bytes are the scramble word (4), length (4), command, version and session (2 each).
std::string wire(header h) {
    h.itemston();
    std::string out(14, '\0');
    h.write(out.data());
    return out;
}

// The scramble word is left out: it is 0 in the plain header and carries the mark, key index and
// salt after encoding.
bool same(header const& a, header const& b) {
    return a.length == b.length && a.command == b.command && a.version == b.version && a.session == b.session;
}

TEST(peer_codec_media, ScrambleAndDescrambleRandomHeaders) {
    // A fixed seed repeats the same header fields on each run; the scramble words come from the
    // codec's own random source.
    std::mt19937 gen(7);
    std::set<std::uint32_t> words;
    for (int i = 0; i < 1000; ++i) {
        header const plain(0, gen(), static_cast<std::uint16_t>(gen()), static_cast<std::uint16_t>(gen()),
                           static_cast<std::uint16_t>(gen()));
        header h = plain;
        ms_head_protocol::encode_nzel_header(h);
        EXPECT_EQ((h.scramble >> 8) & 0xF, 0x01u) << "mark 1 in bits 8-11";
        EXPECT_EQ(h.scramble & 0xFF, 0u);
        words.insert(h.scramble);
        // Through the wire order and back, then descrambled.
        std::string const bytes = wire(h);
        header back;
        back.read(bytes.data());
        // Host order has to be restored before descrambling, the reverse of the sending side,
        // which scrambles first and converts afterwards.
        back.itemstoh();
        EXPECT_EQ(ms_head_protocol::decode_nzel_header(back), 0);
        EXPECT_TRUE(same(back, plain)) << i;
    }
    // The bound leaves room for a few repeated words among 1000 draws.
    EXPECT_GT(words.size(), 900u) << "scramble words are drawn at random";
}

TEST(peer_codec_media, GoldenHeadersPinTheKeyTable) {
    // r = 0x0001234A: key index 0xA, salt 0x1234; r = 0x000FFFF0: index 0, salt 0xFFFF.
    header a(0, 18, 0x0603, 1, 0x0102);
    // Passing r makes the output repeatable. Its low 4 bits pick the key and the next 16 are the
    // salt, giving the word 1234 a1 00. The fields are then XORed with one 16-bit value, here
    // 0x0151: command 0x0603 becomes 0x0752, version 1 becomes 0x0150, and both halves of the
    // length are treated alike, so 0x00000012 becomes 0x01510143.
    ms_head_protocol::encode_nzel_header(a, 0x0001234Au);
    EXPECT_EQ(wire(a), hex("1234 a1 00 0151 0143 0752 0150 0053"));
    header b(0, 0x00010036, 0x0601, 1, 0xFFFF);
    ms_head_protocol::encode_nzel_header(b, 0x000FFFF0u);
    EXPECT_EQ(wire(b), hex("ffff 01 00 e27c e24b e47c e27c 1d82"));
}

TEST(peer_codec_media, UnmarkedHeaderIsLeftPlain) {
    // Bits 8 to 11 of this scramble word are 0 instead of 1, so decoding returns -1 and must leave
    // the fields as they are.
    header h(0x12340000, 30, 0x0608, 1, 5);
    EXPECT_EQ(ms_head_protocol::decode_nzel_header(h), -1);
    EXPECT_EQ(h.length, 30u);
    EXPECT_EQ(h.command, 0x0608);
    h.itemston();
    // The command starts at byte 8, after the scramble word and the length.
    EXPECT_EQ(wire(header(0x12340000, 30, 0x0608, 1, 5)).substr(8, 2), hex("0608"));
    h.itemstoh();
    EXPECT_EQ(h.scramble, 0x12340000u);
}

TEST(peer_codec_media, SessionIdsSkipZeroAfterWrap) {
    support::TempHome home;
    p2m_protocol codec;
    std::uint16_t const first = codec.get_session_id();
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 1024);
    std::uint16_t prev = first;
    bool wrapped = false;
    // The first id is at most 1024, so 0xFFFF comes up well within 70000 steps; the bound ends the
    // loop if the ids never wrap.
    for (int i = 0; i < 70000 && !wrapped; ++i) {
        std::uint16_t const id = codec.get_session_id();
        // After 0xFFFF comes 1, because 0 is not handed out as a session id.
        if (prev == 0xFFFF) {
            EXPECT_EQ(id, 1);
            wrapped = true;
        } else {
            EXPECT_EQ(id, prev + 1);
        }
        prev = id;
    }
    EXPECT_TRUE(wrapped);
}

TEST(peer_codec_media, SentFramesCarryVersionOneAndSuccessiveSessions) {
    support::TempHome home;
    p2m_protocol codec;
    peer_test::peer_node interested(2);
    std::vector<std::uint16_t> sessions;
    for (int i = 0; i < 3; ++i) {
        // The whole frame is 18 bytes, the 14-byte header and 4 more, and the length field counts
        // the header too.
        int len = 18;
        std::vector<char> buf(18);
        ASSERT_EQ(codec.encode_protocol(interested, buf.data(), len), 18);
        header h;
        h.read(buf.data());
        h.itemstoh();
        ASSERT_EQ(ms_head_protocol::decode_nzel_header(h), 0);
        EXPECT_EQ(h.length, 18u);
        EXPECT_EQ(h.command, p2m_protocol::cmd_interested);
        EXPECT_EQ(h.version, 1);
        sessions.push_back(h.session);
        // Byte 3 is the low byte of the scramble word, which stays 0 on the wire.
        EXPECT_EQ(buf[3], 0);
    }
    // Each encoded frame uses up one session id. With a first id of at most 1024, no wrap can fall
    // between these three.
    EXPECT_EQ(sessions[1], sessions[0] + 1);
    EXPECT_EQ(sessions[2], sessions[1] + 1);
}

}  // namespace
