// krovs_tas: the scrambler of the task tracker ("tas") and tuner messages.
//
// A scrambled message (the first 16 bytes are the common server message header):
//
//   offset  size   meaning
//   0       2      random word R (sent clear)
//   2       1      high nibble: key selector S (random, 0-15); low nibble: marker, always 1
//   3       1      scrambled length N XOR the key byte at offset S x 8
//   4       N - 4  scrambled part (bytes 4 to N-1): total length (4-7), command (8-9),
//                  version (10-11), session (12-13), check word (14-15), body bytes
//   N       rest   bytes past N travel as they are (neither scrambled nor checked)
//
// The check word (bytes 14-15) is the RFC 1071 sum of the first N bytes taken with
// bytes 14-15 zero and byte 3 = N. The scrambled part goes through the keyed XOR pass
// of the server header codec with the tas walk: whole 4-byte groups from byte 4 are
// XORed with R R and four table bytes starting at S x 8, the group position wrapping
// to 0 at the table's end; the 0-3 bytes after the last group are XORed with table
// bytes alone, starting again at S x 8 + (N rounded down to 4), at 0 when that is past
// the table, and wrapping at its end. N is at most 255 and at least 16 for a message
// to verify.
//
// Scrambling is wire obfuscation every client and server shares, not protection.
// No state besides the compiled-in table: every routine may run on any thread.
#pragma once

#include "libvelmora/p2p_nat_detector/server_message.hpp"

#include <cstdint>

namespace libvelmora::p2p {

class krovs_tas {
public:
    // The key table (wire obfuscation, not a secret; see the definition).
    static unsigned char const key_table[server_key_table_len];

    // Scrambles `length` bytes at msg in place with N = the low byte of
    // scrambled_len: fresh R and S, marker, check word over the first N bytes, masked
    // byte 3, keyed XOR over bytes 4 to N-1. Returns N; 0 when the message is 15
    // bytes or shorter, or N exceeds the length (then nothing past byte 3 is touched).
    static int encrypt(unsigned char* msg, int length, int scrambled_len);
    // Restores a received message of `length` bytes in place and tests its check
    // word. Returns N, or 0 when the message is 15 bytes or shorter, the marker is not
    // 1, N exceeds the length, N is below 16 or the check word does not match.
    static int decrypt(unsigned char* msg, int length);
    // The total length field (bytes 4-7) of a scrambled message, big-endian; reads
    // bytes 0-7 only and changes nothing.
    static std::uint32_t getlen(unsigned char const* msg);

    // The keyed XOR pass over bytes 4 to count-1 (its own inverse). Returns count.
    static int xxcrypt(unsigned char* msg, int count);
    // server_check_sum over the first count bytes (any alignment).
    static bool check_sum(unsigned short* msg, int count);
};

}  // namespace libvelmora::p2p
