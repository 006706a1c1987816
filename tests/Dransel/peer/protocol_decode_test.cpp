// Decoding of the three peer framings: one table of wire inputs, each fed whole, byte
// by byte and in random pieces, with the same messages and consumption expected.
#include "libvelmora/peer/protocol_interface.hpp"

#include "codec_test_util.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/peer/bt_protocol.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer/p2m_protocol.hpp"
#include "libvelmora/peer/p2p_protocol.hpp"
#include "support/peer_codec_peer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace peer_test;
using libvelmora::peer::create_protocol;
using libvelmora::peer::ms_head_protocol;
using libvelmora::peer::protocol_type;

constexpr auto own = libvelmora::peer::protocol_p2p;
constexpr auto media = libvelmora::peer::protocol_p2m;
constexpr auto bt = libvelmora::peer::protocol_bt;

// A media-server header as it lies on the wire; scrambled with `r` unless plain.
std::string media_header(std::uint32_t length, std::uint16_t command, std::uint16_t version = 1,
                         std::uint16_t session = 7, std::optional<std::uint32_t> r = std::nullopt) {
    // The scramble word starts at 0, which carries no mark, so without `r` the codec takes the
    // header as plain.
    ms_head_protocol::nzel_header_t h(0, length, command, version, session);
    // Scrambling works on host-order fields, so it has to come before itemston.
    if (r) ms_head_protocol::encode_nzel_header(h, *r);
    h.itemston();
    std::string out(14, '\0');
    h.write(out.data());
    return out;
}

// One input and what its first decode must return: a positive result is the frame length, -1 asks
// for more bytes, and -2 rejects the input.
struct Row {
    char const* name;
    protocol_type kind;
    std::string bytes;
    int result;  // of the first decode over the whole input
    // Runs only when the decode returned a positive length; rows that expect -2 leave it empty.
    std::function<void(Event const&)> check = {};
};

// `total` counts the 4-byte length field, which does not count itself: for 20480 the field holds
// 20476. It must be at least 13 (4 + 1 + 4 + 4), or the resize would cut into the head instead of
// adding filler.
std::string piece_frame(std::uint32_t total, char command_byte) {
    // length field, id, index 3, begin 16384, then filler up to `total` bytes
    std::string f = be32(total - 4) + std::string(1, command_byte) + be32(3) + be32(16384);
    f.resize(total, 'x');
    return f;
}

