// The own peer protocol's frame (`p2p_protocol`, protocol type 0), carried by the
// reliable-UDP transport.
//
// Frame: 4-byte big-endian length L, then L bytes: a command byte and the body.
//   type              command sent   accepted   frame       body after the command
//   0 choke           32             0 or 32    5           -
//   1 unchoke         33             1 or 33    5           -
//   2 interested      34             2 or 34    5           -
//   3 not interested  35             3 or 35    5           -
//   4 have            36             4 or 36    9           index (u32 BE)
//   5 bitfield        37             5 or 37    5 + n       bitfield bytes (L - 1)
//   6 request         38             6 or 38    17          index, begin, length (u32 BE)
//   7 piece           39             7 or 39    13 + n      index, begin (u32 BE), block (L - 9)
//   8 cancel          40             not read   17          index, begin, length (u32 BE)
//   136 keep-alive    0x88           0x88       5           -
//   10 handshake      the 88-byte zel_handshake record is the whole frame, sent raw
// L = 0 or L > 20476 is malformed. Any other command byte is consumed and leaves the
// node's type as it was. Other types (9, 11, 20...) are not framed: length 0.
// The transport carries requests, pieces and the local cancel (11) itself and delivers
// a received handshake as a type-10 node; this codec frames everything else.
//
// Threads: encoding on the scheduler thread, decoding on the reactor thread; the
// once-read setting below is an atomic word.
#pragma once

#include "libvelmora/peer/protocol_interface.hpp"

namespace libvelmora::peer {

class p2p_protocol : public protocol_interface {
public:
    static constexpr unsigned max_frame = 20480;  // bytes, the length field included

    int encode_protocol(peer_node const& node, char* dst, int& len) override;
    int decode_protocol(peer_node& node, char* src, unsigned len) override;
    // At least 88 bytes; with the handshake check on, the record's digest must verify.
    int is_handshake(char* data, unsigned len) override;
    int get_protocol_type() const override { return protocol_p2p; }
    int get_handshake_len() override { return 88; }
    // The command byte sent for a message type; -1 for a type this codec does not frame.
    int get_encode_cmd(int type) const;
};

// The setting `enable_zelhandshake_check` (id 68, default 0), read once on first use
// and kept for the life of the process. The product never forgets it; only tests that
// change the setting do, through their peer.
class zel_handshake_check {
public:
    zel_handshake_check() = delete;
    static bool enabled();

private:
    friend struct peer_codec_peer;

    // Forgets the kept value; the next use reads the setting again.
    static void reset();
};

}  // namespace libvelmora::peer
