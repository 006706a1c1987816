// The engine's raw DEFLATE decoder (RFC 1951), used by inflate_gzip. It decodes a
// whole stream in one call into a caller's buffer, allocates nothing and keeps no
// state between calls; the fixed-code tables are built once, thread-safe, on the
// first fixed block and only read afterwards. Any thread may call it.
#pragma once

#include <cstdint>

namespace libvelmora::utility {

// Decodes the raw DEFLATE stream of `in_len` bytes at `in`, block after block up to
// the block with the final bit.
//
// `out` may be null: then nothing is written and only the decoded length is
// counted. `out_len` holds the capacity of `out` on entry; `in_len` the input
// length. Both are written back (bytes produced, input bytes used) only when the
// result is 0 or negative.
//
// Result:  0  success
//          1  the output capacity was too small (nothing is written past it)
//          2  the input ended before the final block was complete (nothing is
//             read past it)
//         -1  block type 3
//         -2  stored block length does not match its one's complement
//         -3  more than 286 literal/length or 30 distance codes
//         -4  code-length code over-subscribed or incomplete
//         -5  a repeat of the previous length with no previous length
//         -6  repeats past the number of lengths
//         -7  bad literal/length code lengths
//         -8  bad distance code lengths
//         -9  a literal/length symbol above 285, or bits matching no code
//        -10  a distance farther back than the bytes produced so far
int puff(unsigned char* out, std::uint32_t* out_len, unsigned char const* in, std::uint32_t* in_len);

// The smaller of two unsigned 32-bit values.
inline std::uint32_t ulmin(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

}  // namespace libvelmora::utility
