// One cached piece of one task: the in-memory image of the piece, one bit per 16 KiB
// subpiece that has arrived, whether it is complete, whether it still has to be
// written to the task's sub-files, and when it was last visited.
//
// Subpiece i covers bytes [i * 16384, min((i + 1) * 16384, piece_len)) of the piece; a
// subpiece counts as arrived when a block containing its first byte was stored.
//
// Threads: no lock of its own; the cache guards every cached piece with its
// piece_mutex_ (any thread that holds it may call these members).
#pragma once

#include "libvelmora/utility/bitfield.hpp"

#include <cstdint>
#include <memory>

namespace libvelmora::file_io {

class piece_cache {
public:
    static constexpr std::int32_t subpiece_size = 16384;

    // A piece of piece_len bytes, every subpiece missing, no image yet; type 1 means
    // "not written since it was last filled", 0 "verified and written (clean copy)".
    piece_cache(std::int32_t piece_len, std::int32_t type);
    piece_cache(piece_cache const&) = delete;
    piece_cache& operator=(piece_cache const&) = delete;

    // Copies len bytes to the image at offset and marks the subpieces whose first byte
    // the block holds. The image (alloc_len bytes) is allocated by the first call.
    // 0 stored; -1 for null data, an invalid range or an image that cannot be made.
    int write_data(char const* data, std::uint64_t offset, std::int32_t len, std::int32_t alloc_len);
    // offset + len <= piece_len and len > 0.
    bool validate_offset_len(std::uint64_t offset, std::int32_t len) const;
    // The number of present subpieces among those the range touches; count grows by
    // the number touched. An invalid range returns 0 and leaves count alone.
    std::int32_t query_subpiece(std::uint64_t offset, std::int32_t len, std::int32_t& count) const;
    // Every subpiece the range touches is present (an invalid range passes; callers
    // validate first).
    bool check_recv_data(std::uint64_t offset, std::int32_t len) const;
    // Copies len bytes at offset into dst when every subpiece of the range is present:
    // 0, else -1 (null dst, invalid range, missing subpiece).
    int read_data(char* dst, std::uint64_t offset, std::int32_t len);
    // Every subpiece missing again, type 1, not finished; the image and its bytes stay.
    void reset();

    void set_type(std::int32_t type) { type_ = type; }
    std::int32_t get_type() const { return type_; }
    std::int32_t get_piece_len() const { return piece_len_; }
    std::uint64_t get_visitor_time() const { return visitor_time_; }
    bool is_finished() const { return is_finished_; }
    // Subpiece bits, for tests and logs.
    utility::bitfield const& get_bits() const { return bits_; }

private:
    void touch();

    std::unique_ptr<char[]> buffer_;
    utility::bitfield bits_;
    bool is_finished_ = false;
    std::int32_t type_;
    std::int32_t piece_len_;
    std::uint64_t visitor_time_ = 0;
};

}  // namespace libvelmora::file_io
