// The media-server frame and its scrambled header (layout in p2m_protocol.hpp).
#include "libvelmora/peer/p2m_protocol.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/utility/random.hpp"
#include "wire.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace libvelmora::peer {

namespace {

// Encodes and decodes media-server frames: a scrambled header, then a body that depends on the
// command. When sending, get_message_len fixes the frame size, encode_header writes the header and
// encode_payload the body. The header is scrambled in host order and then swapped to network
// order, and read_header undoes this in reverse. Each header encoded takes the next session
// number, so encoding changes the object. Frame lengths count the header too.
constexpr int handshake_len = 54;
constexpr int filler_len = 18;
constexpr int request_len = 26;
constexpr int piece_head_len = 22;
constexpr int header_len = ms_head_protocol::header_size;

std::uint32_t wire_order32(std::uint32_t v) { return htonl(v); }
std::uint16_t wire_order16(std::uint16_t v) { return htons(v); }

// Bits 12 to 15 pick a table entry, which is XORed with the top 16 bits: scramble 0x00035100 takes
// entry 5 and XORs it with 3.
std::uint16_t key_of(std::uint32_t scramble) {
    return static_cast<std::uint16_t>(ms_head_protocol::nzel_keyg_v1[(scramble >> 12) & 15] ^ (scramble >> 16));
}

// XOR undoes itself, so the same call scrambles and restores. The 32-bit length gets the key in
// both halves: 0x1234 is applied as 0x12341234. The scramble field stays readable because the
// receiver derives the key from it.
void apply_key(ms_head_protocol::nzel_header_t& h, std::uint16_t key) {
    h.length ^= (std::uint32_t{key} << 16) | key;
    h.command ^= key;
    h.version ^= key;
    h.session ^= key;
}

// The header at the start of `src` in host order, descrambled when it carries the mark.
ms_head_protocol::nzel_header_t read_header(char const* src) {
    ms_head_protocol::nzel_header_t h;
    h.read(src);
    // The swap must come first, since the mark and the key are taken from the scramble field as a
    // host-order number. A header without the mark is returned with its fields unchanged.
    h.itemstoh();
    ms_head_protocol::decode_nzel_header(h);
    return h;
}

}  // namespace

// ---- ms_head_protocol ------------------------------------------------------------

void ms_head_protocol::nzel_header_t::itemston() {
    scramble = wire_order32(scramble);
    length = wire_order32(length);
    command = wire_order16(command);
    version = wire_order16(version);
    session = wire_order16(session);
}

// Swapping bytes twice restores them, and on a big-endian host neither call changes anything, so
// one function serves both directions.
void ms_head_protocol::nzel_header_t::itemstoh() { itemston(); }

// Copies field by field into 14 bytes, so the layout does not depend on struct padding.
void ms_head_protocol::nzel_header_t::write(char* out) const {
    std::memcpy(out, &scramble, 4);
    std::memcpy(out + 4, &length, 4);
    std::memcpy(out + 8, &command, 2);
    std::memcpy(out + 10, &version, 2);
    std::memcpy(out + 12, &session, 2);
}

void ms_head_protocol::nzel_header_t::read(char const* in) {
    std::memcpy(&scramble, in, 4);
    std::memcpy(&length, in + 4, 4);
    std::memcpy(&command, in + 8, 2);
    std::memcpy(&version, in + 10, 2);
    std::memcpy(&session, in + 12, 2);
}

void ms_head_protocol::encode_nzel_header(nzel_header_t& header) { encode_nzel_header(header, utility::random()); }

void ms_head_protocol::encode_nzel_header(nzel_header_t& header, std::uint32_t r) {
    // The shift clears the low 12 bits and 0x100 then puts 1 into bits 8 to 11, the mark that
    // decode_nzel_header looks for. With r = 0x35 the field becomes 0x00035100; the top 12 bits of
    // r are lost.
    header.scramble = (r << 12) | 0x100u;
    apply_key(header, key_of(header.scramble));
}

int ms_head_protocol::decode_nzel_header(nzel_header_t& header) {
    if (((header.scramble >> 8) & 15) != 1) return -1;
    apply_key(header, key_of(header.scramble));
    return 0;
}

// ---- p2m_protocol ------------------------------------------------------------------

p2m_protocol::p2m_protocol()
    : m_session(utility::random() & 0x3FF),
      m_max_block(std::min<std::uint64_t>(logger::deployment::media_frame_max_bytes_value(),
                                          INT_MAX - piece_head_len)) {}

std::uint16_t p2m_protocol::get_session_id() {
    // Numbers run from 1 to 65535 and skip 0: after 65535 the counter is reset and the next number
    // is 1.
    if (m_session == 0xFFFF) m_session = 0;
    return static_cast<std::uint16_t>(++m_session);
}

// A result of 0 means the node cannot be framed, either for its type or for a payload above the
// limit; encode_protocol turns that into a failure.
int p2m_protocol::get_message_len(peer_node const& node) const {
    int const body = wire::payload_bytes(node.payload, node.payload_len);
    if (body > wire::max_payload) return 0;
    switch (node.type) {
    case msg_type::choke: case msg_type::unchoke: case msg_type::interested: case msg_type::not_interested:
        return filler_len;
    case msg_type::bitfield: return header_len + body;
    case msg_type::request: return request_len;
    case msg_type::piece: return piece_head_len + body;
    case msg_type::handshake: return handshake_len;
    default: return 0;
    }
}

