// One cached piece of one task: the piece's bytes kept as one buffer per 16 KiB
// subpiece, one bit per subpiece that has arrived, whether it is complete, whether it
// still has to be written to the task's sub-files, and when it was last visited.
//
// Subpiece i covers bytes [i * 16384, min((i + 1) * 16384, piece_len)) of the piece; a
// subpiece counts as arrived when a block containing its first byte was stored.
//
// Bytes: a block handed over by its owner (`received_block::owned`) that is exactly one
// subpiece (starting on a subpiece and as long as it) becomes that subpiece's buffer as
// it is, with no copy; a block only lent, or of any other shape, is copied into the
// subpieces it touches, whose buffers are made on first use. A subpiece's buffer stays
// until the piece is destroyed or a handed-over block replaces it (a reset keeps it).
// Readers work on the subpieces: `read_data` copies a range from the buffers it
// straddles, `share_bytes` gives the file thread the whole piece as spans over them.
//
// Threads: no lock of its own; the cache guards every cached piece with its
// piece_mutex_ (any thread that holds it may call these members). The buffers are
// shared, so spans taken by `share_bytes` stay readable after the lock is released and
// even after the piece is dropped; the cache changes no byte of a complete piece that
// waits for write-out, so those spans hold the bytes that completed it.
#pragma once

#include "libvelmora/file_io/byte_spans.hpp"
#include "libvelmora/utility/bitfield.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace libvelmora::file_io {

// A received block on its way into the cache: its bytes, and the buffer that holds
// them when the caller hands it over (null when the bytes are only lent and are
// copied). A buffer the cache keeps is taken out of `owned`.
struct received_block {
    char const* data = nullptr;
    std::unique_ptr<char[]> owned;
};

class piece_cache {
public:
    static constexpr std::int32_t subpiece_size = 16384;
    // One subpiece's bytes.
    using block = std::shared_ptr<char[]>;

    // A piece of piece_len bytes, every subpiece missing, no bytes yet; type 1 means
    // "not written since it was last filled", 0 "verified and written (clean copy)".
    piece_cache(std::int32_t piece_len, std::int32_t type);
    piece_cache(piece_cache const&) = delete;
    piece_cache& operator=(piece_cache const&) = delete;

    // Stores len bytes at offset (see Bytes above) and marks the subpieces whose first
    // byte the block holds. alloc_len is the piece's size as the caller knows it; the
    // first block is refused when it is below the piece's size.
    // 0 stored; -1 for null data, an invalid range, such an alloc_len or a buffer that
    // cannot be made.
    int write_data(received_block& data, std::uint64_t offset, std::int32_t len, std::int32_t alloc_len);
    // The same for lent bytes (always copied).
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
    // The whole piece as one span per subpiece, in order, when every subpiece is
    // present (else empty); `held` shares the buffers behind the spans, which stay
    // valid while it lives. Counts as a visit, like a read of the whole piece.
    byte_spans share_bytes(std::vector<block>& held);
    // Every subpiece missing again, type 1, not finished; the buffers and bytes stay.
    void reset();

    void set_type(std::int32_t type) { type_ = type; }
    std::int32_t get_type() const { return type_; }
    std::int32_t get_piece_len() const { return piece_len_; }
    std::uint64_t get_visitor_time() const { return visitor_time_; }
    bool is_finished() const { return is_finished_; }

private:
    friend struct file_io_peer;

    void touch();
    // The size of subpiece i (the last one may be short).
    std::int32_t subpiece_len(std::uint64_t i) const;

    std::vector<block> blocks_;   // one per subpiece, null until first stored
    bool has_storage_ = false;    // a block has been accepted (the storage is sized)
    utility::bitfield bits_;
    bool is_finished_ = false;
    std::int32_t type_;
    std::int32_t piece_len_;
    std::uint64_t visitor_time_ = 0;
};

}  // namespace libvelmora::file_io
