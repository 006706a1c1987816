// The relay protocol's encoders, decoders and message functions (layouts in
// agentd_protocol.hpp).
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"

#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/agentd_client.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace libvelmora::p2p {

namespace {

// Turns relay requests into bytes and checks and reads the answers. Each encoder fills a zeroed
// work buffer from byte 16 on, and finish adds the random tail and the header and copies the
// result out. On the way in, validate_msg must accept a message before its fixed offsets are read;
// the decoders then store what they learn in g_agentd_info and in the static limits of the tasks,
// where the client picks it up. The call record inside proxy messages has its own pair of
// functions, which must keep the same offsets.
constexpr int work_len = 256;

// High byte first, whatever the host's order: 258 is written as 1, 2.
void put16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

std::uint16_t get16(unsigned char const* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 128 or more
// would be shifted into the sign bit.
std::uint32_t get32(unsigned char const* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The bytes of a stored (network order) value in the other order, and back.
template <class T>
void put_reversed(unsigned char* at, T stored) {
    // Works on the bytes in memory, so the host's order does not matter: port 8080, stored as 1F
    // 90, is written as 90 1F.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &stored, sizeof(T));
    std::reverse_copy(b, b + sizeof(T), at);
}

template <class T>
T get_reversed(unsigned char const* at) {
    unsigned char b[sizeof(T)];
    std::reverse_copy(at, at + sizeof(T), b);
    T v;
    // Copied instead of read through a cast pointer, because fields such as the one at byte 87 are
    // not aligned.
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// Entry 2 is written by set_context, which therefore has to run before a message is encoded.
void put_own_peer_id(unsigned char* work) {
    g_agentd_info.get_content_by_key(2, reinterpret_cast<char*>(work + 16), 20);
}

// Tail and header after a body of `len` bytes, then the whole into `out`.
int finish(unsigned char* work, int len, std::uint16_t command, unsigned short session_id, std::string& out) {
    // The tail is made first because the header needs its length. Body and tail together must fit
    // into the work_len bytes of the buffer.
    const int tail = agentd_create_random_tail(work + len);
    encode_header(work, len, tail, command, session_id);
    out.assign(reinterpret_cast<char const*>(work), static_cast<std::size_t>(len + tail));
    return 0;
}

unsigned char const* bytes_of(std::string const* message) {
    return reinterpret_cast<unsigned char const*>(message->data());
}

}  // namespace

// ---- encoders ------------------------------------------------------------------------

int agentd_login_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    unsigned char work[work_len] = {};
    put_own_peer_id(work);
    sockaddr_in local{};
    g_agentd_info.get_content_by_key(1, local);
    // Address and port are already in network order in the sockaddr, so they are copied as they
    // are, without put16 or put32.
    std::memcpy(work + 36, &local.sin_addr.s_addr, 4);
    std::memcpy(work + 40, &local.sin_port, 2);
    work[42] = 1;
    work[43] = 1;
    return finish(work, agentd_login_len, get_type(), session_id, out);
}

int agentd_heart_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    unsigned char work[work_len] = {};
    put_own_peer_id(work);
    put16(work + 36, 1);
    return finish(work, agentd_heart_len, get_type(), session_id, out);
}

int agentd_logout_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    unsigned char work[work_len] = {};
    put_own_peer_id(work);
    return finish(work, agentd_logout_len, get_type(), session_id, out);
}

int agentd_keepalive_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    // The body stays all zero: unlike the other requests, this one does not carry the peer id.
    unsigned char work[work_len] = {};
    return finish(work, agentd_keepalive_len, get_type(), session_id, out);
}

int agentd_proxy_encoder::encode(std::string& out, unsigned short session_id) {
    out.clear();
    unsigned char work[work_len] = {};
    put_own_peer_id(work);
    put16(work + 36, 1);
    // post_recv files a proxy answer under the id in its bytes 18 and 19, so this has to be the id
    // under which the task waits.
    put16(work + 38, proxy_id_);
    std::memcpy(work + 40, dpeer_id_, 20);
    put16(work + 60, static_cast<std::uint16_t>(payload_.size()));
    // The message has room for one body; a longer payload is cut there.
    std::memcpy(work + 62, payload_.data(), std::min<std::size_t>(payload_.size(), agentd_call_body_len));
    return finish(work, agentd_proxy_len, get_type(), session_id, out);
}

