// The own peer protocol's frame (layout in p2p_protocol.hpp) and the once-read
// handshake check setting.
#include "libvelmora/peer/p2p_protocol.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "wire.hpp"

#include <atomic>
#include <cstring>

namespace libvelmora::peer {

namespace {

// Turns a peer_node into a length-prefixed frame and back, and checks handshake records. Encoding
// gets the size and zero-filled room from wire::begin_frame, then writes length, command byte and
// body; decoding reads them back in the same order. A handshake travels as bare payload without
// length or command, so is_handshake judges it apart from the frames. Whether that check looks at
// the version hangs on a process-wide setting, read at first use and kept until reset.
constexpr int cmd_offset = 32;
constexpr int cmd_keep_alive = 0x88;

// -1 unread, else the kept value (0 or 1).
std::atomic<int> g_handshake_check{-1};

}  // namespace

bool zel_handshake_check::enabled() {
    // Callers that find -1 together each read the setting and store their own result, so no lock
    // is needed.
    int v = g_handshake_check.load(std::memory_order_acquire);
    if (v < 0) {
        v = logger::config::lvalue_of(logger::config::enable_zelhandshake_check, 0) != 0 ? 1 : 0;
        g_handshake_check.store(v, std::memory_order_release);
    }
    return v != 0;
}

void zel_handshake_check::reset() { g_handshake_check.store(-1, std::memory_order_release); }

int p2p_protocol::get_encode_cmd(int type) const {
    // A request (6) goes out as 38.
    if (type >= msg_type::choke && type <= msg_type::cancel) return type + cmd_offset;
    if (type == msg_type::keep_alive) return cmd_keep_alive;
    return -1;
}

int p2p_protocol::encode_protocol(peer_node const& node, char* dst, int& len) {
    int body = 0;
    int const frame = wire::begin_frame(node, dst, len, body, [](int type, int payload) {
        switch (type) {
        // Four length bytes plus the command byte.
        case msg_type::keep_alive: return 5;
        case msg_type::handshake: return payload;
        default: return wire::shared_frame_len(type, payload);
        }
    });
    if (frame < 0) return -1;
    if (node.type == msg_type::handshake) {
        std::memcpy(dst, node.payload, body);
        return frame;
    }
    // The length field does not count itself: a have frame is 9 bytes long and states 5.
    wire::put32(dst, static_cast<std::uint32_t>(frame - 4));
    dst[4] = static_cast<char>(get_encode_cmd(node.type));
    wire::write_body(node, dst + 5, body);
    return frame;
}

int p2p_protocol::decode_protocol(peer_node& node, char* src, unsigned len) {
    if (len < 4) return -1;
    std::uint32_t const l = wire::get32(src);
    if (l == 0 || l > max_frame - 4) return -2;
    // The first test keeps len - 4 from wrapping. Here -1 means the frame has not fully arrived,
    // while -2 marks a length that cannot be used.
    if (len - 4 < l) return -1;
    int const frame = static_cast<int>(l + 4);
    char const* body = src + 5;
    unsigned char const cmd = static_cast<unsigned char>(src[4]);
    int type;
    if (cmd == cmd_keep_alive)
        type = msg_type::keep_alive;
    else if (cmd <= msg_type::piece)
        type = cmd;
    else if (cmd >= cmd_offset && cmd <= cmd_offset + msg_type::piece)
        type = cmd - cmd_offset;
    else
        return frame;  // a cancel (8, 40) or an unknown command: consumed, type unchanged
    // The type is set only after the body was read, so a body too short for its fixed fields
    // leaves node.type as it was.
    if (!wire::read_body(type, l, body, node)) return -2;
    node.type = type;
    return frame;
}

int p2p_protocol::is_handshake(char* data, unsigned len) {
    if (!data || len < zel_handshake::size) return -1;
    if (!zel_handshake_check::enabled()) return 0;
    return zel_handshake(data, zel_handshake::size).version(true) == -1 ? -1 : 0;
}

}  // namespace libvelmora::peer