// Limits come in pairs, one input at the bound and one just past it: 20480 and 20481 for the two
// peer framings, and 32 MiB of block data after a 22-byte head for the media framing. The "short"
// rows declare a body one byte smaller than their command needs. Inputs may also hold bytes beyond
// the frame, as in "media plain header", where 18 is the answer and the rest must stay unread.
std::vector<Row> rows() {
    std::string const ih(20, 'I'), pid(20, 'P');
    std::string const bt_shake(libvelmora::peer::bt_handshake(ih.data(), 20, pid.data(), 20).data(), 68);
    return {
        {"bt keep-alive", bt, hex("00000000"), 4, [](Event const& e) { EXPECT_EQ(e.type, -1); }},
        {"own keep-alive", own, hex("00 00 00 01 88"), 5, [](Event const& e) { EXPECT_EQ(e.type, 136); }},
        {"own length 0", own, hex("00000000"), -2},
        {"bt frame of 20480", bt, piece_frame(20480, 7), 20480,
         [](Event const& e) {
             // The frame bound covers the length field and head as well, so the largest block is
             // 20480 - 13 = 20467 bytes.
             EXPECT_EQ(e.type, 7);
             EXPECT_EQ(e.payload_len, 20480 - 13);
         }},
        {"bt frame of 20481", bt, piece_frame(20481, 7), -2},
        {"own frame of 20480", own, piece_frame(20480, 39), 20480,
         [](Event const& e) { EXPECT_EQ(e.payload, std::string(20480 - 13, 'x')); }},
        {"own frame of 20481", own, piece_frame(20481, 39), -2},
        {"bt have short", bt, hex("00000004 04 000001"), -2},
        {"bt request short", bt, hex("0000000c 06 00000001 00000002 000040"), -2},
        {"bt piece short", bt, hex("00000008 07 00000001 000000"), -2},
        {"bt port short", bt, hex("00000002 09 1a"), -2},
        {"bt extended short", bt, hex("00000001 14"), -2},
        {"own have short", own, hex("00000004 24 000001"), -2},
        {"own request short", own, hex("0000000c 26 00000001 00000002 000040"), -2},
        {"own piece short", own, hex("00000008 27 00000001 000000"), -2},
        {"own command 0 is choke", own, hex("00000001 00"), 5, [](Event const& e) { EXPECT_EQ(e.type, 0); }},
        {"own command 32 is choke", own, hex("00000001 20"), 5, [](Event const& e) { EXPECT_EQ(e.type, 0); }},
        {"own cancel consumed", own, hex("0000000d 28 00000001 00000002 00004000"), 17,
         [](Event const& e) { EXPECT_EQ(e.type, -1); }},
        {"own unknown consumed", own, hex("00000003 50 0102"), 7, [](Event const& e) { EXPECT_EQ(e.type, -1); }},
        {"own have", own, hex("00000005 24 0000002a"), 9,
         [](Event const& e) {
             // In this framing the command byte 0x24 gives type 4, as 0x27 gives 7 and 0x20 gives
             // 0. The index arrives high byte first and is kept in the machine's order, so 0x2a is
             // the first byte here on a little-endian host.
             EXPECT_EQ(e.type, 4);
             EXPECT_EQ(e.header.substr(0, 4), std::string("\x2a\0\0\0", 4));
         }},
        {"bt unknown id kept", bt, hex("00000005 0d 00000001"), 9, [](Event const& e) { EXPECT_EQ(e.type, 13); }},
        {"bt handshake in stream", bt, bt_shake, -2},
        {"bt cancel", bt, hex("0000000d 08 00000005 00008000 00004000"), 17,
         [](Event const& e) {
             EXPECT_EQ(e.type, 8);
             // The event keeps the 12 header bytes raw; copying them into a node lets its
             // accessors read index, begin and length.
             peer_node n;
             std::memcpy(n.header, e.header.data(), 12);
             EXPECT_EQ(n.index(), 5u);
             EXPECT_EQ(n.begin(), 0x8000u);
             EXPECT_EQ(n.length(), 0x4000u);
         }},
        {"bt port", bt, hex("00000003 09 1ae1"), 7,
         [](Event const& e) {
             peer_node n;
             // The port shares its bytes with the start of the index, so it is read through the
             // node as well: 0x1ae1 is 6881.
             std::memcpy(n.header, e.header.data(), 12);
             EXPECT_EQ(e.type, 9);
             EXPECT_EQ(n.port(), 6881);
         }},
        {"bt extended", bt, hex("00000004 14 03 6465"), 8,
         [](Event const& e) {
             // The byte after id 20 is the extended id; it goes to the header, and the payload
             // starts behind it.
             EXPECT_EQ(e.type, 20);
             EXPECT_EQ(e.header[0], 3);
             EXPECT_EQ(e.payload, "de");
         }},
        {"bt bitfield", bt, hex("00000003 05 ffc0"), 7, [](Event const& e) { EXPECT_EQ(e.payload, hex("ffc0")); }},
        {"media plain header", media, media_header(18, 0x0603) + "abcd", 18,
         [](Event const& e) { EXPECT_EQ(e.type, 0); }},
        {"media scrambled bitfield", media, media_header(16, 0x0608, 1, 9, 0xBEEF5u) + hex("fffe"), 16,
         [](Event const& e) {
             // The header says 16 bytes, 14 of its own and 2 of bitfield. The type can come out as
             // 5 only if command 0x0608 was descrambled correctly.
             EXPECT_EQ(e.type, 5);
             EXPECT_EQ(e.payload, hex("fffe"));
         }},
        {"media length 13", media, media_header(13, 0x0603) + "abcd", -2},
        {"media short handshake", media, media_header(53, 0x0601) + std::string(39, 'h'), -2},
        {"media short piece", media, media_header(21, 0x060b) + std::string(7, 'p'), -2},
        {"media request consumed", media, media_header(26, 0x060a, 1, 3, 77u) + std::string(12, 'r'), 26,
         [](Event const& e) { EXPECT_EQ(e.type, -1); }},
        {"media piece head", media, media_header(22 + 16384, 0x060b, 1, 4, 12345u) + be32(9) + be32(32768), 22 + 16384,
         [](Event const& e) {
             // The input ends after the 22-byte head (14 of header, 4 of index, 4 of begin), yet
             // the decode returns the full frame length. payload_len announces the 16384 block
             // bytes while no payload is attached, so a caller has to read the block separately
             // and must not expect it in the buffer.
             EXPECT_EQ(e.type, 7);
             EXPECT_EQ(e.payload_len, 16384);
             EXPECT_TRUE(e.payload.empty());
         }},
        {"media handshake", media, media_header(54, 0x0601, 5, 1, 999u) + ih + pid, 54,
         [ih, pid](Event const& e) {
             // 40 bytes of ids are turned into the 88-byte record form: ids from byte 28, version
             // taken from the media header, digest left at zero. With no valid digest, the version
             // is read without asking for the check. The size assertion comes first because the
             // record is read as 88 bytes below.
             ASSERT_EQ(e.payload.size(), 88u);
             EXPECT_EQ(e.type, 10);
             EXPECT_EQ(e.payload.substr(0, 20), std::string(20, '\0'));
             EXPECT_EQ(e.payload.substr(28, 40), ih + pid);
             EXPECT_EQ(libvelmora::peer::zel_handshake(e.payload.data(), 88).version(), 5);
         }},
        {"media above the cap", media, media_header(22 + (32u << 20) + 1, 0x060b) + std::string(8, '\0'), -2},
        {"media at the cap", media, media_header(22 + (32u << 20), 0x060b) + std::string(8, '\0'), 22 + (32 << 20)},
    };
}

