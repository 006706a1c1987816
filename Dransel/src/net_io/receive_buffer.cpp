// Read-ahead storage of a TCP connection: a consumed prefix skipped by an offset.
#include "libvelmora/net_io/receive_buffer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace libvelmora::net_io {

// Tries the free tail first, then compaction, and allocates only if both fall short: with capacity
// 8, start 6 and end 8, asking for 4 compacts to end 2 and fits. The returned pointer holds only
// until the next call that moves or frees the storage.
char* receive_buffer::prepare(std::size_t n) {
    if (capacity_ - end_ >= n) return storage_.get() + end_;
    compact();
    if (capacity_ - end_ < n) {
        // Doubling may not be enough: capacity 16 with 10 held and 30 asked gives max(32, 40) =
        // 40.
        const std::size_t want = std::max(capacity_ * 2, end_ + n);
        std::unique_ptr<char[]> grown(new char[want]);
        if (end_ > 0) std::memcpy(grown.get(), storage_.get(), end_);
        storage_ = std::move(grown);
        capacity_ = want;
    }
    return storage_.get() + end_;
}

void receive_buffer::commit(std::size_t n) {
    assert(n <= capacity_ - end_ && "net_io/receive_buffer: commit past the prepared room");
    end_ += std::min(n, capacity_ - end_);
}

void receive_buffer::append(char const* bytes, std::size_t n) {
    if (n == 0) return;
    std::memcpy(prepare(n), bytes, n);
    end_ += n;
}

void receive_buffer::consume(std::size_t n) {
    start_ += std::min(n, size());
    if (start_ == end_) {
        start_ = end_ = 0;
        return;
    }
    // Moves the rest only once over half the storage is consumed, so small reads don't each cost a
    // memmove.
    if (start_ > capacity_ / 2) compact();
}

void receive_buffer::clear() {
    storage_.reset();
    capacity_ = start_ = end_ = 0;
}

void receive_buffer::compact() {
    if (start_ == 0) return;
    const std::size_t held = size();
    if (held > 0) std::memmove(storage_.get(), storage_.get() + start_, held);
    start_ = 0;
    end_ = held;
}

}  // namespace libvelmora::net_io
