// One cached piece: its subpieces' buffers, the subpiece bits and the piece's state.
#include "libvelmora/file_io/piece_cache.hpp"

#include "libvelmora/utility/clock.hpp"
#include "log_line.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace libvelmora::file_io {

using detail::file_log;

namespace {
constexpr std::uint64_t subpiece = piece_cache::subpiece_size;

// Calls f(i, from, to) for each subpiece i that [offset, offset + len) touches, with the
// touched range [from, to) in piece offsets.
template <class F>
void each_subpiece(std::uint64_t offset, std::int32_t len, F f) {
    const std::uint64_t end = offset + static_cast<std::uint64_t>(len);
    for (std::uint64_t i = offset / subpiece; i * subpiece < end; ++i)
        f(i, std::max(offset, i * subpiece), std::min(end, (i + 1) * subpiece));
}
}  // namespace

piece_cache::piece_cache(std::int32_t piece_len, std::int32_t type)
    : bits_(piece_len > 0 ? static_cast<int>((static_cast<std::int64_t>(piece_len) + subpiece - 1) / subpiece) : 0),
      type_(type),
      piece_len_(piece_len) {
    blocks_.resize(static_cast<std::size_t>(bits_.size()));
    touch();
}

void piece_cache::touch() { visitor_time_ = static_cast<std::uint64_t>(utility::run_time()); }

bool piece_cache::validate_offset_len(std::uint64_t offset, std::int32_t len) const {
    if (len <= 0 || piece_len_ <= 0) return false;
    return offset <= static_cast<std::uint64_t>(piece_len_) &&
           offset + static_cast<std::uint64_t>(len) <= static_cast<std::uint64_t>(piece_len_);
}

std::int32_t piece_cache::subpiece_len(std::uint64_t i) const {
    const std::uint64_t begin = i * subpiece;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(subpiece, static_cast<std::uint64_t>(piece_len_) - begin));
}

int piece_cache::write_data(char const* data, std::uint64_t offset, std::int32_t len, std::int32_t alloc_len) {
    received_block lent{data, nullptr};
    return write_data(lent, offset, len, alloc_len);
}

int piece_cache::write_data(received_block& data, std::uint64_t offset, std::int32_t len, std::int32_t alloc_len) {
    file_log("write data to cache|offset=%1%|len=%2%|piece_len=%3%|bits_.count=%4%", offset, len, piece_len_,
             bits_.count());
    if (data.data == nullptr || !validate_offset_len(offset, len)) return -1;
    // The bit array could not be sized (no memory): the piece cannot track blocks.
    if (bits_.size() == 0 || blocks_.size() != static_cast<std::size_t>(bits_.size())) return -1;
    // The first block sizes the piece's storage: the caller's size must cover the
    // piece, or a block could land outside what was meant. Later blocks (also after a
    // reset) go into the storage already made.
    if (!has_storage_ && alloc_len < piece_len_) return -1;
    has_storage_ = true;

    const std::uint64_t end = offset + static_cast<std::uint64_t>(len);
    if (data.owned && offset % subpiece == 0 && len == subpiece_len(offset / subpiece)) {
        // Exactly one subpiece, handed over: its buffer becomes the subpiece's bytes.
        blocks_[offset / subpiece] = block(std::move(data.owned));
    } else {
        bool stored = true;
        each_subpiece(offset, len, [&](std::uint64_t i, std::uint64_t from, std::uint64_t to) {
            if (!stored) return;
            block& b = blocks_[i];
            if (!b) {
                const auto n = static_cast<std::size_t>(subpiece_len(i));
                b.reset(new (std::nothrow) char[n]);
                if (!b) {
                    stored = false;
                    return;
                }
                // A block covering only part of the subpiece leaves the rest zero, never
                // the bytes the allocator last held (of this task or another).
                if (to - from < n) std::memset(b.get(), 0, n);
            }
            std::memcpy(b.get() + (from - i * subpiece), data.data + (from - offset), static_cast<std::size_t>(to - from));
        });
        if (!stored) return -1;
    }

    std::uint64_t start = (offset + subpiece - 1) / subpiece * subpiece;
    for (; start < end; start += subpiece) bits_.set_bit(static_cast<int>(start / subpiece));

    touch();
    // Every subpiece present (what check_recv_data(0, piece_len_) asks), from the
    // bit count instead of a walk over all bits for every block.
    if (bits_.count() == bits_.size()) is_finished_ = true;
    file_log("piece_cache write data to cache finished|bits_.size=%1%|bits_.count=%2%|is_finished_=%3%",
             bits_.size(), bits_.count(), is_finished_);
    return 0;
}

std::int32_t piece_cache::query_subpiece(std::uint64_t offset, std::int32_t len, std::int32_t& count) const {
    if (!validate_offset_len(offset, len)) return 0;
    if (is_finished_) {
        const std::int32_t n = (len - 1) / piece_cache::subpiece_size + 1;
        count += n;
        return n;
    }
    const std::uint64_t first = offset / subpiece;
    const std::uint64_t last = (offset + static_cast<std::uint64_t>(len) - 1) / subpiece;
    std::int32_t present = 0;
    for (std::uint64_t i = first; i <= last; ++i) {
        ++count;
        if (bits_.get_bit(static_cast<int>(i))) ++present;
    }
    return present;
}

bool piece_cache::check_recv_data(std::uint64_t offset, std::int32_t len) const {
    std::int32_t count = 0;
    return query_subpiece(offset, len, count) == count;
}

int piece_cache::read_data(char* dst, std::uint64_t offset, std::int32_t len) {
    file_log("filepiece read data|");
    if (dst == nullptr || !validate_offset_len(offset, len) || !check_recv_data(offset, len)) return -1;
    bool present = true;
    each_subpiece(offset, len, [&](std::uint64_t i, std::uint64_t, std::uint64_t) { present = present && blocks_[i]; });
    if (!present) return -1;
    each_subpiece(offset, len, [&](std::uint64_t i, std::uint64_t from, std::uint64_t to) {
        std::memcpy(dst + (from - offset), blocks_[i].get() + (from - i * subpiece), static_cast<std::size_t>(to - from));
    });
    touch();
    return 0;
}

byte_spans piece_cache::share_bytes(std::vector<block>& held) {
    held.clear();
    if (!is_finished_ || piece_len_ <= 0) return {};
    byte_spans spans;
    spans.reserve(blocks_.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (!blocks_[i]) {
            held.clear();
            return {};
        }
        held.push_back(blocks_[i]);
        spans.push_back(iovec{blocks_[i].get(), static_cast<std::size_t>(subpiece_len(i))});
    }
    touch();
    return spans;
}

void piece_cache::reset() {
    bits_.clear_all();
    type_ = 1;
    is_finished_ = false;
}

}  // namespace libvelmora::file_io