void p2m_protocol::encode_header(peer_node const& node, char* buf) {
    // Indexed by message type, so the order must follow the type numbers; the slot between
    // not_interested and bitfield holds 0.
    static constexpr std::uint16_t commands[] = {cmd_choke, cmd_unchoke, cmd_interested, cmd_not_interested,
                                                 0, cmd_bitfield, cmd_request, cmd_piece};
    std::uint16_t const command =
        node.type == msg_type::handshake ? cmd_handshake
        : (node.type >= msg_type::choke && node.type <= msg_type::piece ? commands[node.type] : 0);
    ms_head_protocol::nzel_header_t h(0, static_cast<std::uint32_t>(get_message_len(node)), command, 1, get_session_id());
    ms_head_protocol::encode_nzel_header(h);
    // Must follow the scrambling, which works on host-order values.
    h.itemston();
    h.write(buf);
}

void p2m_protocol::encode_payload(peer_node const& node, char* buf, int len) {
    char* body = buf + header_len;
    int const room = len - header_len;
    switch (node.type) {
    case msg_type::choke: case msg_type::unchoke: case msg_type::interested: case msg_type::not_interested:
        // Four random bytes bring the frame to its 18 bytes; decode_protocol does not look at
        // them.
        if (room >= 4) wire::put32(body, utility::random());
        break;
    case msg_type::bitfield: {
        int const n = std::min(wire::payload_bytes(node.payload, node.payload_len), room);
        if (n > 0) std::memcpy(body, node.payload, n);
        break;
    }
    case msg_type::request:
        if (room >= 12) {
            wire::put32(body, node.index());
            wire::put32(body + 4, node.begin());
            wire::put32(body + 8, node.length());
        }
        break;
    case msg_type::handshake: {
        // Info-hash and peer id: bytes 28-67 of the node's zel_handshake record.
        int const have = wire::payload_bytes(node.payload, node.payload_len);
        // The smallest of what the payload holds past byte 28, the 40 bytes wanted and the room
        // left. A payload of 28 bytes or fewer gives no positive count, and the body stays zero.
        int const n = std::min({have - 28, 40, room});
        if (n > 0) std::memcpy(body, node.payload + 28, n);
        break;
    }
    default: break;  // a piece carries no body: the engine never sends blocks to a media server
    }
}

int p2m_protocol::encode_protocol(peer_node const& node, char* dst, int& len) {
    int const frame = get_message_len(node);
    // On failure len receives the size needed, so a call with a null dst can be used to ask for
    // it; 0 there means no buffer would do.
    if (!dst || frame == 0 || len < frame) {
        len = frame;
        return -1;
    }
    // Needed because encode_payload may write less than the whole frame, and nothing at all for a
    // piece.
    std::memset(dst, 0, frame);
    encode_header(node, dst);
    encode_payload(node, dst, frame);
    return frame;
}

// Returns the frame length, -1 while more bytes are needed, or -2 for a length that cannot be
// valid.
int p2m_protocol::decode_protocol(peer_node& node, char* src, unsigned len) {
    if (len < static_cast<unsigned>(header_len)) return -1;
    ms_head_protocol::nzel_header_t const h = read_header(src);
    if (h.length < static_cast<std::uint32_t>(header_len)) return -2;
    // The constructor caps m_max_block at INT_MAX - 22, so a length that passes here fits the int
    // used below.
    if (h.length > piece_head_len + m_max_block) return -2;
    // Guarantees the 40 body bytes that the handshake case copies.
    if (h.command == cmd_handshake && h.length < static_cast<std::uint32_t>(handshake_len)) return -2;
    if (h.command == cmd_piece && h.length < static_cast<std::uint32_t>(piece_head_len)) return -2;
    int const frame = static_cast<int>(h.length);
    char const* body = src + header_len;

    // A piece is delivered once its fixed fields are in: the transport collects the block.
    if (h.command == cmd_piece && len >= static_cast<unsigned>(piece_head_len)) {
        node.type = msg_type::piece;
        node.set_index(wire::get32(body));
        node.set_begin(wire::get32(body + 4));
        node.free_payload();
        // Set after free_payload so that it keeps the block size with no payload attached: a frame
        // of 16406 bytes gives 16384. The length returned next may exceed len, as the block can
        // still be on its way.
        node.payload_len = frame - piece_head_len;
        return frame;
    }
    if (len >= h.length) {
        switch (h.command) {
        case cmd_handshake: {
            // Just bytes 28 to 67 and the version bits come from the frame; the rest, digest
            // included, stays zero. The zel_handshake works on its own copy, hence the copy back
            // before the buffer is attached.
            char* record = new char[zel_handshake::size]();
            std::memcpy(record + 28, body, 40);
            zel_handshake shake(record, zel_handshake::size);
            shake.reset_version(h.version);
            std::memcpy(record, shake.data(), zel_handshake::size);
            node.type = msg_type::handshake;
            node.attach_payload(record, static_cast<int>(zel_handshake::size));
            break;
        }
        case cmd_choke: node.type = msg_type::choke; break;
        case cmd_unchoke: node.type = msg_type::unchoke; break;
        case cmd_interested: node.type = msg_type::interested; break;
        case cmd_not_interested: node.type = msg_type::not_interested; break;
        case cmd_bitfield: {
            // Cannot be negative after the header-length test; a frame with an empty bitfield is
            // delivered by type alone.
            int const n = frame - header_len;
            node.type = msg_type::bitfield;
            if (n > 0) node.attach_payload(wire::copy_of(body, static_cast<std::uint32_t>(n)), n);
            break;
        }
        default: break;  // requests and unknown commands: consumed without effect
        }
        return frame;
    }
    return -1;
}

int p2m_protocol::is_handshake(char* data, unsigned len) {
    if (!data || len < static_cast<unsigned>(handshake_len)) return -1;
    ms_head_protocol::nzel_header_t const h = read_header(data);
    // The whole frame must have arrived: a handshake header announcing 60 bytes with 54 received
    // gives -1.
    return h.length <= len && h.command == cmd_handshake ? 0 : -1;
}

}  // namespace libvelmora::peer
