// Encoding of the three peer framings: the two-call pattern, bounded buffers, and a
// round trip of every type through each codec that frames it.
#include "libvelmora/peer/protocol_interface.hpp"

#include "codec_test_util.hpp"
#include "libvelmora/peer/bt_protocol.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer/p2m_protocol.hpp"
#include "libvelmora/peer/p2p_protocol.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace peer_test;
using libvelmora::peer::create_protocol;
using libvelmora::peer::protocol_type;

// The index, begin and length go into the node first, then a non-empty payload is copied into a
// new[] buffer that is handed over with attach_payload and not freed here. An empty payload
// attaches nothing.
peer_node make(int type, std::string const& payload = {}, std::uint32_t index = 0, std::uint32_t begin = 0,
               std::uint32_t length = 0) {
    peer_node n(type);
    n.set_index(index);
    n.set_begin(begin);
    n.set_length(length);
    if (!payload.empty()) {
        char* buf = new char[payload.size()];
        std::memcpy(buf, payload.data(), payload.size());
        n.attach_payload(buf, static_cast<int>(payload.size()));
    }
    return n;
}

// The two-call pattern: the length, then the frame into a buffer of exactly that size.
std::string encode(protocol_interface& codec, peer_node const& node) {
    // The size query itself answers -1, the same value a refusal gives, so only len tells the two
    // apart: still 0 means the codec has no frame for this type, and the caller gets an empty
    // string.
    int len = 0;
    EXPECT_EQ(codec.encode_protocol(node, nullptr, len), -1);
    if (len == 0) return {};
    // The filler makes a byte that the codec counts but does not write show up in the callers'
    // comparisons.
    std::vector<char> buf(len, '\x5a');
    int const n = codec.encode_protocol(node, buf.data(), len);
    EXPECT_EQ(n, len);
    // A negative result would turn into a huge size in the string constructor, so it becomes 0.
    return std::string(buf.data(), n > 0 ? n : 0);
}

class peer_codec_encode : public ::testing::Test {
protected:
    support::TempHome home;
};

TEST_F(peer_codec_encode, RoundTripEveryFramedType) {
    std::string const block(16384, 'B');
    std::string const ih(20, 'I'), pid(20, 'P');
    libvelmora::peer::zel_handshake const zel(ih.data(), 20, pid.data(), 20, 1, 0xFFFFFFFF, 0xFFFF, 7, 1);
    std::string const zel_bytes(zel.data(), 88);
    // The bytes are copied out within this statement because the temporary handshake dies at its
    // end.
    std::string const bt_bytes(libvelmora::peer::bt_handshake(ih.data(), 20, pid.data(), 20).data(), 68);

    struct Case {
        protocol_type kind;
        std::vector<int> types;  // each must come back equal
    };
    // Type 10 is missing from all three lists because handshakes have no frame. The media list
    // also leaves out 6 and 7, whose encodings are checked separately below.
    for (Case const& c : {Case{libvelmora::peer::protocol_p2p, {0, 1, 2, 3, 4, 5, 6, 7, 136}},
                          Case{libvelmora::peer::protocol_bt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20}},
                          Case{libvelmora::peer::protocol_p2m, {0, 1, 2, 3, 5}}}) {
        std::unique_ptr<protocol_interface> codec(create_protocol(c.kind));
        for (int type : c.types) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + " type " + std::to_string(type));
            peer_node node(type);
            // Types without a case carry neither fields nor payload. For 6, 7 and 8, begin 32768
            // is the start of the third 16384-byte block of piece 11.
            switch (type) {
            case 4: node = make(4, {}, 11); break;
            case 5: node = make(5, hex("ffff80")); break;
            case 6: case 8: node = make(type, {}, 11, 32768, 16384); break;
            case 7: node = make(7, block, 11, 32768); break;
            case 9: node.set_port(6881); break;
            case 20: node = make(20, "d1:md1:xi1eee"); node.set_ext_id(2); break;
            default: break;
            }
            std::string const frame = encode(*codec, node);
            ASSERT_FALSE(frame.empty());
            std::vector<char> bytes(frame.begin(), frame.end());
            // Starting from type -1, a decoder that leaves the node alone cannot pass the
            // comparison, not even for type 0.
            peer_node back(-1);
            // The decoder must report the whole frame as used; a smaller number would leave bytes
            // behind to be read as the next message.
            ASSERT_EQ(codec->decode_protocol(back, bytes.data(), static_cast<unsigned>(bytes.size())),
                      static_cast<int>(frame.size()));
            EXPECT_EQ(snapshot(0, back), snapshot(0, node));
        }
    }

    // Handshakes are sent raw; the decoders take them as the transports do.
    libvelmora::peer::bt_protocol bt;
    EXPECT_EQ(encode(bt, make(10, bt_bytes)), bt_bytes);
    libvelmora::peer::p2p_protocol own;
    EXPECT_EQ(encode(own, make(10, zel_bytes)), zel_bytes);
    libvelmora::peer::p2m_protocol media;
    std::string shake = encode(media, make(10, zel_bytes));
    // The media link shortens the 88-byte handshake to 54 bytes. Decoding expands it again into
    // the 88-byte layout, where the info hash and peer id, 20 bytes each, start at offset 28.
    ASSERT_EQ(shake.size(), 54u);
    EXPECT_EQ(media.is_handshake(shake.data(), 54), 0);
    peer_node back(-1);
    ASSERT_EQ(media.decode_protocol(back, shake.data(), 54), 54);
    EXPECT_EQ(std::string(back.payload + 28, 40), ih + pid);
    EXPECT_EQ(libvelmora::peer::zel_handshake(back.payload, 88).version(), 1);

    // A media piece and request carry their heads; the piece's block is streamed by the
    // transport and never sent by this engine.
    peer_node piece = make(7, std::string(100, 'z'), 4, 16384);
    std::string const head = encode(media, piece);
    ASSERT_EQ(head.size(), 122u);
    // Only the 22 head bytes are handed over, yet the decoder returns 122, which is 22 plus the
    // 100-byte block still to come. Here the result is the size of the whole message, not the
    // number of bytes present.
    std::vector<char> hb(head.begin(), head.begin() + 22);
    peer_node got(-1);
    EXPECT_EQ(media.decode_protocol(got, hb.data(), 22), 122);
    EXPECT_EQ(got.type, 7);
    EXPECT_EQ(got.payload_len, 100);
    std::string const request = encode(media, make(6, {}, 1, 2, 3));
    EXPECT_EQ(request.size(), 26u);
    // After the first 14 bytes come three big-endian words, index, begin and length: 14 + 3 * 4 =
    // 26.
    EXPECT_EQ(request.substr(14), be32(1) + be32(2) + be32(3));
}

