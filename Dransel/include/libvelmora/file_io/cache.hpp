// The piece cache: the write-back layer between received blocks and the task's
// sub-files. Blocks are kept by cached pieces, one buffer per 16 KiB subpiece (a block
// handed over whole is kept as it came, a lent one copied); complete pieces are queued, verified
// against their SHA-1 digest, written through the file pool and reported to the
// downloader as verdicts (piece index, result): 0 or 1 written (the layout's result),
// 2 failed the check. Written pieces stay as clean copies serving reads until memory
// is needed (at most a fifth of the reported free memory) or they have been idle 30 s.
//
// Threads:
// - add_file_cache, get_checked_piece: the engine's worker thread (the downloader);
// - read: the downloader (peer uploads), the local web server's threads (player) and
//   the file thread (header hashing);
// - delete_file_cache, update_free_memory, is_cache_full, set_start_restore_dat_file,
//   is_missing_hash_list: the task layer's and the facade's callers, any thread;
// - do_run and everything it calls (restore_dat_files, write_finished_pieces_to_file,
//   clear_piece_by_intervals, the verdict and flush operations): the file thread only.
// Each map has its own recursive mutex. Lock order, outer first: pending_write_mutex_,
// piece_mutex_, finish_mutex_, need_flush_mutex_, write_piece_mutex_, memory_mutex_;
// restore_mutex_ and missing_sha_mutex_ are never held together with another lock.
// Time (visitor times, the idle clock) is the engine clock (utility::run_time), so
// tests drive it with a virtual clock and call do_run by hand.
#pragma once

#include "libvelmora/file_io/piece_cache.hpp"
#include "libvelmora/utility/timer.hpp"

#include "base/Clock.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::file_io {

class cache {
public:
    // (piece index, result): 0/1 verified and written, 2 failed verification.
    using checked_piece = std::pair<std::uint32_t, std::uint32_t>;
    using checked_piece_list = std::vector<checked_piece>;
    using piece_map = std::map<std::uint64_t, std::unique_ptr<piece_cache>>;

    // Idle written pieces are dropped after this many milliseconds without a visit.
    static constexpr std::uint64_t idle_clear_ms = 30000;

    // The process-wide cache, made on first use (safe against concurrent first calls).
    static cache& instance();
    // Destroys the cache and every cached piece, written or not (no write-out); the
    // next instance() makes a fresh, empty cache.
    static void finalize();

    ~cache();
    cache(cache const&) = delete;
    cache& operator=(cache const&) = delete;

    // ---- block path and reads ----
    // Stores one received block. 0 stored (or ignored: its piece is complete and
    // waits for write-out); -1 no data; -2 the pool knows no such piece, negative
    // offset or len above the piece's size; -3 the block does not fit the cached
    // piece; -4 no new piece for a task with an entry (no room, bad block, no memory);
    // -5 no new piece for a task without an entry (bad block, no memory).
    // The bytes are lent: the cache copies them.
    int add_file_cache(std::string const& ihi, char const* data, std::uint64_t piece_idx, std::int32_t offset,
                       std::int32_t len);
    // The block (an array-new buffer of at least len bytes) is handed over: a block of
    // exactly one subpiece is kept as it is, with no copy (see piece_cache); results
    // as above.
    int add_file_cache(std::string const& ihi, std::unique_ptr<char[]> block, std::uint64_t piece_idx,
                       std::int32_t offset, std::int32_t len);
    int add_file_cache(std::string const& ihi, received_block& data, std::uint64_t piece_idx, std::int32_t offset,
                       std::int32_t len);
    // Makes a new cached piece holding the block (room taken first); null when refused.
    // The caller holds piece_mutex_ and puts the piece into piece_map_.
    std::unique_ptr<piece_cache> create_piece(std::string const& ihi, received_block& data, std::uint64_t piece_idx,
                                              std::int32_t offset, std::int32_t len, std::int32_t piece_size);
    // Queues a finished piece in finish_piece_map_ (nothing for an unfinished one).
    void insert_finish_piece(std::string const& ihi, piece_cache* piece, std::uint64_t piece_idx);
    // The cached piece or null; the caller holds piece_mutex_.
    piece_cache* get_piece(std::string const& ihi, std::uint64_t piece_idx);
    // Copies a range of a cached piece: 0, or -1 when the cache does not hold all of
    // it. for_player makes the task the player's task even when the read fails.
    int read(std::string const& ihi, char* dst, std::uint32_t piece_idx, std::uint32_t offset, std::uint32_t len,
             bool for_player);
    // Drops every cached piece, queued index and verdict of the task; 0.
    int delete_file_cache(std::string const& ihi);
    // Queues the task's backup files for merging into its sub-files.
    void set_start_restore_dat_file(std::string const& ihi);

