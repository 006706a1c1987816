// One cached piece: its image, the subpiece bits and the piece's state.
#include "libvelmora/file_io/piece_cache.hpp"

#include "libvelmora/utility/clock.hpp"
#include "log_line.hpp"

#include <cstring>
#include <new>

namespace libvelmora::file_io {

using detail::file_log;

namespace {
constexpr std::uint64_t subpiece = piece_cache::subpiece_size;
}  // namespace

piece_cache::piece_cache(std::int32_t piece_len, std::int32_t type)
    : bits_(piece_len > 0 ? static_cast<int>((static_cast<std::int64_t>(piece_len) + subpiece - 1) / subpiece) : 0),
      type_(type),
      piece_len_(piece_len) {
    touch();
}

void piece_cache::touch() { visitor_time_ = static_cast<std::uint64_t>(utility::run_time()); }

bool piece_cache::validate_offset_len(std::uint64_t offset, std::int32_t len) const {
    if (len <= 0 || piece_len_ <= 0) return false;
    return offset <= static_cast<std::uint64_t>(piece_len_) &&
           offset + static_cast<std::uint64_t>(len) <= static_cast<std::uint64_t>(piece_len_);
}

int piece_cache::write_data(char const* data, std::uint64_t offset, std::int32_t len, std::int32_t alloc_len) {
    file_log("write data to cache|offset=%1%|len=%2%|piece_len=%3%|bits_.count=%4%", offset, len, piece_len_,
             bits_.count());
    if (data == nullptr || !validate_offset_len(offset, len)) return -1;
    // The bit array could not be sized (no memory): the piece cannot track blocks.
    if (bits_.size() == 0) return -1;
    if (!buffer_) {
        // The image must hold the whole piece; anything smaller (or no memory) refuses
        // the block rather than writing past the image.
        if (alloc_len < piece_len_) return -1;
        buffer_.reset(new (std::nothrow) char[static_cast<std::size_t>(alloc_len)]);
        if (!buffer_) return -1;
    }
    std::memcpy(buffer_.get() + offset, data, static_cast<std::size_t>(len));

    std::uint64_t start = (offset + subpiece - 1) / subpiece * subpiece;
    const std::uint64_t end = offset + static_cast<std::uint64_t>(len);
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
    if (dst == nullptr || !buffer_ || !validate_offset_len(offset, len) || !check_recv_data(offset, len))
        return -1;
    std::memcpy(dst, buffer_.get() + offset, static_cast<std::size_t>(len));
    touch();
    return 0;
}

void piece_cache::reset() {
    bits_.clear_all();
    type_ = 1;
    is_finished_ = false;
}

}  // namespace libvelmora::file_io