// Each test gets its own fixture object and so its own temporary home.
class peer_codec_decode : public ::testing::Test {
protected:
    support::TempHome home;  // the codecs read settings; keep them out of the real HOME
};

TEST_F(peer_codec_decode, TableAgreesWholeByteByByteAndSplit) {
    // Counting up from 1 gives each row its own random splits, and the same ones on each run, so a
    // failure can be repeated.
    unsigned seed = 1;
    for (auto const& row : rows()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<protocol_interface> codec(create_protocol(row.kind));
        ASSERT_TRUE(codec);
        {
            peer_node node(-1);
            // decode_protocol takes a mutable buffer, so it works on a copy and the row's bytes
            // stay intact for the split runs.
            std::vector<char> copy(row.bytes.begin(), row.bytes.end());
            int const r = codec->decode_protocol(node, copy.data(), static_cast<unsigned>(copy.size()));
            EXPECT_EQ(r, row.result);
            // A rejected or incomplete input promises no usable node, so the check is skipped.
            if (row.check && r > 0) row.check(snapshot(r, node));
        }
        // This run with all bytes at once is the reference for the split runs below.
        std::vector<Event> const whole = feed(*codec, {row.bytes});
        for (auto const& parts : splits(row.bytes, seed++)) {
            // A new codec for each split keeps anything remembered from an earlier run out of the
            // comparison.
            std::unique_ptr<protocol_interface> fresh(create_protocol(row.kind));
            EXPECT_EQ(feed(*fresh, parts), whole) << parts.size() << " pieces";
        }
    }
}

