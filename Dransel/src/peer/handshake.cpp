// The BitTorrent and own-protocol handshake records (byte layouts in handshake.hpp).
#include "libvelmora/peer/handshake.hpp"

#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::peer {

namespace {

// Builds and reads two handshake records as fixed byte arrays with fields at constant offsets. One
// constructor of each class copies received bytes, the other composes a new record. A bt_handshake
// is recognised by its 20-byte prefix, while a zel_handshake carries a SHA-1 digest that version()
// can recompute. The zel_handshake setters touch bytes outside the hashed ranges, so they may run
// after construction without spoiling the digest.
constexpr char bt_protocol_string[] = "\x13" "BitTorrent protocol";  // 20 bytes
constexpr int bt_ltep_byte = 25;
constexpr char bt_ltep_bit = 0x10;
constexpr int bt_dht_byte = 27;
constexpr char bt_dht_bit = 0x01;

constexpr int zel_digest_at = 0;
constexpr int zel_clock_at = 20;
constexpr int zel_version_at = 24;
constexpr int zel_cur_down_at = 25;
constexpr int zel_cur_up_at = 26;
constexpr int zel_max_up_at = 27;
constexpr int zel_info_hash_at = 28;
constexpr int zel_peer_id_at = 48;
constexpr int zel_tasks_at = 68;
constexpr int zel_peers_at = 69;
constexpr int zel_second_count_at = 70;
constexpr int zel_running_at = 71;
constexpr int zel_max_down_at = 72;
constexpr int zel_track_byte = 73;   // flag-word bit 12
constexpr char zel_track_bit = 0x10;
constexpr int zel_flags_byte = 74;   // flag-word bits 16 and 17
constexpr char zel_alternative_bit = 0x01;
constexpr char zel_request2_bit = 0x02;
constexpr int zel_remote_ip_at = 76;
constexpr int zel_remote_port_at = 80;
constexpr int zel_random_at = 84;

// Writes the low byte first on any host: 0x01020304 is stored as 04 03 02 01.
void put_le32(char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

// Rounds down to units of 8192 bytes and stops at 255: 20000 gives 2, 8191 gives 0, and rates from
// 2088960 upwards all give 255.
char speed_units(std::uint32_t bytes_per_second) {
    return static_cast<char>(std::min<std::uint32_t>(bytes_per_second >> 13, 255));
}

char capped(std::uint32_t count) { return static_cast<char>(std::min<std::uint32_t>(count, 255)); }

void set_bit(char& byte, char bit, bool on) { byte = on ? static_cast<char>(byte | bit) : static_cast<char>(byte & ~bit); }

}  // namespace

// ---- bt_handshake ------------------------------------------------------------

bt_handshake::bt_handshake(void const* data, std::size_t len) {
    // Zeroing first means short input leaves a zero tail and null data an all-zero record; input
    // longer than the record is cut.
    std::memset(m_data, 0, size);
    if (data) std::memcpy(m_data, data, std::min(len, size));
}

bt_handshake::bt_handshake(char const* info_hash, std::size_t ih_len, char const* peer_id, std::size_t id_len) {
    std::memset(m_data, 0, size);
    // Copies the length byte 0x13 (19) and the 19 characters, without the terminating zero. The
    // constant is written in two pieces because the hex escape would otherwise swallow the B after
    // it.
    std::memcpy(m_data, bt_protocol_string, 20);
    if (info_hash) std::memcpy(m_data + 28, info_hash, std::min<std::size_t>(ih_len, 20));
    if (peer_id) std::memcpy(m_data + 48, peer_id, std::min<std::size_t>(id_len, 20));
    set_enable_dht(true);
    set_enable_LTEP(true);
}

bt_handshake& bt_handshake::set_enable_dht(bool on) {
    set_bit(m_data[bt_dht_byte], bt_dht_bit, on);
    return *this;
}

bt_handshake& bt_handshake::set_enable_LTEP(bool on) {
    set_bit(m_data[bt_ltep_byte], bt_ltep_bit, on);
    return *this;
}

bool bt_handshake::is_enable_dht() const { return (m_data[bt_dht_byte] & bt_dht_bit) != 0; }
bool bt_handshake::is_enable_LTEP() const { return (m_data[bt_ltep_byte] & bt_ltep_bit) != 0; }
bool bt_handshake::is_bt_protocol() const { return std::memcmp(m_data, bt_protocol_string, 20) == 0; }

// ---- zel_handshake -----------------------------------------------------------

zel_handshake::zel_handshake(void const* data, std::size_t len) {
    std::memset(m_data, 0, size);
    if (data) std::memcpy(m_data, data, std::min(len, size));
}

zel_handshake::zel_handshake(char const* info_hash, std::size_t ih_len, char const* peer_id,
                             std::size_t id_len, std::uint32_t peer_track, std::uint32_t remote_ip,
                             std::uint16_t remote_port, std::uint32_t random, std::uint32_t version) {
    std::memset(m_data, 0, size);
    // Four bits are kept, so 17 would be stored as 1; the high half of the byte starts at zero.
    m_data[zel_version_at] = static_cast<char>(version & 15);
    put_le32(m_data + zel_clock_at,
             static_cast<std::uint32_t>(utility::run_time()) * 8u + zel_clock_addend);
    set_bit(m_data[zel_track_byte], zel_track_bit, (peer_track & 1) != 0);
    set_bit(m_data[zel_flags_byte], zel_request2_bit, false);
    set_bit(m_data[zel_flags_byte], zel_alternative_bit, true);
    // Octets in dotted order: the most significant byte of the host-order number first.
    for (int i = 0; i < 4; ++i) m_data[zel_remote_ip_at + i] = static_cast<char>(remote_ip >> (24 - 8 * i));
    // The port's two bytes are copied in the order the caller's value has in memory, unlike the
    // address, which is laid out byte by byte.
    std::memcpy(m_data + zel_remote_port_at, &remote_port, 2);
    put_le32(m_data + zel_random_at, random);
    if (info_hash) std::memcpy(m_data + zel_info_hash_at, info_hash, std::min<std::size_t>(ih_len, 20));
    if (peer_id) std::memcpy(m_data + zel_peer_id_at, peer_id, std::min<std::size_t>(id_len, 20));
    // Has to follow the info-hash and address writes, since a digest taken earlier would cover
    // zeros. It is stored in bytes 0 to 19, which are not hashed themselves.
    hash(reinterpret_cast<std::uint8_t*>(m_data + zel_digest_at), 20);
}

// Any buffer length other than 20 is refused with false and leaves the buffer untouched.
bool zel_handshake::hash(std::uint8_t* out, std::size_t out_len) const {
    if (!out || out_len != 20) return false;
    utility::hasher h;
    h.update(m_data + zel_info_hash_at, 20);
    // Eight bytes from offset 76: the address, the port, and bytes 82 and 83, which the composing
    // constructor leaves zero. The random number at 84 is not covered.
    h.update(m_data + zel_remote_ip_at, 8);
    utility::sha1_hash const digest = h.final();
    std::memcpy(out, digest.data(), 20);
    return true;
}

// Returns 0 to 15, or -1 when a check is asked for and the digest differs. Without the check, a
// damaged record still yields its version bits.
int zel_handshake::version(bool check, bool) const {
    if (check) {
        std::uint8_t digest[20];
        hash(digest, sizeof digest);
        if (std::memcmp(digest, m_data + zel_digest_at, 20) != 0) return -1;
    }
    return m_data[zel_version_at] & 15;
}

zel_handshake& zel_handshake::max_speeds(std::uint32_t max_download, std::uint32_t max_upload) {
    m_data[zel_max_down_at] = speed_units(max_download);
    m_data[zel_max_up_at] = speed_units(max_upload);
    return *this;
}

zel_handshake& zel_handshake::current_speeds(std::uint32_t download, std::uint32_t upload) {
    m_data[zel_cur_down_at] = speed_units(download);
    m_data[zel_cur_up_at] = speed_units(upload);
    return *this;
}

zel_handshake& zel_handshake::tasks(std::uint32_t tasks, std::uint32_t running_tasks) {
    m_data[zel_tasks_at] = capped(tasks);
    m_data[zel_running_at] = capped(running_tasks);
    return *this;
}

zel_handshake& zel_handshake::peers(std::uint32_t peers, std::uint32_t second_count) {
    // Counted in sixteens and rounded down: 40 peers give 2, 15 give 0, and the cap of 255 is
    // reached at 4080.
    m_data[zel_peers_at] = capped(peers / 16);
    m_data[zel_second_count_at] = capped(second_count);
    return *this;
}

// Just the lowest bit of the argument counts, so 2 switches the flag off.
void zel_handshake::enable_bt_msg_alternative(std::uint32_t on) {
    set_bit(m_data[zel_flags_byte], zel_alternative_bit, (on & 1) != 0);
}

void zel_handshake::enable_request2(std::uint32_t on) {
    set_bit(m_data[zel_flags_byte], zel_request2_bit, (on & 1) != 0);
}

void zel_handshake::reset_version(std::uint16_t v) {
    // Replaces the low half of the byte and keeps the high half: 0x31 with v = 2 becomes 0x32.
    m_data[zel_version_at] = static_cast<char>((m_data[zel_version_at] & 0xF0) | (v & 15));
}

}  // namespace libvelmora::peer
