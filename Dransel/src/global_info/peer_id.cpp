// The peer id's builders and readers over its raw 20 bytes (layout in peer_id.hpp).
#include "libvelmora/global_info/peer_id.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::utility {

namespace {

// The word fills bytes 14 to 17, between the two parts of the mac.
constexpr std::size_t flag_word_at = 14;
constexpr std::uint32_t ms_flag_bit = 1u << 5;
constexpr std::uint32_t location_mask = 31u << 6;
constexpr std::uint32_t isp_mask = 15u << 24;
constexpr char own_prefix[4] = {'-', 'K', 'X', 'C'};

}  // namespace

peer_id::peer_id(bool first_marker, bool second_marker) {
    // One of two marker words always goes into the upper 16 bits; the first marker only adds bits.
    std::uint32_t word = std::uint32_t{second_marker ? second_marker_set_word
                                                     : second_marker_clear_word}
                         << 16;
    if (first_marker) word |= first_marker_word;
    set_flag_word(word);
}

peer_id::peer_id(char const* data, unsigned len) {
    // Longer input is cut at the id's size, and null copies nothing.
    if (data != nullptr) std::memcpy(bytes_.data(), data, std::min<std::size_t>(len, size));
}

std::uint32_t peer_id::flag_word() const {
    return std::uint32_t{bytes_[flag_word_at]} | std::uint32_t{bytes_[flag_word_at + 1]} << 8 |
           std::uint32_t{bytes_[flag_word_at + 2]} << 16 |
           std::uint32_t{bytes_[flag_word_at + 3]} << 24;
}

void peer_id::set_flag_word(std::uint32_t word) {
    // Lowest byte first, whatever the machine's byte order; flag_word() must read it back the same
    // way.
    for (std::size_t i = 0; i < 4; ++i)
        bytes_[flag_word_at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

peer_id& peer_id::disturb(std::uint32_t v) {
    // Folds the four bytes into one by xor: 0x12345678 gives 0x12 ^ 0x34 ^ 0x56 ^ 0x78 = 0x08.
    bytes_[5] = static_cast<std::uint8_t>(v ^ v >> 8 ^ v >> 16 ^ v >> 24);
    return *this;
}

peer_id& peer_id::make_header(bool ms_enable, bool ms_flag) {
    // With both arguments false the bit keeps its earlier value; enable without flag clears it.
    if (ms_enable || ms_flag) set_ms_flag(ms_flag);
    std::memcpy(bytes_.data(), own_prefix, sizeof own_prefix);
    return *this;
}

// The two numbers are ignored, so they do not make ids differ.
peer_id& peer_id::make_header(std::uint32_t, std::uint32_t, bool ms_enable, bool ms_flag) {
    return make_header(ms_enable, ms_flag);
}

bool peer_id::is_zel_peer() const {
    return std::memcmp(bytes_.data(), own_prefix, sizeof own_prefix) == 0;
}

peer_id& peer_id::mac(std::uint8_t const* mac, unsigned len) {
    // A short or null mac leaves the id unchanged; of a longer one only the first six bytes are
    // used.
    if (mac == nullptr || len < 6) return *this;
    std::memcpy(&bytes_[10], mac, 4);
    std::memcpy(&bytes_[18], mac + 4, 2);
    return *this;
}

std::uint16_t peer_id::id_crc() const {
    std::uint16_t crc = 0;
    // Xors the 16-bit words from byte 6 on, so the prefix and the disturb byte are not covered.
    // Bytes 8 and 9, where build_peerid stores the result, are: fill the other fields first, and
    // do not expect the same value from a call after storing.
    for (std::size_t at = 6; at < size; at += 2)
        crc ^= static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    return crc;
}

bool peer_id::is_media_server() const { return (flag_word() & ms_flag_bit) != 0; }

peer_id& peer_id::set_ms_flag(bool on) {
    std::uint32_t const word = flag_word();
    set_flag_word(on ? word | ms_flag_bit : word & ~ms_flag_bit);
    return *this;
}

peer_id& peer_id::vendor_version(std::uint16_t v) {
    bytes_[6] = static_cast<std::uint8_t>(v);
    bytes_[7] = static_cast<std::uint8_t>(v >> 8);
    return *this;
}

peer_id& peer_id::isp_location(std::uint16_t isp, std::uint16_t location) {
    // Both fields are cleared first, so a second call replaces the values. Masking keeps them off
    // the neighbouring bits: a location of 33 is stored as 1.
    std::uint32_t word = flag_word() & ~(isp_mask | location_mask);
    word |= (std::uint32_t{isp} & 15u) << 24;
    word |= (std::uint32_t{location} & 31u) << 6;
    set_flag_word(word);
    return *this;
}

std::uint16_t peer_id::location() const {
    return static_cast<std::uint16_t>((flag_word() & location_mask) >> 6);
}

bool peer_id::is_valid() const {
    // One non-zero byte is enough; neither prefix nor checksum is checked.
    return std::any_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b != 0; });
}

std::string peer_id::peer_id_string() const { return std::string(data(), size); }

}  // namespace libvelmora::utility
