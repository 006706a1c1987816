// The BitTorrent peer-wire frame (layout in bt_protocol.hpp).
#include "libvelmora/peer/bt_protocol.hpp"

#include "libvelmora/peer/handshake.hpp"
#include "wire.hpp"

#include <cstring>

namespace libvelmora::peer {

int bt_protocol::encode_protocol(peer_node const& node, char* dst, int& len) {
    int body = 0;
    int const frame = wire::begin_frame(node, dst, len, body, [](int type, int payload) {
        switch (type) {
        case 9: return 7;
        case 20: return 6 + payload;
        case 10: return static_cast<int>(bt_handshake::size);
        case 136: return 4;
        default: return wire::shared_frame_len(type, payload);
        }
    });
    if (frame < 0) return -1;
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
        node.attach_payload(wire::copy_of(src, bt_handshake::size), static_cast<int>(bt_handshake::size));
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
        if (l > 2) node.attach_payload(wire::copy_of(body + 1, l - 2), static_cast<int>(l - 2));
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
