// buffer::const_interval: a read-only, non-owning byte range [start, end).
#pragma once

namespace libvelmora::utility::buffer {

struct const_interval {
    const_interval(char const* b, char const* e) : start(b), end(e) {}

    // Bytes in the range. Ranges handed around the engine stay below 2^31 bytes.
    int left() const { return static_cast<int>(end - start); }

    char const* start;  // first byte
    char const* end;    // one past the last byte
};

}  // namespace libvelmora::utility::buffer
