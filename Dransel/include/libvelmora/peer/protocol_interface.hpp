// The framing codec of one peer connection (`protocol_interface`) and the factory
// that picks one by link kind (`create_protocol`).
//
//   protocol_type  codec          link                                   handshake
//   0              p2p_protocol   own peer protocol over reliable UDP    88 bytes
//   1              p2m_protocol   media-server protocol over TCP         54 bytes
//   2              bt_protocol    BitTorrent peer wire over TCP          68 bytes
//
// Encoding: call `encode_protocol` with `dst` null first; the codec stores the frame
// length in `len` and returns -1. Allocate `len` bytes and call again: the codec
// zero-fills the buffer, writes the frame and returns its length. A buffer shorter
// than the frame gets -1 (with the needed length in `len`) and nothing written. A
// type the codec does not frame has length 0: nothing is sent.
//
// Decoding: `src` holds the bytes buffered so far. The result is the bytes the
// message occupies (remove them and deliver the node), -1 when more bytes are needed,
// -2 when the frame is malformed (drop the connection). Decoders never read past
// `len` or past the frame.
//
// Piece heads: a codec whose piece frame is a fixed head followed by the block may say
// so through `decode_piece_head`, so that a transport can read the block's bytes
// straight into the message's payload instead of buffering the whole frame first. The
// head plus the block is exactly the frame decode_protocol takes, and the node it
// fills (type, fixed fields) is the one decode_protocol fills, less the payload.
//
// Threads: a codec belongs to one connection. Encoding runs on the scheduler thread
// (the peer's send step), decoding on the network reactor thread. No locks.
#pragma once

#include "libvelmora/peer/peer_node.hpp"

#include <cstdint>

namespace libvelmora::peer {

enum protocol_type : int {
    protocol_p2p = 0,
    protocol_p2m = 1,
    protocol_bt = 2,
};

class protocol_interface {
public:
    virtual ~protocol_interface() = default;
    // Bytes written, or -1 (length query, short buffer).
    virtual int encode_protocol(peer_node const& node, char* dst, int& len) = 0;
    // Bytes consumed, -1 (need more) or -2 (malformed).
    virtual int decode_protocol(peer_node& node, char* src, unsigned len) = 0;
    // When `src` begins with the complete head of a piece frame that carries a block:
    // fills the node's type and fixed fields (no payload), stores the block's length in
    // `block` and returns the head's length. 0 otherwise (too few bytes, another type,
    // a frame decode_protocol would refuse): decode_protocol decides as usual. Codecs
    // that do not split piece frames keep this default.
    virtual int decode_piece_head(peer_node& node, char const* src, unsigned len, std::uint32_t& block) {
        (void)node, (void)src, (void)len, (void)block;
        return 0;
    }
    // 0 when `data` begins with this protocol's handshake, else -1.
    virtual int is_handshake(char* data, unsigned len) = 0;
    virtual int get_protocol_type() const = 0;
    virtual int get_handshake_len() = 0;
    // The longest frame the codec takes now, length field included; 0 when it does not
    // say (the transport keeps its own bound).
    virtual unsigned largest_frame() const { return 0; }
};

// A new codec for the kind (0 p2p_protocol, 1 p2m_protocol, 2 bt_protocol), null for
// any other value. The caller owns it and deletes it through the virtual destructor.
protocol_interface* create_protocol(protocol_type kind);

}  // namespace libvelmora::peer
