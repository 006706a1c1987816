// The common header of every message between the engine and its own servers (relay,
// NAT detector, and the tracker, tuner and peer-tracker protocols of the peer network),
// its random tail, its check sum, and the two scramblers of the relay and the NAT
// detector protocols.
//
// Header on the wire, 16 bytes (multi-byte fields big-endian):
//
//   0-1    mask word: random, chosen when scrambling; sent clear
//   2      low nibble: scheme, always 1; high nibble: key row 0-15; sent clear
//   3      scrambled length L (header + body, 16-255), XORed with key-row byte 0
//   4-7    total length: L + random tail (0-7 bytes)
//   8-9    command
//   10-11  version (1 for the relay and NAT detector messages)
//   12-13  session number
//   14-15  RFC 1071 Internet check sum of the first L bytes, taken with bytes 14-15
//          zero and byte 3 clear
//
// then the body, then the random tail. Bytes 4 to L-1 are scrambled by the keyed XOR
// pass (`keyed_xor`): whole 4-byte groups from byte 4 XORed with m0 m1 m0 m1 (the
// mask word's bytes) and 4 table bytes, then a rest of 0-3 bytes XORed with table
// bytes alone. The table position starts at 8 x row; the families differ in how it
// runs (see `key_walk`). XOR is its own inverse: one pass scrambles and restores.
//
// Scrambling is wire obfuscation, not protection: anyone can restore a message, and
// nothing here authenticates its sender. A restored message's check sum only tells
// that it arrived whole.
//
// No state beyond the two key tables, which are compiled-in constants: every routine
// may run on any thread at any time. Random values come from utility::random().
#pragma once

#include <cstdint>

namespace libvelmora::p2p {

inline constexpr int server_header_len = 16;
// Bytes in a key table: 16 rows of 8.
inline constexpr int server_key_table_len = 128;
// The largest random tail.
inline constexpr int server_max_tail_len = 7;

// How the table position runs through a keyed XOR pass.
enum class key_walk {
    // Relay: L taken modulo 256; the position wraps from 128 to 0 before each use, in
    // the groups and in the rest alike (the rest continues where the groups ended).
    relay,
    // NAT detector: L as given; after the group at position 120 the position goes
    // back to 0 (bytes 124-127 never serve a group); the rest restarts at
    // 8 x row + (L rounded down to a multiple of 4), at 0 when that is 128 or more,
    // and wraps from 128 to 0.
    nat_detector,
    // Task tracker and tuner (krovs_tas): L as given; the group position wraps from
    // 128 to 0 before each use; the rest restarts as in the NAT detector walk.
    tas,
};

// Scrambles or restores bytes 4 to L-1 of `msg` in place with `table` (128 bytes),
// the key row in the high nibble of byte 2 and the mask word in bytes 0-1. Returns L
// (modulo 256 for the relay walk). Nothing is changed for L of 4 or less or a null
// message. The caller guarantees L readable and writable bytes.
int keyed_xor(unsigned char const* table, unsigned char* msg, int len, key_walk walk);

// The RFC 1071 check sum of the first n bytes with bytes 14-15 counted as zero, written
// into bytes 14-15 (big-endian). True when it equals what bytes 14-15 held before.
// n below 16 (or a null message): false and nothing written.
bool server_check_sum(unsigned char* msg, int n);

// Writes the header into buf[0..15]: byte 3 = len (8 bits), total length len +
// tail_len, command, version, session, check sum 0. Bytes 0-2 are 0 (the scrambler
// fills them).
void encode_header(unsigned char* buf, int len, int tail_len, std::uint16_t command, std::uint16_t session,
                   std::uint16_t version = 1);

// Restores and tests a received message of len available bytes with `table` and
// `walk`: byte 3 unmasked in place, bytes 4 to L-1 restored, the check sum compared.
// Returns L, or 0 when len is below 16 (or msg is null), the scheme is not 1, L
// exceeds len or the check sum fails (the buffer is then left partly restored).
int restore_message(unsigned char const* table, key_walk walk, unsigned char* msg, int len);

// The total length a scrambled header announces (bytes 4-7 restored as one group with
// `table`); reads bytes 0-7 only. 0 for a null message.
std::uint32_t announced_length(unsigned char const* table, unsigned char const* msg);

// Writes a random tail at buf: (random AND 7) bytes, each the low byte of a fresh
// random value. Returns its length, 0 to 7; buf needs room for 7 bytes.
int create_random_tail(unsigned char* buf);
// The relay unit's name for the same function.
inline int agentd_create_random_tail(unsigned char* buf) { return create_random_tail(buf); }

// The relay scrambler's table and routines.
class Agentd_ENCRYPT {
public:
    // Wire obfuscation every client and relay server shares; see the definition.
    static unsigned char const _secret_key[server_key_table_len];

    // The table is a compiled-in constant: nothing to fill.
    static void create_keys() {}
    // The relay walk over _secret_key.
    static int xxcrypt(unsigned char* msg, int len);
    // server_check_sum (msg is read byte by byte, any alignment).
    static bool check_sum(unsigned short* msg, int len);
};

// The relay client's message routines.
class krovs_agentd {
public:
    // Scrambles an encoded message (byte 3 = L clear) in place with key row 1 and a
    // random mask word, after writing its check sum. Returns L, or 0 and changes
    // nothing when buf_len is below 16 or below L.
    static int encrypt(unsigned char* msg, int buf_len);
    // Restores and tests a received message of len available bytes. Returns L, or 0
    // when len is below 16, the scheme is not 1, L exceeds len or the check sum fails
    // (the buffer is then left partly restored).
    static int decrypt(unsigned char* msg, int len);
    // The total length a scrambled header announces; reads bytes 0-7 only.
    static int getlen(unsigned char const* msg);
};

// The NAT detector table (wire obfuscation every client and NAT detector server
// shares; see the definition).
extern unsigned char const _secret_key[server_key_table_len];
// The table is a compiled-in constant: nothing to fill.
inline void create_keys() {}
// The NAT detector walk over _secret_key.
int xxcrypt(unsigned char* msg, int len);
// server_check_sum (msg is read byte by byte, any alignment).
bool check_sum(unsigned short* msg, int len);

// The NAT detector's message routines (also used by network I/O on the shared port).
class nat_detector {
public:
    // As krovs_agentd::encrypt with a random key row, but -1 when buf_len is below 16,
    // and 0 (message unchanged past byte 2) when L exceeds buf_len.
    static int encrypt(unsigned char* msg, int buf_len);
    // As krovs_agentd::decrypt, but -1 when len is below 16.
    static int decrypt(unsigned char* msg, int len);
    // As krovs_agentd::getlen with the NAT detector table.
    static int getlen(unsigned char const* msg);
};

}  // namespace libvelmora::p2p