// A piece head, taken from any prefix of a row's bytes, agrees with decoding the whole
// row: the BitTorrent codec names the head (13 bytes) and the block of every piece frame
// it would decode with a block, once the head is in, with the fields the whole decode
// gives; for anything else (and every other codec) it names nothing.
TEST_F(peer_codec_decode, PieceHeadAgreesWithTheWholeDecode) {
    for (auto const& row : rows()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<protocol_interface> codec(create_protocol(row.kind));
        ASSERT_TRUE(codec);
        peer_node whole(-1);
        std::vector<char> copy(row.bytes.begin(), row.bytes.end());
        int const r = codec->decode_protocol(whole, copy.data(), static_cast<unsigned>(copy.size()));
        // The head is split off only where the full decode succeeds and there is a block: a
        // rejected 20481-byte frame, another message type or a piece with an empty block must give
        // 0.
        bool const splits_block = row.kind == bt && r > 0 && whole.type == 7 && whole.payload_len > 0;
        // Runs from the empty prefix up to and including the complete input.
        for (std::size_t len = 0; len <= row.bytes.size(); ++len) {
            std::unique_ptr<protocol_interface> fresh(create_protocol(row.kind));
            peer_node head(-1);
            std::uint32_t block = 0;
            int const h = fresh->decode_piece_head(head, row.bytes.data(), static_cast<unsigned>(len), block);
            // 13 bytes are the length field (4), the id (1), the index (4) and the begin (4); with
            // fewer, the head isn't complete and the answer is 0.
            if (!splits_block || len < 13) {
                ASSERT_EQ(h, 0) << "prefix " << len;
                continue;
            }
            ASSERT_EQ(h, 13) << "prefix " << len;
            // Head and block together make up the frame: for the 20480-byte row, 13 + 20467. A
            // caller can thus step over the frame from the two numbers alone.
            EXPECT_EQ(h + static_cast<int>(block), r);
            EXPECT_EQ(static_cast<int>(block), whole.payload_len);
            EXPECT_EQ(head.type, 7);
            EXPECT_EQ(head.index(), whole.index());
            EXPECT_EQ(head.begin(), whole.begin());
            // The block is left to the caller; the head decode attaches nothing, even when the
            // prefix already contains the block.
            EXPECT_EQ(head.payload, nullptr);
        }
    }
}

TEST_F(peer_codec_decode, StreamOfSeveralMessagesSplitAnywhere) {
    // BitTorrent: keep-alive, unchoke, have, bitfield, piece, extended.
    std::string const stream = hex("00000000 00000001 01 00000005 04 00000009 00000003 05 ff80") +
                               piece_frame(13 + 100, 7) + hex("00000003 14 00 65");
    std::unique_ptr<protocol_interface> codec(create_protocol(bt));
    auto const whole = feed(*codec, {stream});
    // A wrong count would make the comparison of types below hard to read, so the test stops here.
    ASSERT_EQ(whole.size(), 6u);
    std::vector<int> types;
    for (auto const& e : whole) types.push_back(e.type);
    // -1 stands for the keep-alive, which has no id and leaves the node's type untouched.
    EXPECT_EQ(types, (std::vector<int>{-1, 1, 4, 5, 7, 20}));
    // The same codec object is used for each split, so this also shows that a fully consumed
    // stream leaves nothing behind that changes how the next one is decoded.
    for (auto const& parts : splits(stream, 99)) EXPECT_EQ(feed(*codec, parts), whole);
}

TEST_F(peer_codec_decode, BtHandshakeFillsTheNodeThenFailsAsFrame) {
    std::string const ih(20, 'i'), pid(20, 'p');
    libvelmora::peer::bt_handshake const shake(ih.data(), 20, pid.data(), 20);
    std::vector<char> bytes(shake.data(), shake.data() + 68);
    libvelmora::peer::bt_protocol codec;
    EXPECT_EQ(codec.is_handshake(bytes.data(), 68), 0);
    // One byte less than a whole handshake is refused.
    EXPECT_EQ(codec.is_handshake(bytes.data(), 67), -1);
    peer_node node(-1);
    // Both effects matter: the node is filled, but the result is still -2. Read as a frame, the
    // first four bytes (0x13, B, i, t) are the length 0x13426974, far above the bound. A caller
    // expecting a handshake must therefore go by the node and not by the result.
    EXPECT_EQ(codec.decode_protocol(node, bytes.data(), 68), -2);
    EXPECT_EQ(node.type, 10);
    ASSERT_EQ(node.payload_len, 68);
    EXPECT_EQ(std::string(node.payload, 68), std::string(bytes.begin(), bytes.end()));
}

