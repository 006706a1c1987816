// The scheduler's tests' view of its kept settings, a download task, its metadata
// plug-in, its candidate set and its strategy context: the reset of the values kept for
// the process (also used by the engine's, the download manager's, the interface layer's
// and the application's tests), the task-layer calls the task holds for its next pass,
// the plug-in's state (also read by the connected peers' tests), pieces, fetch thread
// and sources, the candidate lines and index, and the download ranges with the current
// one. Each runs on the test's thread where the worker would, as the objects' own calls
// do (the task's queue under its own lock).
#pragma once

#include "libvelmora/downloader_scheduler/downloader_metadata_plugin.hpp"
#include "libvelmora/downloader_scheduler/downloader_peer_resources.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/scheduler_settings.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace libvelmora::downloader {

struct downloader_scheduler_peer {
    // ---- kept settings ----
    // Forgets every value the scheduler keeps for the process (the tests change
    // settings), so the next use reads the setting again.
    static void reset_cached_settings() { settings_cache::reset(); }

    // ---- download task ----
    // Task-layer calls waiting for the next pass.
    static std::size_t queued_task_calls(downloader_task& t) {
        std::lock_guard<std::mutex> lock(t.queue_mutex_);
        return t.queue_.size();
    }

    // ---- metadata plug-in ----
    static int get_state(downloader_metadata_plugin const& p) { return p.state.load(std::memory_order_acquire); }
    static std::vector<metadata_piece> const& get_pieces(downloader_metadata_plugin const& p) { return p.pieces; }
    static bool has_fetch_thread(downloader_metadata_plugin const& p) { return p.fetch_thread != nullptr; }
    // The peer the fetch draws from now (null: none yet), and whether an address's
    // metadata failed the info-hash.
    static peer::bt_metadata* get_source(downloader_metadata_plugin const& p) { return p.source; }
    static bool is_refused_address(downloader_metadata_plugin const& p, std::uint32_t address) {
        return p.refused_addresses.count(address) != 0;
    }
    // Forgets the kept time limit (the tests change setting 208).
    static void reset_settings() { downloader_metadata_plugin::reset_settings(); }

    // ---- candidate set ----
    static link_node_list const& media_server_line(downloader_peer_resources const& r) { return r.ms_peers_; }
    static std::map<int, link_node_list> const& normal_lines(downloader_peer_resources const& r) {
        return r.normal_peers_;
    }
    // The stored node of that index, or null.
    static utility::peer_link_node const* find(downloader_peer_resources const& r, std::uint64_t node_index) {
        auto const it = r.index_.find(node_index);
        return it == r.index_.end() ? nullptr : it->second;
    }
    static std::size_t index_size(downloader_peer_resources const& r) { return r.index_.size(); }

    // ---- strategy context ----
    static std::map<std::int32_t, dld_range_info> const& ranges(strategy_context const& c) { return c.dld_ranges; }
    // Key of the current range; -1 when there is none.
    static std::int32_t current_range_key(strategy_context const& c) {
        return c.cur_dld_range == c.dld_ranges.end() ? -1 : c.cur_dld_range->first;
    }
    static std::uint32_t get_playing_update_idx(strategy_context const& c) { return c.playing_update_idx; }
    static bool is_ms_token_limited(strategy_context const& c) { return c.ms_token_limited; }
};

}  // namespace libvelmora::downloader
