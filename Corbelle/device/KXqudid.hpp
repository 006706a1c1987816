// The device identifier's record codec and the hexadecimal helpers.
//
// Record (32 bytes; multi-byte fields little-endian; the form before masking):
//   bytes  0-1   r        random word (never masked)
//   bytes  2-3   check    XOR of the fourteen 16-bit words at bytes 4-31, XOR qudid_check
//   bytes  4-5   version  1
//   bytes  6-7   kind
//   bytes  8-11  value    signed
//   bytes 12-15  time     seconds since 1970
//   bytes 16-31  text     16 bytes (second form: 8 bytes, a further random word, 6 bytes)
// Masking: each of the fifteen words at bytes 2-31 is XORed with r ^ qudid_keys[i],
// where i is bits 4-7 of r (the high nibble of byte 0). Decoding applies the same XOR.
//
// The check constant and the key table only scramble the record; they are obfuscation,
// not a secret, and protect nothing.
//
// The random word comes from a generator of this codec's own (the process's rand() is
// left alone), seeded with the current second of platform::clock(): two records made in
// the same second share it.
//
// Threads: plain functions over the caller's buffers; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corbelle {

namespace KXqudid {

constexpr std::size_t kRecordSize = 32;

struct qudid_t {
    std::uint16_t random = 0;
    std::uint16_t check = 0;
    std::uint16_t version = 0;
    std::uint16_t kind = 0;
    std::int32_t value = 0;
    std::uint32_t time = 0;
    std::array<std::uint8_t, 16> text {};
};

// The obfuscation constants, in one place.
extern const std::uint16_t qudid_check;
extern const std::array<std::uint16_t, 16> qudid_keys;

// Builds and masks a record with version 1 and the first 16 bytes of text into out
// (32 bytes). 0; -1 for a null text or output.
int encode(std::uint16_t kind, int value, std::uint32_t time, const char* text, std::uint8_t* out);
// The same with bytes 16-23 from the first 8 bytes of text1, 24-25 a further random
// word, 26-31 the first 6 bytes of text2.
int encode(std::uint16_t kind, int value, std::uint32_t time, const char* text1, const char* text2,
           std::uint8_t* out);
// Unmasks a copy of the 32 bytes into record; the check word is not tested. 0; -1 for
// a null argument.
int decode(const std::uint8_t* in, qudid_t* record);
// 0 when the unmasked check word matches the record's words; -1 otherwise (and for a
// null argument).
int checkValid(const std::uint8_t* in);

} // namespace KXqudid

// 2 x length upper-case hexadecimal digits, high nibble first.
std::string byte2hexstr(const std::uint8_t* bytes, std::size_t length);
// Converts length / 2 digit pairs of hex into out (an odd last digit is ignored). 0; -1
// for a null buffer or text, a length of 0 or less, or a character that is not 0-9 or
// A-F (lower case is refused). Reading stops at the first refused character, so a text
// shorter than length is never read past its end.
int hexstr2byte(std::uint8_t* out, const char* hex, int length);

} // namespace corbelle