int agentd_proxy_encoder::set_proxy_id(int id) {
    // A refused id leaves the earlier one in place. Ids from get_task_id lie between 101 and
    // 65535, so they pass and fit into 16 bits.
    if (id < 100) return -1;
    proxy_id_ = static_cast<std::uint16_t>(id);
    return 0;
}

int agentd_proxy_encoder::set_dpeer_id(char const* id) {
    if (id == nullptr) return -1;
    // Exactly 20 bytes are read and no terminator is looked for, so the caller must supply that
    // many.
    std::memcpy(dpeer_id_, id, 20);
    return 0;
}

int agentd_proxy_encoder::set_payload(std::string const& payload) {
    payload_ = payload;
    return 0;
}

// ---- decoders ------------------------------------------------------------------------

int agentd_login_decoder::decode(std::string*, std::string* message) {
    // 19 bytes are the whole of a login answer, whose last byte read is 18; a redirect needs 24
    // and is checked again below.
    if (message == nullptr || message->size() < 19) return -1;
    unsigned char const* m = bytes_of(message);
    if (get16(m + 8) == agentd_cmd_redirect) {
        if (message->size() < 24) return -1;
        // Only a task still marked as login changes its type, so a further redirect leaves the
        // type alone.
        if (task_ != nullptr && task_->get_task_type() == agentd_task_login) task_->set_task_type(agentd_task_redirected);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        // Address and port arrive in network order and go in unchanged, from bytes 16 to 19 and 22
        // to 23. Entry 0 is what initialize_NetIO connects to next.
        std::memcpy(&server.sin_addr.s_addr, m + 16, 4);
        std::memcpy(&server.sin_port, m + 22, 2);
        g_agentd_info.insert_content(0, server);
        return 0;
    }
    // All three are checked before any is stored: a rejected answer leaves the values
    // of the last accepted one (an interval stored before a later check failed would
    // otherwise survive into the next answer that keeps it with 255).
    const int limit = m[16];
    // The intervals come in seconds and are kept in milliseconds: bytes 6, 30, 255 give a limit of
    // 6 and a heart interval of 30000, and leave the keepalive interval as it was. 255 needs its
    // own flag, since 255000 would fail the range check.
    const int heart_ms = m[17] * 1000;
    const bool keep_current = m[18] == 255;
    const int keep_ms = m[18] * 1000;
    if (limit < 5 || limit > 10) return -1;
    if (heart_ms < 1000 || heart_ms > 120000) return -1;
    if (!keep_current && (keep_ms < 1000 || keep_ms > 60000)) return -1;
    agentd_heart_task::max_count_ = limit;
    agentd_heart_task::time_intervals_ = heart_ms;
    if (!keep_current) agentd_keepalive_task::time_intervals_ = keep_ms;
    return 0;
}

int agentd_heart_decoder::decode(std::string*, std::string* message) {
    if (message == nullptr || message->size() < 20) return -1;
    // Only the value 1 counts as a refusal; anything else is accepted.
    return get16(bytes_of(message) + 18) == 1 ? -1 : 0;
}

int agentd_proxy_decoder::decode(std::string*, std::string* message) {
    // A message too short to hold the result gives 0, the same as an unknown result, and not -1.
    if (message == nullptr || message->size() < 22) return 0;
    switch (get16(bytes_of(message) + 20)) {
        case 1:
            return 3;
        case 2:
            return 4;
        default:
            return 0;
    }
}

// ---- message functions -----------------------------------------------------------------