// A bitfield may be as long as the bitfield of the task the connection's handshake
// named (one bit per piece of the task's metainfo, 5 bytes of head); every other
// message, and every connection of another or no task, keeps the 20480-byte bound.
TEST_F(peer_codec_decode, BtBitfieldBoundFollowsTheTaskNamedByTheHandshake) {
    using libvelmora::peer::bt_protocol;
    std::string const big(20, 'B'), unknown(20, 'U'), pid(20, 'p');
    // 200000 / 8 = 25000 bytes of bits, and 5 bytes of head make a frame limit of 25005. The
    // number is registered before any codec sees the handshake that names this info-hash.
    bt_protocol::set_task_pieces(big, 200000);  // 25000 bitfield bytes
    // The length field counts the id and the bits, hence n + 1; the whole frame is n + 5 bytes.
    auto bitfield = [](std::size_t n) { return be32(static_cast<std::uint32_t>(n + 1)) + "\x05" + std::string(n, '\xff'); };
    struct Row {
        char const* name;
        std::string const* task;  // the info-hash the handshake names; null: no handshake
        std::string frame;
        int result;
        // -1 means that the length could still belong to an allowed bitfield, so the codec waits
        // for the id. -2 means that no message on this connection may be that long, and it is
        // rejected without waiting.
        int head_only;  // of a decode of the length field alone
    };
    // With 25000 bits-bytes the frame is 25005 and just fits; one more byte is refused from the
    // length alone. The piece frame of 20481 passes the length test, since a bitfield could be
    // that long, and fails once its id turns out to be 7. With an unknown task or no handshake,
    // 20480 holds from the start.
    std::vector<Row> const rows{
        {"task's own bitfield", &big, bitfield(25000), 25005, -1},
        {"one byte longer than the task's", &big, bitfield(25001), -2, -2},
        {"shorter bitfield above the common bound", &big, bitfield(20476), 20481, -1},
        {"other message above the common bound", &big, piece_frame(20481, 7), -2, -1},
        {"unknown task keeps the common bound", &unknown, bitfield(20476), -2, -2},
        {"no handshake keeps the common bound", nullptr, bitfield(25000), -2, -2},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        bt_protocol codec;
        // Decoding the handshake is what ties this codec to a task. Its result is not looked at,
        // being -2 as in the test above.
        if (row.task) {
            libvelmora::peer::bt_handshake const shake(row.task->data(), 20, pid.data(), 20);
            std::vector<char> bytes(shake.data(), shake.data() + 68);
            peer_node node(-1);
            codec.decode_protocol(node, bytes.data(), 68);
        }
        auto const events = feed(codec, {row.frame});
        // Even a rejected frame gives one event, which carries the -2.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].result, row.result);
        // The 5 bytes taken off are the length field and the id.
        if (row.result > 0) EXPECT_EQ(events[0].payload.size(), static_cast<std::size_t>(row.result - 5));
        // The length field alone: a length the bitfield bound may take waits for the id.
        peer_node node(-1);
        // The same codec is used again, so the bound chosen by the handshake has to last beyond
        // the first frame.
        std::vector<char> head(row.frame.begin(), row.frame.begin() + 4);
        EXPECT_EQ(codec.decode_protocol(node, head.data(), 4), row.head_only);
    }

    // A metainfo holds at most 2^31 - 1 pieces: no task makes the bound larger than that
    // bitfield; a forgotten task is back to the common bound.
    unsigned const largest = (0x7fffffffu + 7u) / 8u + 5u;
    // `largest` is 268435456 bytes of bits plus 5 of head, 268435461. It is computed with unsigned
    // numbers because 0x7fffffff + 7 would overflow an int.
    bt_protocol::set_task_pieces(big, 0x7fffffff);
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(big.data()), largest);
    // A count above 2^31 - 1 is held at that number, so the limit is the same as before.
    bt_protocol::set_task_pieces(big, std::int64_t(1) << 40);
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(big.data()), largest);
    // The limit never falls below the common one: 1000 pieces need just 125 + 5 = 130 bytes, but
    // other messages still need max_frame.
    bt_protocol::set_task_pieces(big, 1000);
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(big.data()), bt_protocol::max_frame);
    // The piece counts are kept per class, not per codec, so the entry would otherwise outlive
    // this test.
    bt_protocol::forget_task(big);
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(big.data()), bt_protocol::max_frame);
}

