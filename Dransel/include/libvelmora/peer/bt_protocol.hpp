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
// malformed, except for a bitfield of a task this process knows: once the connection's
// handshake named the info-hash of a task registered with `set_task_pieces`, a bitfield
// frame may be as long as that task's own bitfield (one bit per piece of its metainfo)
// with its 5-byte head; every other message keeps the 20480-byte bound. The bound is
// taken from the task's metainfo only, never from what the peer sends. A frame shorter than its type's fixed fields is malformed; other ids are
// consumed with the id as the type. Input that begins with a handshake fills the node
// as a type-10 message with the 68-byte record and then fails as a frame (-2): the
// transport's handshake step ignores that result and consumes 68 bytes, and inside
// the message stream a handshake is malformed.
//
// Threads: encoding on the scheduler thread, decoding on the reactor thread. The only
// state is the connection's bitfield bound, set and read by decoding. The task registry
// is process-wide and locked: tasks register from the scheduler thread.
#pragma once

#include "libvelmora/peer/protocol_interface.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::peer {

class bt_protocol : public protocol_interface {
public:
    static constexpr unsigned max_frame = 20480;  // bytes, the length field included
    // Length field and id byte in front of a bitfield's bytes.
    static constexpr unsigned bitfield_head = 5;
    // The largest piece count a metainfo holds (a signed 32-bit count).
    static constexpr std::int64_t max_pieces = 0x7fffffff;

    // Registers (or updates) the piece count of the task with this 20-byte info-hash,
    // as its metainfo gives it; counts outside 0..max_pieces are clamped.
    static void set_task_pieces(std::string const& info_hash, std::int64_t pieces);
    // Forgets the task: later connections for it keep the plain bound.
    static void forget_task(std::string const& info_hash);
    // The longest bitfield frame, length field included, taken on a connection for the
    // info-hash (20 bytes): the task's bitfield plus its head, never below max_frame.
    static unsigned bitfield_frame_limit(char const* info_hash);

    int encode_protocol(peer_node const& node, char* dst, int& len) override;
    int decode_protocol(peer_node& node, char* src, unsigned len) override;
    // The 13-byte head of a piece frame (length field, id 7, index, begin) with a
    // block of at least one byte, within max_frame.
    int decode_piece_head(peer_node& node, char const* src, unsigned len, std::uint32_t& block) override;
    // At least 68 bytes beginning with 19 and "BitTorrent protocol".
    int is_handshake(char* data, unsigned len) override;
    int get_protocol_type() const override { return protocol_bt; }
    int get_handshake_len() override { return 68; }
    unsigned largest_frame() const override { return bitfield_limit > max_frame ? bitfield_limit : max_frame; }

private:
    unsigned bitfield_limit = max_frame;
};

}  // namespace libvelmora::peer
