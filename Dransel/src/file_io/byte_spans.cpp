// Slicing and gathering of byte spans.
#include "libvelmora/file_io/byte_spans.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::file_io {

// Measures, cuts and joins lists of memory spans; a slice points into its source's memory, so that
// memory must outlive it.
std::uint64_t spans_size(byte_spans const& spans) {
    std::uint64_t n = 0;
    for (iovec const& s : spans) n += s.iov_len;
    return n;
}

// With spans of 4 and 6 bytes, from 5 and count 3 skip the first span, leave from at 1 and give
// bytes 1 to 3 of the second. A range past the end yields fewer bytes.
byte_spans slice_spans(byte_spans const& spans, std::uint64_t from, std::uint64_t count) {
    byte_spans out;
    for (iovec const& s : spans) {
        if (count == 0) break;
        if (from >= s.iov_len) {
            from -= s.iov_len;
            continue;
        }
        const std::uint64_t take = std::min<std::uint64_t>(s.iov_len - from, count);
        out.push_back(iovec{static_cast<char*>(s.iov_base) + from, static_cast<std::size_t>(take)});
        count -= take;
        from = 0;
    }
    return out;
}

// dst must have room for spans_size(spans) bytes.
void gather_spans(byte_spans const& spans, char* dst) {
    for (iovec const& s : spans) {
        std::memcpy(dst, s.iov_base, s.iov_len);
        dst += s.iov_len;
    }
}

}  // namespace libvelmora::file_io