TEST_F(peer_codec_encode, KeepAlivesAndUnframedTypes) {
    libvelmora::peer::bt_protocol bt;
    libvelmora::peer::p2p_protocol own;
    libvelmora::peer::p2m_protocol media;
    EXPECT_EQ(encode(bt, make(136)), hex("00000000"));
    // The length word counts the command byte, so a bare keep-alive has length 1, followed by
    // 0x88, which is 136.
    EXPECT_EQ(encode(own, make(136)), hex("00 00 00 01 88"));
    // Length 0x0d is 13: one command byte plus three 4-byte words. Command 0x28 is 40, type 8 plus
    // 32.
    EXPECT_EQ(encode(own, make(8, {}, 1, 2, 3)), hex("0000000d 28 00000001 00000002 00000003"));
    // Nothing is sent: type 11 on BitTorrent and media links; have and keep-alive on media.
    for (int type : {11, -1, 42})
        EXPECT_EQ(encode(bt, make(type)), "") << type;
    for (int type : {11, 4, 136, 8, 9, 20})
        EXPECT_EQ(encode(media, make(type)), "") << type;
    for (int type : {11, 9, 20})
        EXPECT_EQ(encode(own, make(type)), "") << type;
    // Types 0 and 7 map to the type plus 32, while 136 stays as it is. Type 10 gives -1 although
    // it can be encoded, since a handshake goes out raw without a command byte.
    EXPECT_EQ(own.get_encode_cmd(0), 32);
    EXPECT_EQ(own.get_encode_cmd(7), 39);
    EXPECT_EQ(own.get_encode_cmd(136), 0x88);
    EXPECT_EQ(own.get_encode_cmd(11), -1);
    EXPECT_EQ(own.get_encode_cmd(10), -1);
}

TEST_F(peer_codec_encode, ShortBufferIsRefusedUntouched) {
    std::string const block(300, 'b');
    for (auto kind : {libvelmora::peer::protocol_p2p, libvelmora::peer::protocol_p2m, libvelmora::peer::protocol_bt}) {
        std::unique_ptr<protocol_interface> codec(create_protocol(kind));
        // A bitfield serves here because all three codecs frame it.
        peer_node const node = make(5, block);
        int len = 0;
        codec->encode_protocol(node, nullptr, len);
        ASSERT_GT(len, 0);
        int const need = len;
        // These are the smallest non-empty buffer and one that is a single byte short. Both must
        // be refused before anything is written, with l raised to the size needed so that the
        // caller can retry.
        for (int offered : {1, need - 1}) {
            std::vector<char> buf(offered, '\x77');
            int l = offered;
            EXPECT_EQ(codec->encode_protocol(node, buf.data(), l), -1) << kind;
            EXPECT_EQ(l, need);
            EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(offered, '\x77'));
        }
        // A larger buffer takes the frame; the bytes after it stay as they were.
        std::vector<char> big(need + 8, '\x77');
        int l = need + 8;
        EXPECT_EQ(codec->encode_protocol(node, big.data(), l), need);
        EXPECT_EQ(std::string(big.end() - 8, big.end()), std::string(8, '\x77'));
    }
}

TEST_F(peer_codec_encode, CreateProtocolKinds) {
    for (int kind : {0, 1, 2}) {
        std::unique_ptr<protocol_interface> codec(create_protocol(static_cast<protocol_type>(kind)));
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->get_protocol_type(), kind);
        // The handshake length follows the kind: 88 for the peer link, 54 for the shortened media
        // form, 68 for BitTorrent.
        EXPECT_EQ(codec->get_handshake_len(), kind == 0 ? 88 : kind == 1 ? 54 : 68);
    }
    // Values just outside the range on either side give a null pointer, so callers have to check
    // the result.
    EXPECT_EQ(create_protocol(static_cast<protocol_type>(3)), nullptr);
    EXPECT_EQ(create_protocol(static_cast<protocol_type>(-1)), nullptr);
}

}  // namespace
