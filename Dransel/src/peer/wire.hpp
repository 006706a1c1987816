// Big-endian field access for the peer codecs' frames, and the message bodies the
// BitTorrent and own frames share.
#pragma once

#include "libvelmora/peer/peer_node.hpp"

#include <cstdint>
#include <cstring>

namespace libvelmora::peer::wire {

inline std::uint32_t get32(char const* p) {
    auto const* u = reinterpret_cast<unsigned char const*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

inline std::uint16_t get16(char const* p) {
    auto const* u = reinterpret_cast<unsigned char const*>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

inline void put32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

inline void put16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

// The bytes of a node's payload that may be written: none without a buffer.
inline int payload_bytes(char const* payload, int payload_len) {
    return payload && payload_len > 0 ? payload_len : 0;
}

// A new array-new copy of `n` bytes, for a node's payload.
inline char* copy_of(char const* from, std::uint32_t n) {
    char* buf = new char[n];
    std::memcpy(buf, from, n);
    return buf;
}

// The largest payload an encoder takes, so that no frame length overflows an int.
inline constexpr int max_payload = 0x7FFFFF00;

// Frame length (length field included) of the messages the BitTorrent and own frames
// lay out alike: 0-3 (no body), have, bitfield, request, piece and cancel; 0 for any
// other type.
inline int shared_frame_len(int type, int body) {
    switch (type) {
    case msg_type::choke: case msg_type::unchoke: case msg_type::interested: case msg_type::not_interested: return 5;
    case msg_type::have: return 9;
    case msg_type::bitfield: return 5 + body;
    case msg_type::request: case msg_type::cancel: return 17;
    case msg_type::piece: return 13 + body;
    default: return 0;
    }
}

// The start every encode_protocol of these frames shares. `body` gets the payload
// bytes to write; `frame_len(type, body)` gives the codec's frame length (0: a type it
// does not frame). Returns the frame length, with the first that many bytes of `dst`
// zero-filled, when `dst` has room for the frame; otherwise stores the needed length
// in `len` (0 for an oversized payload or an unframed type) and returns -1, which the
// encoder hands back as its result.
template <class FrameLen>
inline int begin_frame(peer_node const& node, char* dst, int& len, int& body, FrameLen frame_len) {
    body = payload_bytes(node.payload, node.payload_len);
    if (body > max_payload) {
        len = 0;
        return -1;
    }
    int const frame = frame_len(node.type, body);
    if (!dst || frame == 0 || len < frame) {
        len = frame;
        return -1;
    }
    std::memset(dst, 0, static_cast<std::size_t>(frame));
    return frame;
}

// The body after the length field and the id byte of a have (4), bitfield (5),
// request (6), piece (7) or cancel (8), laid out alike on both frames:
//   have: index | bitfield: bytes | request, cancel: index, begin, length |
//   piece: index, begin, block   (u32 big-endian each)
// `body` has room for the body; `payload` bytes of the node's payload are written.
inline void write_body(peer_node const& node, char* body, int payload) {
    switch (node.type) {
    case msg_type::have: put32(body, node.index()); break;
    case msg_type::bitfield: if (payload) std::memcpy(body, node.payload, payload); break;
    case msg_type::request: case msg_type::cancel:
        put32(body, node.index());
        put32(body + 4, node.begin());
        put32(body + 8, node.length());
        break;
    case msg_type::piece:
        put32(body, node.index());
        put32(body + 4, node.begin());
        if (payload) std::memcpy(body + 8, node.payload, payload);
        break;
    default: break;
    }
}

// Reads such a body of a frame whose length field is `l` (the id byte included) into
// the node; false when `l` is too short for the type's fixed fields.
inline bool read_body(int type, std::uint32_t l, char const* body, peer_node& node) {
    switch (type) {
    case msg_type::have:
        if (l < 5) return false;
        node.set_index(get32(body));
        break;
    case msg_type::bitfield:
        if (l > 1) node.attach_payload(copy_of(body, l - 1), static_cast<int>(l - 1));
        break;
    case msg_type::request: case msg_type::cancel:
        if (l < 13) return false;
        node.set_index(get32(body));
        node.set_begin(get32(body + 4));
        node.set_length(get32(body + 8));
        break;
    case msg_type::piece:
        if (l < 9) return false;
        node.set_index(get32(body));
        node.set_begin(get32(body + 4));
        if (l > 9) node.attach_payload(copy_of(body + 8, l - 9), static_cast<int>(l - 9));
        break;
    default: break;
    }
    return true;
}

}  // namespace libvelmora::peer::wire
