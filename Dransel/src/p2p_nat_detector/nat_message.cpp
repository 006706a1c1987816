// The traversal messages: session ids, the payload header, the message codec and the
// first two receiving steps.
#include "libvelmora/p2p_nat_detector/nat_message.hpp"

#include "libvelmora/utility/clock.hpp"

#include <atomic>
#include <cstring>

namespace libvelmora::p2p {

namespace {

// Shifting gives the low byte first whatever the host's byte order: 0x1234 in 2 bytes becomes 34
// 12. bytes may be at most 4, since a shift by 32 is undefined for this type.
void put_le(unsigned char* at, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}

// Walks from the last byte down, so 34 12 gives 0x12 and then 0x1234. With fewer than 4 bytes the
// upper part stays 0.
std::uint32_t get_le(unsigned char const* at, int bytes) {
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) value = (value << 8) | at[k];
    return value;
}

// XOR of the 18 words (byte order does not matter to a bitwise XOR).
std::uint32_t xor_words(nat_message const& m) {
    unsigned char bytes[sizeof(nat_message)];
    std::memcpy(bytes, &m, sizeof bytes);
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < sizeof bytes; i += 4) x ^= get_le(bytes + i, 4);
    return x;
}

}  // namespace

std::int64_t id_seed() {
    // Started at first use rather than at load: the clock may not exist yet while the
    // program's statics are made. Values still rise, as run_time never goes back.
    static std::atomic<std::int64_t> counter{utility::run_time()};
    const std::int64_t now = utility::run_time();
    // The counter keeps calls within one clock tick apart: with run_time at 1000 throughout, the
    // first call gives 2001 and the second 2002.
    return now + counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// All bytes are zeroed first, so those between the two words, 4 to 7, go out as 0. The first word
// is sent as 00 FF 00 FF.
session_msg_header::session_msg_header(std::uint32_t argument) : bytes{} {
    put_le(bytes, 0xFF00FF00u, 4);
    put_le(bytes + 8, argument, 4);
}

// Only the low 32 bits of the seed fit the field. The check word is not computed here.
nat_message_operator::nat_message_operator() { put_le(message_.sn, static_cast<std::uint32_t>(id_seed()), 4); }

nat_message_operator::nat_message_operator(nat_message const& message) : message_(message) {}

// A setter leaves the check word as it was, so crc() has to be called after the last change.
nat_message_operator& nat_message_operator::type(std::uint16_t value) {
    put_le(message_.type, value, 2);
    return *this;
}

nat_message_operator& nat_message_operator::local_peer_id(utility::peer_id const& id) {
    std::memcpy(message_.local_peer_id, id.data(), sizeof message_.local_peer_id);
    return *this;
}

nat_message_operator& nat_message_operator::remote_peer_id(utility::peer_id const& id) {
    std::memcpy(message_.remote_peer_id, id.data(), sizeof message_.remote_peer_id);
    return *this;
}

// Cut to 32 bits: 0x100000005 is stored as 5, and sn() returns 5, so compare it with the low half
// of a wider number.
nat_message_operator& nat_message_operator::sn(std::int64_t value) {
    put_le(message_.sn, static_cast<std::uint32_t>(value), 4);
    return *this;
}

// Stored as passed, with no put_le as in type and sn: the byte order is the caller's choice.
nat_message_operator& nat_message_operator::remote_ip(std::uint32_t addr) {
    message_.remote_ip = addr;
    return *this;
}

nat_message_operator& nat_message_operator::remote_port(std::uint16_t port) {
    message_.remote_port = port;
    return *this;
}

std::uint16_t nat_message_operator::type() const { return static_cast<std::uint16_t>(get_le(message_.type, 2)); }

std::uint32_t nat_message_operator::sn() const { return get_le(message_.sn, 4); }

utility::peer_id nat_message_operator::local_peer_id() const {
    return utility::peer_id(reinterpret_cast<char const*>(message_.local_peer_id), 20);
}

utility::peer_id nat_message_operator::remote_peer_id() const {
    return utility::peer_id(reinterpret_cast<char const*>(message_.remote_peer_id), 20);
}

std::uint32_t nat_message_operator::crc() {
    // The old check word must be cleared first. Otherwise a second call on an unchanged message
    // would XOR to 0 and store that as the check.
    put_le(message_.check, 0, 4);
    const std::uint32_t word = xor_words(message_);
    put_le(message_.check, word, 4);
    return word;
}

// The check word equals the XOR of the other words, so it cancels them: if they give 0x0A, the
// check is 0x0A and the total 0.
bool nat_message_operator::is_vaild_crc() const { return xor_words(message_) == 0; }

int read_traversal_payload(void const* payload, int len, nat_message& out) {
    if (payload == nullptr || len < traversal_msg_len) return -1;
    nat_message m;
    // Copied into a local because payload may not be aligned for nat_message, and so that out
    // stays untouched when the check fails.
    std::memcpy(&m, static_cast<unsigned char const*>(payload) + sizeof(session_msg_header), sizeof m);
    if (!nat_message_operator(m).is_vaild_crc()) return -1;
    out = m;
    return 0;
}

}  // namespace libvelmora::p2p
