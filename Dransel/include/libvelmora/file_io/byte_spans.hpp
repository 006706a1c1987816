// A run of bytes held in several buffers, in order (`iovec`s): a cached piece's blocks
// handed to the digest and to the vectored file writes without first gathering them
// into one image. The spans only point at the bytes; their owner keeps them alive.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

namespace libvelmora::file_io {

using byte_spans = std::vector<iovec>;

// One span over data[0, len).
inline byte_spans one_span(char const* data, std::uint64_t len) {
    // iovec has no const form; the spans are only ever read from.
    return {iovec{const_cast<char*>(data), static_cast<std::size_t>(len)}};
}
// The total number of bytes.
std::uint64_t spans_size(byte_spans const& spans);
// The spans of bytes [from, from + count) of `spans`; the range is clipped to what
// they hold.
byte_spans slice_spans(byte_spans const& spans, std::uint64_t from, std::uint64_t count);
// Copies every byte, in order, to dst (which holds spans_size bytes).
void gather_spans(byte_spans const& spans, char* dst);

}  // namespace libvelmora::file_io
