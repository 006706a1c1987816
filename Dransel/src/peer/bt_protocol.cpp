// The BitTorrent peer-wire frame (layout in bt_protocol.hpp).
#include "libvelmora/peer/bt_protocol.hpp"

#include "libvelmora/peer/handshake.hpp"
#include "wire.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace libvelmora::peer {

namespace {
// The piece counts of the tasks this process downloads, by 20-byte info-hash.
std::mutex g_tasks_mutex;
std::map<std::string, std::int64_t>& task_pieces() {
    static std::map<std::string, std::int64_t> tasks;
    return tasks;
}
}  // namespace

void bt_protocol::set_task_pieces(std::string const& info_hash, std::int64_t pieces) {
    if (info_hash.size() != 20) return;
    std::lock_guard<std::mutex> lock(g_tasks_mutex);
    task_pieces()[info_hash] = std::clamp<std::int64_t>(pieces, 0, max_pieces);
}

void bt_protocol::forget_task(std::string const& info_hash) {
    std::lock_guard<std::mutex> lock(g_tasks_mutex);
    task_pieces().erase(info_hash);
}

unsigned bt_protocol::bitfield_frame_limit(char const* info_hash) {
    std::int64_t pieces = 0;
    {
        std::lock_guard<std::mutex> lock(g_tasks_mutex);
        auto const it = task_pieces().find(std::string(info_hash, 20));
        if (it != task_pieces().end()) pieces = it->second;
    }
    // At most (2^31 - 1 + 7) / 8 + 5 bytes: well inside an unsigned.
    auto const frame = static_cast<unsigned>((pieces + 7) / 8 + bitfield_head);
    return std::max(frame, max_frame);
}

int bt_protocol::encode_protocol(peer_node const& node, char* dst, int& len) {
    int body = 0;
    int const frame = wire::begin_frame(node, dst, len, body, [](int type, int payload) {
        switch (type) {
        case msg_type::port: return 7;
        case msg_type::extended: return 6 + payload;
        case msg_type::handshake: return static_cast<int>(bt_handshake::size);
        case msg_type::keep_alive: return 4;
        default: return wire::shared_frame_len(type, payload);
        }
    });
    if (frame < 0) return -1;
    if (node.type == msg_type::handshake) {
        if (body) std::memcpy(dst, node.payload, body < frame ? body : frame);
        return frame;
    }
    wire::put32(dst, static_cast<std::uint32_t>(frame - 4));
    if (node.type == msg_type::keep_alive) return frame;
    dst[4] = static_cast<char>(node.type);
    switch (node.type) {
    case msg_type::port: wire::put16(dst + 5, node.port()); break;
    case msg_type::extended:
        dst[5] = static_cast<char>(node.ext_id());
        if (body) std::memcpy(dst + 6, node.payload, body);
        break;
    default: wire::write_body(node, dst + 5, body); break;
    }
    return frame;
}

int bt_protocol::decode_protocol(peer_node& node, char* src, unsigned len) {
    if (is_handshake(src, len) == 0) {
        node.type = msg_type::handshake;
        node.attach_payload(wire::copy_of(src, bt_handshake::size), static_cast<int>(bt_handshake::size));
        // The task named by the handshake sets how long a bitfield may be from now on.
        bitfield_limit = bitfield_frame_limit(bt_handshake(src, bt_handshake::size).info_hash());
        // The same bytes examined as a frame: their length field is far above any bound.
    }
    if (len < 4) return -1;
    std::uint32_t const l = wire::get32(src);
    if (l == 0) return 4;  // keep-alive: consumed, nothing delivered
    if (l > max_frame - 4) {
        // Only a bitfield may be longer, up to the bitfield of the connection's task.
        if (l > bitfield_limit - 4) return -2;
        if (len < 5) return -1;
        if (static_cast<unsigned char>(src[4]) != 5) return -2;
    }
    if (len - 4 < l) return -1;
    int const frame = static_cast<int>(l + 4);
    int const type = static_cast<unsigned char>(src[4]);
    char const* body = src + 5;
    switch (type) {
    case msg_type::port:
        if (l < 3) return -2;
        node.set_port(wire::get16(body));
        break;
    case msg_type::extended:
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

int bt_protocol::decode_piece_head(peer_node& node, char const* src, unsigned len, std::uint32_t& block) {
    constexpr unsigned head = 13;  // length field, id byte, index, begin
    if (len < head || static_cast<unsigned char>(src[4]) != msg_type::piece) return 0;
    std::uint32_t const l = wire::get32(src);
    // An empty block, or a frame past the bound: decode_protocol's answer stands.
    if (l <= head - 4 || l > max_frame - 4) return 0;
    node.type = msg_type::piece;
    node.set_index(wire::get32(src + 5));
    node.set_begin(wire::get32(src + 9));
    block = l - (head - 4);
    return static_cast<int>(head);
}

int bt_protocol::is_handshake(char* data, unsigned len) {
    if (!data || len < bt_handshake::size) return -1;
    return bt_handshake(data, 20).is_bt_protocol() ? 0 : -1;
}

}  // namespace libvelmora::peer
