// Encoding and decoding of one UTF-8 sequence, shared by the Unicode converters and
// the narrow/wide conversions. Private to the utility component.
//
// UTF-8 byte layout of one code point (x: payload bits, high bits first):
//   U+0000   - U+007F     0xxxxxxx
//   U+0080   - U+07FF     110xxxxx 10xxxxxx
//   U+0800   - U+FFFF     1110xxxx 10xxxxxx 10xxxxxx
//   U+10000  - U+10FFFF   11110xxx 10xxxxxx 10xxxxxx 10xxxxxx
// Surrogates (U+D800-U+DFFF) and values above U+10FFFF are not well-formed.
#pragma once

#include "libvelmora/utility/utf.hpp"

namespace libvelmora::utility::utf8 {

constexpr UTF32 replacement_char = 0xFFFD;
constexpr UTF32 max_bmp = 0xFFFF;
constexpr UTF32 max_legal = 0x10FFFF;
constexpr UTF32 high_surrogate_first = 0xD800;
constexpr UTF32 high_surrogate_last = 0xDBFF;
constexpr UTF32 low_surrogate_first = 0xDC00;
constexpr UTF32 low_surrogate_last = 0xDFFF;

inline bool is_surrogate(UTF32 c) { return c >= high_surrogate_first && c <= low_surrogate_last; }
inline bool is_high_surrogate(UTF32 c) { return c >= high_surrogate_first && c <= high_surrogate_last; }
inline bool is_low_surrogate(UTF32 c) { return c >= low_surrogate_first && c <= low_surrogate_last; }

// The length in bytes of the sequence a lead byte announces (1-6).
inline int sequence_length(UTF8 lead) { return trailingBytesForUTF8[lead] + 1; }

// Bytes needed to encode c; values above U+10FFFF are counted as the three bytes
// of U+FFFD, which is what the converters write for them.
inline int encoded_length(UTF32 c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    if (c <= max_legal) return 4;
    return 3;
}

// Writes the `length`-byte form of c (length from encoded_length, c at most
// U+10FFFF); surrogate values are encoded like any other three-byte value.
inline void encode(UTF32 c, int length, UTF8* out) {
    for (int i = length - 1; i > 0; --i) {
        out[i] = static_cast<UTF8>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<UTF8>(firstByteMark[length] | c);
}

// Decodes the `length` bytes at p, which isLegalUTF8 has accepted (or which are at
// least a lead byte with its continuation bytes).
inline UTF32 decode(UTF8 const* p, int length) {
    UTF32 c = 0;
    for (int i = 0; i < length; ++i) c = (c << 6) + p[i];
    return c - offsetsFromUTF8[length - 1];
}

}  // namespace libvelmora::utility::utf8
