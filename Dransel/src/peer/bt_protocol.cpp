// The BitTorrent peer-wire frame (layout in bt_protocol.hpp).
#include "libvelmora/peer/bt_protocol.hpp"

#include "libvelmora/peer/handshake.hpp"
#include "wire.hpp"

#include <cstring>

namespace libvelmora::peer {

namespace {

constexpr int max_payload = 0x7FFFFF00;

char* copy_of(char const* from, std::uint32_t n) {
    char* buf = new char[n];
    std::memcpy(buf, from, n);
    return buf;
}

}  // namespace

int bt_protocol::encode_protocol(peer_node const& node, char* dst, int& len) {
    int const body = wire::payload_bytes(node.payload, node.payload_len);
    if (body > max_payload) {
        len = 0;
        return -1;
    }
    int frame = 0;
    switch (node.type) {
    case 0: case 1: case 2: case 3: frame = 5; break;
    case 4: frame = 9; break;
    case 5: frame = 5 + body; break;
    case 6: case 8: frame = 17; break;
    case 7: frame = 13 + body; break;
    case 9: frame = 7; break;
    case 20: frame = 6 + body; break;
    case 10: frame = static_cast<int>(bt_handshake::size); break;
    case 136: frame = 4; break;
    default: frame = 0; break;
    }
    if (!dst || frame == 0 || len < frame) {
        len = frame;
        return -1;
    }
    std::memset(dst, 0, frame);
    if (node.type == 10) {
        if (body) std::memcpy(dst, node.payload, body < frame ? body : frame);
        return frame;
    }
    wire::put32(dst, static_cast<std::uint32_t>(frame - 4));
    if (node.type == 136) return frame;
    dst[4] = static_cast<char>(node.type);
    switch (node.type) {
    case 9: wire::put16(dst + 5, node.port()); break;
    case 20:
        dst[5] = static_cast<char>(node.ext_id());
        if (body) std::memcpy(dst + 6, node.payload, body);
        break;
    default: wire::write_body(node, dst + 5, body); break;
    }
    return frame;
}

int bt_protocol::decode_protocol(peer_node& node, char* src, unsigned len) {
    if (is_handshake(src, len) == 0) {
        node.type = 10;
        node.attach_payload(copy_of(src, bt_handshake::size), static_cast<int>(bt_handshake::size));
        // The same bytes examined as a frame: their length field is far above the bound.
    }
    if (len < 4) return -1;
    std::uint32_t const l = wire::get32(src);
    if (l == 0) return 4;  // keep-alive: consumed, nothing delivered
    if (l > max_frame - 4) return -2;
    if (len - 4 < l) return -1;
    int const frame = static_cast<int>(l + 4);
    int const type = static_cast<unsigned char>(src[4]);
    char const* body = src + 5;
    switch (type) {
    case 9:
        if (l < 3) return -2;
        node.set_port(wire::get16(body));
        break;
    case 20:
        if (l < 2) return -2;
        node.set_ext_id(static_cast<std::uint8_t>(body[0]));
        if (l > 2) node.attach_payload(copy_of(body + 1, l - 2), static_cast<int>(l - 2));
        break;
    default:
        if (!wire::read_body(type, l, body, node)) return -2;
        break;
    }
    node.type = type;
    return frame;
}

int bt_protocol::is_handshake(char* data, unsigned len) {
    if (!data || len < bt_handshake::size) return -1;
    return bt_handshake(data, 20).is_bt_protocol() ? 0 : -1;
}

}  // namespace libvelmora::peer
