// The BitTorrent peer-wire frame (`bt_protocol`, protocol type 2) with the extension
// protocol and the DHT port message.
//
// Frame: 4-byte big-endian length L, then the message id byte and the body.
//   type            frame       body after the id byte
//   0-3             5           -
//   4 have          9           index (u32 BE)
//   5 bitfield      5 + n       bitfield bytes
//   6 request       17          index, begin, length (u32 BE)
//   7 piece         13 + n      index, begin (u32 BE), block
//   8 cancel        17          index, begin, length (u32 BE)
//   9 port          7           port (u16 BE)
//   20 extended     6 + n       extended message id (1 byte), body
//   10 handshake    68          the bt_handshake record, raw (no length field)
//   136 keep-alive  4           00 00 00 00 (L = 0, no id byte)
//   anything else   0           nothing is sent
// Decoding: L = 0 is a keep-alive, consumed (4) without a message; L > 20476 is
// malformed; a frame shorter than its type's fixed fields is malformed; other ids are
// consumed with the id as the type. Input that begins with a handshake fills the node
// as a type-10 message with the 68-byte record and then fails as a frame (-2): the
// transport's handshake step ignores that result and consumes 68 bytes, and inside
// the message stream a handshake is malformed.
//
// Threads: encoding on the scheduler thread, decoding on the reactor thread; no state.
#pragma once

#include "libvelmora/peer/protocol_interface.hpp"

namespace libvelmora::peer {

class bt_protocol : public protocol_interface {
public:
    static constexpr unsigned max_frame = 20480;  // bytes, the length field included

    int encode_protocol(peer_node const& node, char* dst, int& len) override;
    int decode_protocol(peer_node& node, char* src, unsigned len) override;
    // At least 68 bytes beginning with 19 and "BitTorrent protocol".
    int is_handshake(char* data, unsigned len) override;
    int get_protocol_type() const override { return protocol_bt; }
    int get_handshake_len() override { return 68; }
};

}  // namespace libvelmora::peer
