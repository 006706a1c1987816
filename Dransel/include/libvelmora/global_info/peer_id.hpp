// The 20-byte peer id of every client of the peer network and of every BitTorrent
// peer, with the operations that build and read the engine's structured form.
//
// Byte layout (positions from 0; 16- and 32-bit words little-endian):
//
//   0-3    client-kind prefix "-KXC" on ids of this engine's clients
//   4      zero
//   5      disturb byte: XOR of the four bytes of a 32-bit value
//   6-7    vendor version (the engine writes 1)
//   8-9    check word: XOR of the seven words at 6, 8, ..., 18, taken while 8-9 are zero
//   10-13  MAC address bytes 0-3
//   14-17  flag word: bit 5 media-server flag, bits 6-10 location code,
//          bits 24-27 ISP code; the rest holds the marker words below
//   18-19  MAC address bytes 4-5
//
// Marker words, fixed on every client of the network: bytes 14-15 hold 0xa224 when
// the id is constructed with the first marker; bytes 16-17 hold 0x9d86 or 0x9d0a for
// the second marker set or clear. The flag setters change only their own bits.
//
// A plain value: no locks; a const id may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace libvelmora::utility {

class peer_id {
public:
    static constexpr std::size_t size = 20;
    static constexpr std::uint16_t first_marker_word = 0xa224;
    static constexpr std::uint16_t second_marker_set_word = 0x9d86;
    static constexpr std::uint16_t second_marker_clear_word = 0x9d0a;

    // All zero; bytes 14-15 := 0xa224 with first_marker; bytes 16-17 := 0x9d86 or
    // 0x9d0a by second_marker.
    peer_id(bool first_marker, bool second_marker);
    // The first min(len, 20) bytes of data; the rest zero. A null data copies nothing.
    peer_id(char const* data, unsigned len);
    peer_id(peer_id const&) = default;
    peer_id& operator=(peer_id const&) = default;

    char* data() { return reinterpret_cast<char*>(bytes_.data()); }
    char const* data() const { return reinterpret_cast<char const*>(bytes_.data()); }

    // Byte 5 := v ^ v>>8 ^ v>>16 ^ v>>24 (low 8 bits).
    peer_id& disturb(std::uint32_t v);
    // When either flag is set, the media-server flag := ms_flag; then bytes 0-3 := "-KXC".
    peer_id& make_header(bool ms_enable, bool ms_flag);
    // The same; the two numbers are not used (the engine passes two random numbers).
    peer_id& make_header(std::uint32_t random1, std::uint32_t random2, bool ms_enable,
                         bool ms_flag);
    // Bytes 0-3 are "-KXC".
    bool is_zel_peer() const;
    // With len at least 6: bytes 10-13 := mac[0..3], bytes 18-19 := mac[4..5].
    // Shorter (or null) addresses change nothing.
    peer_id& mac(std::uint8_t const* mac, unsigned len);
    // XOR of the seven 16-bit words at bytes 6, 8, ..., 18.
    std::uint16_t id_crc() const;
    // Flag-word bit 5.
    bool is_media_server() const;
    peer_id& set_ms_flag(bool on);
    // Bytes 6-7 := v.
    peer_id& vendor_version(std::uint16_t v);
    // Flag-word bits 24-27 := isp & 15 and bits 6-10 := location & 31.
    peer_id& isp_location(std::uint16_t isp, std::uint16_t location);
    // Flag-word bits 6-10.
    std::uint16_t location() const;
    // Any byte non-zero.
    bool is_valid() const;

    bool operator==(peer_id const& other) const { return bytes_ == other.bytes_; }
    bool operator!=(peer_id const& other) const { return bytes_ != other.bytes_; }
    // Lexicographic over the 20 bytes taken as unsigned values.
    bool operator<(peer_id const& other) const { return bytes_ < other.bytes_; }

    // The 20 raw bytes.
    operator std::string() const { return peer_id_string(); }
    std::string peer_id_string() const;

private:
    std::uint32_t flag_word() const;
    void set_flag_word(std::uint32_t word);

    std::array<std::uint8_t, size> bytes_{};
};

}  // namespace libvelmora::utility
