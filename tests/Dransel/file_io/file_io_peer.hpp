// The file layer's tests' view of the piece cache, the cached pieces and a task's file
// set: the pieces waiting at each stage of the write-back, the player's task, a cached
// piece's type and subpiece bits, and the sub-files present. Each read takes the lock
// the cache's own code takes over the same map.
#pragma once

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file.hpp"
#include "libvelmora/file_io/piece_cache.hpp"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace libvelmora::file_io {

struct file_io_peer {
    // ---- cache ----
    static std::string player_ihi(cache& c) {
        std::lock_guard<std::recursive_mutex> lock(c.piece_mutex_);
        return c.player_ihi_;
    }
    // Indices waiting in the finished and the pending-write queues of a task (in order).
    static std::vector<std::uint64_t> finish_pieces(cache& c, std::string const& ihi) {
        std::lock_guard<std::recursive_mutex> lock(c.finish_mutex_);
        auto it = c.finish_piece_map_.find(ihi);
        if (it == c.finish_piece_map_.end()) return {};
        return {it->second.begin(), it->second.end()};
    }
    static std::vector<std::uint64_t> pending_pieces(cache& c, std::string const& ihi) {
        std::lock_guard<std::recursive_mutex> lock(c.pending_write_mutex_);
        auto it = c.pending_write_piece_map_.find(ihi);
        if (it == c.pending_write_piece_map_.end()) return {};
        return {it->second.begin(), it->second.end()};
    }
    static std::vector<cache::checked_piece> need_flush_pieces(cache& c, std::string const& ihi) {
        std::lock_guard<std::recursive_mutex> lock(c.need_flush_mutex_);
        auto it = c.need_flush_piece_map_.find(ihi);
        if (it == c.need_flush_piece_map_.end()) return {};
        return {it->second.begin(), it->second.end()};
    }
    static std::vector<std::string> restore_queue(cache& c) {
        std::lock_guard<std::recursive_mutex> lock(c.restore_mutex_);
        return {c.restore_dat_file_list_.begin(), c.restore_dat_file_list_.end()};
    }
    // Type of a cached piece (0 or 1), or -1 when it is not cached.
    static std::int32_t piece_type(cache& c, std::string const& ihi, std::uint64_t piece_idx) {
        std::lock_guard<std::recursive_mutex> lock(c.piece_mutex_);
        piece_cache* piece = c.get_piece(ihi, piece_idx);
        return piece == nullptr ? -1 : piece->get_type();
    }

    // ---- piece_cache ----
    static utility::bitfield const& bits(piece_cache const& p) { return p.bits_; }

    // ---- file ----
    static std::uint32_t max_file_idx(file const& f) { return f.max_file_idx_.load(); }
    static std::vector<std::uint32_t> file_indices(file& f) {
        std::shared_lock<std::shared_mutex> lock(f.layout_mutex_);
        std::vector<std::uint32_t> out;
        for (auto const& [idx, fragment] : f.file_fragments_) out.push_back(idx);
        return out;
    }
};

}  // namespace libvelmora::file_io
