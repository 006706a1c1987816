// The file thread's pass over the piece cache: restoring backup files, idle clearing,
// verification of complete pieces against their digest, write-out through the file
// pool (the piece's subpieces hashed and written as they are, with no image gathered),
// and the verdicts (released to the downloader once a flush covers them).
#include "libvelmora/file_io/cache.hpp"

#include "libvelmora/file_io/check_sum.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "cache_log.hpp"
#include "log_line.hpp"

#include <algorithm>
#include <chrono>
#include <new>

namespace libvelmora::file_io {

using detail::file_log;
using detail::hex_id;

namespace {

constexpr double idle_clear_period_s = 30.0;
constexpr std::uint64_t flush_batch_bytes = 0x100000;
// The player's last piece waits until the latest written piece is this close.
constexpr std::uint64_t player_last_piece_window = 10;

bool is_written(int result) { return result == 0 || result == 1; }

}  // namespace

platform::Clock::steady_time cache::next_pass_due() {
    constexpr platform::Clock::steady_time now_due = platform::Clock::steady_time::min();
    {
        std::lock_guard<std::recursive_mutex> lock(restore_mutex_);
        if (!restore_dat_file_list_.empty()) return now_due;
    }
    {
        std::lock_guard<std::recursive_mutex> pending(pending_write_mutex_);
        std::lock_guard<std::recursive_mutex> finish(finish_mutex_);
        if (!pending_write_piece_map_.empty() || !finish_piece_map_.empty()) return now_due;
    }
    // The idle clearing runs once its timer exceeds the period: a millisecond after it.
    auto const left = std::chrono::milliseconds(
        static_cast<std::int64_t>((idle_clear_period_s - clear_timer_.elapsed()) * 1000.0) + 1);
    return platform::clock().now() + std::max(left, std::chrono::milliseconds(0));
}

int cache::do_run() {
    restore_dat_files();
    if (clear_timer_.elapsed() > idle_clear_period_s) {
        clear_piece_by_intervals(idle_clear_ms);
        clear_timer_.restart();
    }
    {
        std::lock_guard<std::recursive_mutex> pending(pending_write_mutex_);
        std::lock_guard<std::recursive_mutex> finish(finish_mutex_);
        for (auto& [ihi, finished] : finish_piece_map_) {
            auto& list = pending_write_piece_map_[ihi];
            list.splice(list.end(), finished);
        }
        finish_piece_map_.clear();
    }
    write_finished_pieces_to_file();
    return 0;
}

void cache::restore_dat_files() {
    std::string first;
    {
        std::lock_guard<std::recursive_mutex> lock(restore_mutex_);
        if (!restore_dat_file_list_.empty()) first = restore_dat_file_list_.front();
    }
    if (utility::is_invalid_infohash(first)) return;
    if (file_pool::instance().restore_dat_files(first)) return;   // backups left: offered again next pass
    std::lock_guard<std::recursive_mutex> lock(restore_mutex_);
    restore_dat_file_list_.remove(first);
}

int cache::write_finished_pieces_to_file() {
    std::lock_guard<std::recursive_mutex> pending(pending_write_mutex_);
    file_pool& pool = file_pool::instance();
    for (auto task = pending_write_piece_map_.begin(); task != pending_write_piece_map_.end();) {
        std::string const& ihi = task->first;
        auto& list = task->second;
        const std::uint32_t task_piece_len = pool.get_task_piece_len(ihi);
        if (task_piece_len == 0) {
            // The task's layout has left the pool: its queued pieces are dropped
            // without a verdict.
            for (std::uint64_t idx : list)
                file_log("check piece read fail idx:%1%|ihi:%2%|", idx, hex_id{ihi});
            task = pending_write_piece_map_.erase(task);
            continue;
        }
        for (auto it = list.begin(); it != list.end();) {
            const std::uint64_t idx = *it;
            // The piece's subpieces, shared so that they stay readable outside the lock
            // (the cache changes no byte of a complete piece waiting here).
            std::vector<piece_cache::block> held;
            byte_spans bytes;
            {
                std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
                if (!check_if_write_piece(ihi, idx)) {
                    ++it;
                    continue;
                }
                piece_cache* piece = get_piece(ihi, idx);
                if (piece != nullptr && static_cast<std::uint32_t>(piece->get_piece_len()) <= task_piece_len)
                    bytes = piece->share_bytes(held);
                if (bytes.empty()) {
                    file_log("check piece read fail idx:%1%|ihi:%2%|", idx, hex_id{ihi});
                    it = list.erase(it);
                    continue;
                }
            }
            file_log("write_finished_pieces_to_file idx %1%|ihi:%2%|", idx, hex_id{ihi});

            const bool verified = check_sum_piece(ihi, bytes, idx);
            int result = -1;
            bool flush = false;
            if (!verified) {
                inset_to_write_piece_map(ihi, static_cast<std::uint32_t>(idx), 2);
            } else {
                flush = if_flush_file(ihi);
                result = write_to_file(ihi, bytes, idx, flush);
            }
            if (is_written(result)) {
                inset_need_flush_piece_map(ihi, static_cast<std::uint32_t>(idx), static_cast<std::uint32_t>(result));
                if (flush) inset_flush_piece_to_write_piece_map(ihi);
            }
            file_log("write_finished_pieces_to_file idx check_result: %1%|write_result:%2%|ihi:%3%|piece_idx=%4%|",
                     verified, result, hex_id{ihi}, idx);

            std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
            piece_cache* piece = get_piece(ihi, idx);
            if (piece == nullptr) {
                it = list.erase(it);
            } else if (!verified) {
                it = list.erase(it);
                piece->reset();
            } else if (is_written(result) || result == 2) {
                it = list.erase(it);
                piece->set_type(0);
                update_latest_write_piece_idx(ihi, idx);
            } else {
                ++it;   // the write failed: verified and written again next pass
            }
        }
        if (list.empty())
            task = pending_write_piece_map_.erase(task);
        else
            ++task;
    }
    drain_need_flush();
    return 0;
}

void cache::drain_need_flush() {
    // Verdicts of written pieces wait for a flush that covers them. A task with
    // verdicts waiting and nothing more to write now (every index still pending was
    // held back or failed its write, and no newly finished piece waits for the next
    // pass) is flushed here, so its last verdicts never wait for a write that may not
    // come. The caller holds pending_write_mutex_.
    std::vector<std::string> waiting;
    {
        std::lock_guard<std::recursive_mutex> lock(need_flush_mutex_);
        for (auto const& [ihi, verdicts] : need_flush_piece_map_)
            if (!verdicts.empty()) waiting.push_back(ihi);
    }
    for (std::string const& ihi : waiting) {
        {
            std::lock_guard<std::recursive_mutex> lock(finish_mutex_);
            auto finished = finish_piece_map_.find(ihi);
            if (finished != finish_piece_map_.end() && !finished->second.empty()) continue;
        }
        // Only a flush that succeeded covers the written pieces; otherwise the
        // verdicts wait for the next pass.
        if (file_pool::instance().flush_file_queue(ihi) == 0) inset_flush_piece_to_write_piece_map(ihi);
    }
}

bool cache::check_if_write_piece(std::string const& ihi, std::uint64_t piece_idx) {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    auto latest = latest_write_piece_idx_.find(ihi);
    if (latest == latest_write_piece_idx_.end()) return true;
    if (ihi != player_ihi_) return true;
    file_pool& pool = file_pool::instance();
    if (!pool.is_the_last_piece(ihi, piece_idx)) return true;
    if (piece_idx <= latest->second + player_last_piece_window) return true;
    // Held for the player, unless it is the one piece its sub-file still lacks: then
    // no later write would ever bring the latest written piece close enough.
    return pool.is_only_missing_piece(ihi, piece_idx);
}

bool cache::check_sum_piece(std::string const& ihi, byte_spans const& bytes, std::uint64_t piece_idx) {
    if (bytes.empty()) return false;
    check_sum& sums = check_sum::instance();
    const bool has_list = sums.has_SHA1(ihi);
    {
        std::lock_guard<std::mutex> lock(missing_sha_mutex_);
        if (has_list)
            missing_sha_.erase(ihi);
        else
            missing_sha_.insert(ihi);
    }
    if (!has_list || piece_idx > 0x7FFFFFFFu) return false;
    return sums.chech(ihi, static_cast<std::int32_t>(piece_idx), bytes);
}

bool cache::is_missing_hash_list(std::string const& ihi) {
    std::lock_guard<std::mutex> lock(missing_sha_mutex_);
    return missing_sha_.count(ihi) != 0;
}

bool cache::if_flush_file(std::string const& ihi) {
    std::lock_guard<std::recursive_mutex> lock(need_flush_mutex_);
    auto it = need_flush_piece_map_.find(ihi);
    if (it == need_flush_piece_map_.end()) return false;
    const std::uint64_t written = static_cast<std::uint64_t>(it->second.size()) *
                                  static_cast<std::uint64_t>(file_pool::instance().get_task_piece_len(ihi));
    return written >= flush_batch_bytes;
}

int cache::write_to_file(std::string const& ihi, byte_spans const& bytes, std::uint64_t piece_idx, bool& flush) {
    file_pool& pool = file_pool::instance();
    const std::uint64_t offset = piece_idx * static_cast<std::uint64_t>(pool.get_task_piece_len(ihi));
    return pool.write(ihi, bytes, offset, flush);
}

void cache::inset_need_flush_piece_map(std::string const& ihi, std::uint32_t piece_idx, std::uint32_t result) {
    std::lock_guard<std::recursive_mutex> lock(need_flush_mutex_);
    need_flush_piece_map_[ihi].emplace_back(piece_idx, result);
}

void cache::inset_flush_piece_to_write_piece_map(std::string const& ihi) {
    std::lock_guard<std::recursive_mutex> lock(need_flush_mutex_);
    auto it = need_flush_piece_map_.find(ihi);
    if (it == need_flush_piece_map_.end()) return;
    for (auto const& [idx, result] : it->second) inset_to_write_piece_map(ihi, idx, result);
    need_flush_piece_map_.erase(it);
}

void cache::inset_to_write_piece_map(std::string const& ihi, std::uint32_t piece_idx, std::uint32_t result) {
    std::lock_guard<std::recursive_mutex> lock(write_piece_mutex_);
    write_piece_map_[ihi].emplace_back(piece_idx, result);
}

void cache::update_latest_write_piece_idx(std::string const& ihi, std::uint64_t piece_idx) {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    latest_write_piece_idx_[ihi] = piece_idx;
}

void cache::get_checked_piece(std::string const& ihi, checked_piece_list& out) {
    std::lock_guard<std::recursive_mutex> lock(write_piece_mutex_);
    auto it = write_piece_map_.find(ihi);
    if (it == write_piece_map_.end()) return;
    out.assign(it->second.begin(), it->second.end());
    it->second.clear();
}

}  // namespace libvelmora::file_io