    // ---- the file thread's pass and the verdicts ----
    // One pass: restore backups, idle clearing every 30 s, merge newly finished pieces,
    // verify and write them, release verdicts. 0.
    int do_run();
    // When do_run next has work, on the process clock: the smallest time point while a
    // restore or a finished piece waits, else the next idle clearing. The producers of
    // that work wake the file thread.
    platform::Clock::steady_time next_pass_due();
    void restore_dat_files();
    int write_finished_pieces_to_file();
    // False holds the player's last piece back (the caller holds piece_mutex_).
    bool check_if_write_piece(std::string const& ihi, std::uint64_t piece_idx);
    bool check_sum_piece(std::string const& ihi, byte_spans const& bytes, std::uint64_t piece_idx);
    bool if_flush_file(std::string const& ihi);
    int write_to_file(std::string const& ihi, byte_spans const& bytes, std::uint64_t piece_idx, bool& flush);
    void inset_need_flush_piece_map(std::string const& ihi, std::uint32_t piece_idx, std::uint32_t result);
    void inset_flush_piece_to_write_piece_map(std::string const& ihi);
    void inset_to_write_piece_map(std::string const& ihi, std::uint32_t piece_idx, std::uint32_t result);
    void update_latest_write_piece_idx(std::string const& ihi, std::uint64_t piece_idx);
    // Replaces out with the task's released verdicts and empties them; a task with no
    // entry leaves out as it is.
    void get_checked_piece(std::string const& ihi, checked_piece_list& out);
    // True once a complete piece of the task found no piece hash list registered (it
    // got verdict 2); cleared when a piece of the task is checked against a list
    // again, or the task is removed. The facade reports it as the file-error bit.
    bool is_missing_hash_list(std::string const& ihi);

    // ---- memory and eviction ----
    void update_free_memory(std::uint64_t bytes);
    void update_current_use_memory(std::uint32_t amount, bool is_reduce);
    bool is_cache_full();
    // 0 room may be taken, -1 full and nothing evicted; the caller holds piece_mutex_.
    int ready_for_write_piece(std::string const& ihi);
    std::uint32_t delete_numerous_piece_cache(std::string const& ihi, std::uint32_t n);
    int get_least_access_piece_by_ihi(std::string const& ihi, std::uint64_t& piece_idx);
    int delete_piece_cache_by_ihi_idx(std::string const& ihi, std::uint64_t piece_idx);
    int clear_piece_by_intervals(std::uint64_t idle_ms);
    void clear_piece_map(piece_map& pieces);
    std::int32_t get_total_piece_count();

    // The memory taken and the free memory last reported (the file log and the
    // stuck-cache report).
    std::uint64_t get_current_use_memory();
    std::uint64_t get_current_free_memory();

private:
    friend struct file_io_peer;

    cache();

    // Flushes the task's sub-files and releases its need-flush verdicts; run at the end
    // of a pass for every task with verdicts waiting and nothing left to write now.
    void drain_need_flush();

    std::uint64_t current_use_memory_ = 0;
    std::uint64_t current_free_memory_ = 0;
    std::recursive_mutex memory_mutex_;
    std::map<std::string, piece_map> piece_map_;
    std::string player_ihi_;
    std::map<std::string, std::list<std::uint64_t>> pending_write_piece_map_;
    std::map<std::string, std::list<std::uint64_t>> finish_piece_map_;
    std::map<std::string, std::uint64_t> latest_write_piece_idx_;
    std::recursive_mutex write_piece_mutex_;
    std::map<std::string, std::list<checked_piece>> write_piece_map_;
    std::recursive_mutex need_flush_mutex_;
    std::map<std::string, std::list<checked_piece>> need_flush_piece_map_;
    utility::timer clear_timer_;
    std::recursive_mutex finish_mutex_;
    std::recursive_mutex piece_mutex_;
    std::recursive_mutex pending_write_mutex_;
    std::recursive_mutex restore_mutex_;
    std::list<std::string> restore_dat_file_list_;
    std::mutex missing_sha_mutex_;
    std::set<std::string> missing_sha_;
};

}  // namespace libvelmora::file_io