TEST_F(peer_codec_decode, MediaCapFollowsTheDeploymentKey) {
    // The key is set before the codec is created, so that the new codec finds it.
    libvelmora::logger::profile::profile_instance().setString("deployment.media_frame_max_bytes", "1000");
    std::unique_ptr<protocol_interface> codec(create_protocol(media));
    // The key limits the block, not the frame: 1022 is the 22-byte head plus exactly 1000 bytes,
    // and 1023 is one too many. The 8 bytes added are index and begin; the block itself isn't
    // needed for the decision.
    std::string ok = media_header(1022, 0x060b) + std::string(8, '\0');
    std::string over = media_header(1023, 0x060b) + std::string(8, '\0');
    peer_node node;
    EXPECT_EQ(codec->decode_protocol(node, ok.data(), static_cast<unsigned>(ok.size())), 1022);
    EXPECT_EQ(codec->decode_protocol(node, over.data(), static_cast<unsigned>(over.size())), -2);
}

TEST_F(peer_codec_decode, OwnHandshakeCheckFollowsSettingReadOnce) {
    using libvelmora::peer::zel_handshake;
    std::string const ih(20, 'h'), pid(20, 'q');
    zel_handshake const good(ih.data(), 20, pid.data(), 20, 1, 0x7F000001, 0x1234, 42, 1);
    std::vector<char> bad(good.data(), good.data() + 88);
    // Byte 76 is the first byte of the remote address, which the digest covers, so the stored
    // digest no longer matches.
    bad[76] ^= 1;
    libvelmora::peer::p2p_protocol codec;

    // Clears the remembered setting, so that the next is_handshake call reads it again and a value
    // kept from an earlier test has no effect.
    libvelmora::peer::peer_codec_peer::reset_handshake_check();
    EXPECT_EQ(codec.is_handshake(bad.data(), 88), 0);  // setting 68 off: any 88 bytes
    EXPECT_EQ(codec.is_handshake(bad.data(), 87), -1);

    // Changing the setting does nothing by itself: the damaged record is still accepted until the
    // remembered value is reset, and is refused after that.
    libvelmora::logger::config::lvalue(libvelmora::logger::config::enable_zelhandshake_check, 1);
    EXPECT_EQ(codec.is_handshake(bad.data(), 88), 0) << "the setting is kept from its first read";
    libvelmora::peer::peer_codec_peer::reset_handshake_check();
    EXPECT_EQ(codec.is_handshake(bad.data(), 88), -1);
    std::vector<char> ok(good.data(), good.data() + 88);
    EXPECT_EQ(codec.is_handshake(ok.data(), 88), 0);
    // Drops the remembered 1, so that a later test reads the setting for itself.
    libvelmora::peer::peer_codec_peer::reset_handshake_check();
}

TEST_F(peer_codec_decode, MediaIsHandshake) {
    std::string const ih(20, 'a'), pid(20, 'b');
    // 54 bytes are the 14-byte header and two 20-byte ids. The header is scrambled here, so
    // is_handshake has to descramble it before it can compare the command.
    std::string shake = media_header(54, 0x0601, 1, 2, 4242u) + ih + pid;
    libvelmora::peer::p2m_protocol codec;
    EXPECT_EQ(codec.is_handshake(shake.data(), 54), 0);
    EXPECT_EQ(codec.is_handshake(shake.data(), 53), -1);
    // Right length but another command, to show that the size alone doesn't make a handshake.
    std::string choke = media_header(54, 0x0603) + ih + pid;
    EXPECT_EQ(codec.is_handshake(choke.data(), 54), -1);
    // Right command, but the length field says 60 while 54 bytes are there.
    std::string longer = media_header(60, 0x0601) + ih + pid;
    EXPECT_EQ(codec.is_handshake(longer.data(), 54), -1);
}

}  // namespace
