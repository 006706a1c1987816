// The piece cache's memory: counting, the full test (more than a fifth of the reported
// free memory), making room by evicting written pieces (least recently visited first,
// at most five per new piece, the requesting task's own first), and idle clearing.
#include "libvelmora/file_io/cache.hpp"

#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "cache_log.hpp"
#include "log_line.hpp"

#include <boost/format.hpp>

namespace libvelmora::file_io {

using detail::file_log;
using detail::hex_id;

namespace {

// Keeps a running sum of cached piece lengths, compares it with the last free-memory figure passed
// in, and drops written pieces when a new one needs room or when they have been idle too long.
// create_piece asks ready_for_write_piece first and adds to the sum afterwards; each removal here
// subtracts the piece's length before erasing it, which keeps the sum in step with the maps. Where
// both locks are needed, piece_mutex_ is taken before memory_mutex_.
constexpr int upload_first_piece = 313;   // room asked for a task with no cached piece yet
constexpr int upload_cache_stuck = 314;   // full and nothing evictable
constexpr int upload_evicted = 375;       // a written piece was evicted

constexpr std::uint32_t max_evictions = 5;

template <class... Args>
void upload(int id, char const* text, Args const&... args) {
    // Asked first, so a disabled id costs no formatting.
    if (!logger::upload_log::if_upload(id)) return;
    try {
        boost::format f(text);
        ((void)(f % args), ...);
        logger::upload_log::record_log(id, f);
    } catch (...) {
        // A line that cannot be formatted is dropped: the log is where it would be told.
    }
}

std::uint64_t now_ms() { return static_cast<std::uint64_t>(utility::run_time()); }

}  // namespace

// The figure replaces the earlier one; it is not added to it.
void cache::update_free_memory(std::uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(memory_mutex_);
    current_free_memory_ = bytes;
}

// A reduction larger than the sum stops at zero: 100 less 300 gives 0. The unsigned subtraction
// would otherwise wrap to a huge value, and the cache would count as full from then on.
void cache::update_current_use_memory(std::uint32_t amount, bool is_reduce) {
    file_log("update_current_use_memory |memory_num=%1%|is_reduce=%2%|", amount, is_reduce);
    std::lock_guard<std::recursive_mutex> lock(memory_mutex_);
    if (!is_reduce)
        current_use_memory_ += amount;
    else if (current_use_memory_ < amount)
        current_use_memory_ = 0;
    else
        current_use_memory_ -= amount;
}

bool cache::is_cache_full() {
    std::uint64_t use, free;
    bool full;
    {
        std::lock_guard<std::recursive_mutex> lock(memory_mutex_);
        use = current_use_memory_;
        free = current_free_memory_;
        // Integer division rounds the limit down: with 1000 free, a use of 200 is not full and 201
        // is. With fewer than 5 bytes free the limit is 0, so any use at all is full. Both figures
        // are read under one lock, so they belong together.
        full = use > free / 5;
    }
    if (full) file_log("file_cache_full|current_use_memory_=%1%|current_free_memory_=%2%|", use, free);
    return full;
}

std::uint64_t cache::get_current_use_memory() {
    std::lock_guard<std::recursive_mutex> lock(memory_mutex_);
    return current_use_memory_;
}

std::uint64_t cache::get_current_free_memory() {
    std::lock_guard<std::recursive_mutex> lock(memory_mutex_);
    return current_free_memory_;
}

// Returns 0 when a new piece may be made and -1 when the cache is full and nothing could be
// evicted. The size of the coming piece plays no part in the test.
int cache::ready_for_write_piece(std::string const& ihi) {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    if (piece_map_.find(ihi) == piece_map_.end()) {
        // A task's first piece is always admitted.
        upload(upload_first_piece, "%1%", hex_id{ihi});
        return 0;
    }
    if (!is_cache_full()) return 0;
    file_log("ready_for_write_piece|current_use_memory_=%1%|current_free_memory_=%2%|", get_current_use_memory(),
             get_current_free_memory());
    std::uint32_t evicted = delete_numerous_piece_cache(ihi, max_evictions);
    // Other tasks in key order; their entries are never erased here, so the walk
    // stays valid while pieces leave the inner maps.
    for (auto task = piece_map_.begin(); evicted < max_evictions && task != piece_map_.end(); ++task) {
        // This task was tried first; if it gave fewer than five, it has no candidate left.
        if (task->first == ihi) continue;
        // Only the remainder is asked for: after 2 pieces from the requesting task, the others
        // give at most 3 between them.
        evicted += delete_numerous_piece_cache(task->first, max_evictions - evicted);
    }
    // One evicted piece is enough. The full test is not repeated, so the sum may stay above the
    // limit for a while.
    if (evicted > 0) {
        file_log("|delete piece count:%1%", evicted);
        return 0;
    }
    upload(upload_cache_stuck, "%1%|%2%|%3%", hex_id{ihi}, get_current_use_memory(),
           get_current_free_memory());
    return -1;
}

// Returns how many pieces went, which is below n when candidates run out. Each round searches the
// task afresh for its least recently visited piece.
std::uint32_t cache::delete_numerous_piece_cache(std::string const& ihi, std::uint32_t n) {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    if (piece_map_.find(ihi) == piece_map_.end()) return 0;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t idx = 0;
        if (get_least_access_piece_by_ihi(ihi, idx) != 0) break;
        delete_piece_cache_by_ihi_idx(ihi, idx);
        ++count;
    }
    return count;
}

