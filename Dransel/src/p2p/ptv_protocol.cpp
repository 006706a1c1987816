// The peer tracker scrambler and codec (see ptv_protocol.hpp).
#include "libvelmora/p2p/ptv_protocol.hpp"

#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/utility/random.hpp"

#include <cstring>

namespace libvelmora::p2p {

namespace ptv {

// Wire obfuscation that every client and peer tracker shares: not a secret, never to
// change (a changed byte cuts the engine off from its trackers), no setting. Chosen
// once: row r (0-15) is the first 8 bytes of SHA-256 over the ASCII text
// "ptv_keyg_v1:<r>" (r in decimal). Kept as literal values so that no build step can
// change them, and const so that no thread ever sees a half-filled one.
unsigned char const ptv_secret_key[KEY_LEN] = {
    0xEE, 0x37, 0x10, 0x40, 0x07, 0x03, 0x0B, 0x7A,  //
    0x5D, 0xD2, 0xF5, 0x09, 0x5E, 0xD0, 0x13, 0x03,  //
    0x5A, 0x3F, 0x44, 0x76, 0x15, 0x6F, 0x31, 0x07,  //
    0xEF, 0x38, 0xF0, 0xD2, 0x52, 0x2B, 0x1E, 0x74,  //
    0x4A, 0x9E, 0x6C, 0x16, 0x43, 0x63, 0x3D, 0x10,  //
    0x6A, 0x39, 0xDE, 0xE1, 0xFF, 0x4D, 0x28, 0x43,  //
    0xDB, 0x2B, 0x2C, 0xB6, 0x13, 0xD2, 0x6C, 0x62,  //
    0x01, 0xB3, 0xAC, 0xB0, 0xBE, 0xA3, 0x31, 0x01,  //
    0xF2, 0x94, 0x7C, 0xCC, 0x00, 0x5B, 0x9E, 0xA7,  //
    0xFD, 0xC8, 0x28, 0xAE, 0x23, 0x2E, 0x45, 0x03,  //
    0x00, 0x4B, 0x98, 0x9F, 0xDF, 0x37, 0xD1, 0x2A,  //
    0x1F, 0x56, 0x51, 0xBA, 0x6B, 0x06, 0xD9, 0xE2,  //
    0x3F, 0x2E, 0xDF, 0x23, 0x88, 0xD3, 0x47, 0x98,  //
    0xF6, 0x9F, 0x45, 0x51, 0xBE, 0x9C, 0x86, 0xA7,  //
    0x47, 0x8F, 0xAA, 0xF3, 0xB7, 0xB6, 0xB9, 0x35,  //
    0xE9, 0x6B, 0x28, 0xA6, 0xC3, 0x80, 0xFA, 0xAE,  //
};
static_assert(KEY_LEN == server_key_table_len);

int xxcrypt(unsigned char* msg, int len) {
    // The peer tracker walk is the NAT detector's: groups skip the table's last four
    // bytes, the rest restarts at 8k + (len rounded down to 4).
    return keyed_xor(ptv_secret_key, msg, len, key_walk::nat_detector);
}

bool check_sum(unsigned short* msg, int len) { return server_check_sum(reinterpret_cast<unsigned char*>(msg), len); }

std::uint32_t getlen(unsigned char const* msg) { return announced_length(ptv_secret_key, msg); }

int encrypt(unsigned char* msg, int msg_len, int base_len) {
    if (msg == nullptr || msg_len <= 0) return -1;
    const std::uint32_t drawn = utility::random();
    std::uint16_t r = static_cast<std::uint16_t>(drawn);
    const int k = static_cast<int>((drawn >> 16) & 0xF);
    // A word equal to the key word at 8k would cancel it out of the first group: draw
    // once more.
    const std::uint16_t key_word = static_cast<std::uint16_t>(ptv_secret_key[8 * k] | ptv_secret_key[8 * k + 1] << 8);
    if (r == key_word) r = static_cast<std::uint16_t>(utility::random());
    msg[0] = static_cast<unsigned char>(r);
    msg[1] = static_cast<unsigned char>(r >> 8);
    msg[2] = static_cast<unsigned char>(k << 4 | ARITHMETIC_NUM);
    msg[3] = static_cast<unsigned char>(base_len);
    // The check word reads the first base_len bytes: a base past the message is refused
    // before it, so nothing is read or written beyond the message.
    if (base_len > msg_len) return 0;
    check_sum(reinterpret_cast<unsigned short*>(msg), base_len);
    msg[3] = static_cast<unsigned char>(base_len ^ ptv_secret_key[8 * k]);
    return xxcrypt(msg, base_len);
}

int decrypt(unsigned char* msg, int msg_len) {
    if (msg == nullptr || msg_len < header_len) return -1;
    if ((msg[2] & 0x0F) != ARITHMETIC_NUM) return -1;
    msg[3] = static_cast<unsigned char>(msg[3] ^ ptv_secret_key[8 * (msg[2] >> 4)]);
    const int base = msg[3];
    if (base > msg_len) return -1;
    xxcrypt(msg, base);
    return check_sum(reinterpret_cast<unsigned short*>(msg), base) ? base : 0;
}

std::string get_random_data(unsigned count) {
    unsigned char bytes[8];
    for (int w = 0; w < 2; ++w) {
        const std::uint32_t v = utility::random();
        for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    return std::string(reinterpret_cast<char const*>(bytes), count > 8 ? 8 : count);
}

}  // namespace ptv

namespace {

void put_u32_be(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}
// A value held in network byte order, written as it lies in memory.
void put_net32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<char const*>(&v), 4); }
void put_net16(std::string& out, std::uint16_t v) { out.append(reinterpret_cast<char const*>(&v), 2); }

std::uint16_t get_u16(unsigned char const* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get_u32(unsigned char const* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

int peer_tracker_visitor_proto::get_send_protocol_len(std::uint32_t code) {
    switch (code) {
    case ptv::cmd_login: return 60;
    case ptv::cmd_heartbeat:
    case ptv::cmd_logout: return 36;
    case ptv::cmd_report: return 16;
    case ptv::cmd_remove: return 40;
    default: return 0;
    }
}

int peer_tracker_visitor_proto::add_protocol_payload(ptv_command_data const& cmd, std::string& out, int tail_len) {
    switch (cmd.type) {
    case ptv::cmd_login: {
        // Field by field: the record's memory layout never reaches the wire.
        client_info const& c = cmd.body.client;
        put_net32(out, c.public_ip);
        put_net32(out, c.local_ip);
        put_net16(out, c.public_port);
        put_net16(out, c.local_port);
        put_net16(out, c.public_port2);
        out.push_back(static_cast<char>(c.nat_type));
        out.push_back(static_cast<char>(c.client_type));
        put_net32(out, c.device_ip);
        out.push_back(static_cast<char>(c.location));
        out.push_back(static_cast<char>(c.location >> 8));
        out.append(2, '\0');
        break;
    }
    case ptv::cmd_report:
    case ptv::cmd_remove:
        put_u32_be(out, cmd.body.count);
        out += cmd.payload;
        break;
    default: break;
    }
    if (tail_len > 0) out += ptv::get_random_data(static_cast<unsigned>(tail_len));
    return 0;
}

int peer_tracker_visitor_proto::ptv_protocol_encode(ptv_command_data const& cmd, std::string& out) {
    const int base = get_send_protocol_len(cmd.type);
    if (base == 0) return -1;
    int tail = static_cast<int>(utility::random() % 8);
    std::uint32_t total;
    if (cmd.type == ptv::cmd_report || cmd.type == ptv::cmd_remove) {
        total = static_cast<std::uint32_t>(40 + cmd.payload.size());
        tail = 0;
    } else {
        total = static_cast<std::uint32_t>(base + tail);
    }
    const std::size_t start = out.size();
    ptv::ptv_header h;
    h.base_len = static_cast<std::uint8_t>(base);
    h.total_len = total;
    h.code = static_cast<std::uint16_t>(cmd.type);
    h.sequence = cmd.sequence;
    // Bytes 3-13 through the common header codec; 0-2 and 14-15 are the scrambler's.
    unsigned char header[ptv::header_len];
    encode_header(header, h.base_len, static_cast<int>(h.total_len) - h.base_len, h.code, h.sequence, h.version);
    out.append(reinterpret_cast<char const*>(header), sizeof header);
    out.append(cmd.peer_id.data(), ptv::peer_id_len);
    add_protocol_payload(cmd, out, tail);
    ptv::encrypt(reinterpret_cast<unsigned char*>(out.data() + start), static_cast<int>(out.size() - start), base);
    return 0;
}

std::uint32_t peer_tracker_visitor_proto::get_ptv_protocol_head_len(unsigned char const* buffer, std::size_t size) {
    if (buffer == nullptr || size < 8) return 0;
    return ptv::getlen(buffer);
}

std::uint32_t peer_tracker_visitor_proto::reply_min_len(std::uint32_t code) {
    switch (code) {
    case ptv::resp_redirect:
    case ptv::resp_login: return 22;
    case ptv::resp_heartbeat: return 24;
    case ptv::resp_report:
    case ptv::resp_remove: return 20;
    default: return 16;
    }
}

bool peer_tracker_visitor_proto::parser_buffer_data(ptv_command_data& out, unsigned char* buffer, std::uint32_t length) {
    // Only a message whose check word holds under this protocol's algorithm is read: a
    // damaged or foreign reply must not move a handler.
    if (ptv::decrypt(buffer, static_cast<int>(length)) <= 0) return false;
    const std::uint32_t code = get_u16(buffer + 8);
    if (length < reply_min_len(code)) return false;
    ptv_command_data r;
    r.type = code;
    r.sequence = get_u16(buffer + 12);
    unsigned char const* body = buffer + ptv::header_len;
    switch (code) {
    case ptv::resp_redirect:
        std::memcpy(&r.body.ip, body, 4);
        r.body.port = get_u16(body + 4);
        break;
    case ptv::resp_login:
        r.body.heartbeat.reply_timeout = get_u16(body);
        r.body.heartbeat.heartbeat_period = get_u16(body + 2);
        r.body.heartbeat.spare = get_u16(body + 4);
        break;
    case ptv::resp_heartbeat:
        r.body.values[0] = get_u32(body);
        r.body.values[1] = get_u32(body + 4);
        break;
    case ptv::resp_report:
    case ptv::resp_remove: r.body.count = get_u32(body); break;
    default: break;
    }
    out = std::move(r);
    return true;
}

int peer_tracker_visitor_proto::ptv_protocol_decode(ptv_command_data& out, unsigned char* buffer, std::size_t size) {
    const std::uint32_t total = get_ptv_protocol_head_len(buffer, size);
    if (total < ptv::header_len || size < total) return -1;
    return parser_buffer_data(out, buffer, total) ? static_cast<int>(total) : rejected;
}

int peer_tracker_visitor_proto::ptv_protocol_decode(ptv_command_data& out, std::string& buffer) {
    return ptv_protocol_decode(out, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
}

}  // namespace libvelmora::p2p
