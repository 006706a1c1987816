// The keyed XOR scrambler of the shared port's datagram header (layout in
// udp_header.hpp): the key table `nzel_keyg_v1`, key selection and the routines that
// scramble and unscramble a header and the head of a payload.
//
// The key table is wire obfuscation shared by every client of this protocol, not a
// secret: whoever holds it reads and forges scrambled datagrams. It is one compiled-in
// constant (udp_scrambler.cpp), no setting, and must never change: peers that disagree
// on it cannot read each other.
//
// Key of a header: nzel_keyg_v1[row][column] XOR the little-endian word at header
// bytes 2-3, where row is bits 8-11 of `random` (1-15 when scrambled, 0 when not) and
// column bits 12-15. Scrambling XORs header bytes 4-15 and the first min(len, 16)
// payload bytes with the key repeated as little-endian words (even offsets with the
// key's low byte, odd offsets with its high byte); doing it twice restores the bytes.
//
// Threads: every routine works only on the header or record it is given; create_key
// draws from utility::random (thread-safe).
#pragma once

#include "libvelmora/net_io/net_io_udp_data.hpp"
#include "libvelmora/net_io/udp_header.hpp"

#include <cstdint>

namespace libvelmora::net_io {

// 16 rows by 16 columns.
extern std::uint16_t const nzel_keyg_v1[16][16];

// Bits 8-11 of `random`: 0 marks an unscrambled datagram.
inline int key_row(udp_header const& h) { return static_cast<int>((h.random >> 8) & 0xF); }
inline int key_column(udp_header const& h) { return static_cast<int>((h.random >> 12) & 0xF); }

// The header's key (see above).
std::uint16_t get_key(udp_header const& h);
// Prepares the header for scrambling with a mode (> 0): random := time in seconds plus
// a draw, row := (draw mod min(mode, 15)) + 1, column := draw mod 16, encrypted := 1,
// checksum recomputed over the clear header. Returns get_key.
std::uint16_t create_key(udp_header& h, int mode);
// XORs the first min(len, 16) bytes of buf with the key (nothing for len <= 0).
void calculate(std::uint16_t key, unsigned char* buf, int len);
// create_key, then header bytes 4-15 scrambled.
void encrypt_udp_header(udp_header& h, int mode);
// Header bytes 4-15 unscrambled with get_key; encrypted := 1 when it is non-zero.
void decrypt_udp_header(udp_header& h);
// The head of the record's data (at most 16 bytes) XORed with its header's key; its
// own inverse.
void encrypt_udp_content(net_io_udp_data* record);
// encrypt_udp_header then encrypt_udp_content (record->data holds the payload only).
void encrypt(net_io_udp_data* record, int mode);
// decrypt_udp_header then encrypt_udp_content.
void decrypt(net_io_udp_data* record);

}  // namespace libvelmora::net_io