// On -1 piece_idx keeps the caller's value, so it may be used only after a 0.
int cache::get_least_access_piece_by_ihi(std::string const& ihi, std::uint64_t& piece_idx) {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    auto task = piece_map_.find(ihi);
    if (task == piece_map_.end()) return -1;
    // Starting from the present with a strict comparison leaves out a piece visited in this same
    // millisecond. With now at 5000 and visits at 4000, 3000 and 3000, the first piece seen with
    // 3000 is chosen.
    std::uint64_t oldest = now_ms();
    bool found = false;
    const bool logging = detail::file_log_on();
    for (auto const& [idx, piece] : task->second) {
        // Type 0 is set once write-out is done; evicting another type would lose bytes still to be
        // stored.
        if (piece->get_type() == 0 && piece->get_visitor_time() < oldest) {
            oldest = piece->get_visitor_time();
            piece_idx = idx;
            found = true;
        }
        // Before any candidate the index prints as -1.
        if (logging)
            file_log("get_least_access_piece_by_ihi idx piece_idx: %1%|is_find_piece:%2%|ihi:%3%|",
                     found ? static_cast<std::int64_t>(piece_idx) : std::int64_t{-1}, found, hex_id{ihi});
    }
    return found ? 0 : -1;
}

// Also returns 0 when the task or piece is absent, so the result does not tell whether anything
// was removed.
int cache::delete_piece_cache_by_ihi_idx(std::string const& ihi, std::uint64_t piece_idx) {
    file_log("delete piece idx:%1%|ihi:%2%|", piece_idx, hex_id{ihi});
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    auto task = piece_map_.find(ihi);
    if (task == piece_map_.end()) return 0;
    auto it = task->second.find(piece_idx);
    if (it == task->second.end()) return 0;
    upload(upload_evicted, "%1%|%2%", piece_idx, hex_id{ihi});
    // The length must be read before the erase, which destroys the piece.
    update_current_use_memory(static_cast<std::uint32_t>(it->second->get_piece_len()), true);
    task->second.erase(it);
    return 0;
}

int cache::clear_piece_by_intervals(std::uint64_t idle_ms) {
    if (get_total_piece_count() == 0) return 0;
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    const std::uint64_t now = now_ms();
    for (auto& [ihi, pieces] : piece_map_) {
        for (auto it = pieces.begin(); it != pieces.end();) {
            piece_cache const& piece = *it->second;
            const std::uint64_t seen = piece.get_visitor_time();
            // The test now >= seen guards the unsigned subtraction: a visit stamped later than now
            // would wrap to a huge idle time. For idle_ms 30000, now 90000 and seen 50000 give
            // 40000, so the piece goes.
            if (piece.is_finished() && piece.get_type() == 0 && now >= seen && now - seen > idle_ms) {
                file_log("clear_piece_by_intervals|utility::infohash:%1%|piece_idx:%2%|", hex_id{ihi},
                         it->first);
                update_current_use_memory(static_cast<std::uint32_t>(piece.get_piece_len()), true);
                // erase returns the next entry; the reference to the piece is dead from here on.
                // The task's outer entry stays even when emptied, so its next piece has to pass
                // the full test.
                it = pieces.erase(it);
            } else {
                ++it;
            }
        }
    }
    return 0;
}

// Empties the inner map only; the caller decides whether the task's own entry goes too.
void cache::clear_piece_map(piece_map& pieces) {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    for (auto& entry : pieces)
        update_current_use_memory(static_cast<std::uint32_t>(entry.second->get_piece_len()), true);
    pieces.clear();
}

std::int32_t cache::get_total_piece_count() {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    std::size_t total = 0;
    for (auto const& task : piece_map_) total += task.second.size();
    return static_cast<std::int32_t>(total);
}

}  // namespace libvelmora::file_io