bool agentd_protocol_adapter::validate_msg(char const* msg, unsigned short& command, int len) {
    // The length is checked before the command is read; when this fails, command is left
    // untouched.
    if (msg == nullptr || len < server_header_len) return false;
    auto const* m = reinterpret_cast<unsigned char const*>(msg);
    command = get16(m + 8);
    // Each command has one exact length, which is what lets post_recv and the decoders read at
    // fixed offsets. An unknown command is rejected, though command has been set by then.
    switch (command) {
        case agentd_cmd_deliver:
            // Byte 17 is looked at only once the length is right, and must name the one body size
            // that decode_deliver_msg copies.
            return len == agentd_deliver_len && m[17] == agentd_call_body_len;
        case agentd_cmd_login_answer:
            return len == 19;
        case agentd_cmd_redirect:
        case agentd_cmd_heart_answer:
            return len == 24;
        case agentd_cmd_proxy_answer:
            return len == 22;
        default:
            return false;
    }
}

// No length is passed in, so the message must have gone through validate_msg before. The call
// record starts at byte 18.
int agentd_protocol_adapter::decode_deliver_msg(char const* msg, kx_proxy_call* out) {
    if (msg == nullptr || out == nullptr) return -1;
    char body[agentd_call_body_len];
    std::memcpy(body, msg + 18, agentd_call_body_len);
    return decode_cmd(body, out);
}

// The last field ends at byte 92, so body must hold at least 93 bytes. Addresses and ports go
// through get_reversed because the record keeps them in network order; the other numbers become
// host values.
int agentd_protocol_adapter::decode_cmd(char const* body, kx_proxy_call* out) {
    if (body == nullptr || out == nullptr) return -1;
    auto const* b = reinterpret_cast<unsigned char const*>(body);
    out->kind = static_cast<std::int8_t>(b[0]);
    out->result = get32(b + 1);
    out->version = get32(b + 5);
    std::memcpy(out->requester_peer_id, b + 9, 20);
    out->requester_peer_type = static_cast<std::int8_t>(b[29]);
    std::memcpy(out->infohash, b + 30, 20);
    out->public_ip = get_reversed<std::uint32_t>(b + 50);
    out->public_port = get_reversed<std::uint16_t>(b + 54);
    out->nat_type = static_cast<std::int16_t>(get16(b + 56));
    out->mode = static_cast<std::int32_t>(get32(b + 58));
    out->sn = static_cast<std::int32_t>(get32(b + 62));
    std::memcpy(out->target_peer_id, b + 66, 20);
    out->target_peer_type = static_cast<std::int8_t>(b[86]);
    out->local_ip = get_reversed<std::uint32_t>(b + 87);
    out->local_port = get_reversed<std::uint16_t>(b + 91);
    return 0;
}

int agentd_protocol_adapter::encode_cmd(kx_proxy_call const* in, char* body) {
    if (in == nullptr || body == nullptr) return -1;
    auto* b = reinterpret_cast<unsigned char*>(body);
    b[0] = static_cast<unsigned char>(in->kind);
    put32(b + 1, in->result);
    // The version is written as 1 whatever the record holds, so a record that is encoded and
    // decoded again comes back with version 1.
    put32(b + 5, 1);
    std::memcpy(b + 9, in->requester_peer_id, 20);
    b[29] = static_cast<unsigned char>(in->requester_peer_type);
    std::memcpy(b + 30, in->infohash, 20);
    put_reversed(b + 50, in->public_ip);
    put_reversed(b + 54, in->public_port);
    put16(b + 56, static_cast<std::uint16_t>(in->nat_type));
    put32(b + 58, static_cast<std::uint32_t>(in->mode));
    put32(b + 62, static_cast<std::uint32_t>(in->sn));
    std::memcpy(b + 66, in->target_peer_id, 20);
    b[86] = static_cast<unsigned char>(in->target_peer_type);
    put_reversed(b + 87, in->local_ip);
    put_reversed(b + 91, in->local_port);
    return 0;
}

ikx_agentd_thread* get_agentd_obj() { return ckx_agentd_thread::instance(); }

// Deletes the thread object along with its managers, so a pointer obtained from get_agentd_obj
// must not be used after this.
void release_agentd_obj() { ckx_agentd_thread::finalize(); }

}  // namespace libvelmora::p2p
