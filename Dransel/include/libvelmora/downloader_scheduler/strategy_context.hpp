// The per-task state the strategies share (`strategy_context`, behind the abstract
// `context`): the slide-window length (the pieces pool's capacity), the download ranges
// (one interval of pieces per running sub-file, or one over all of them, each with a
// cursor at its first needed piece), the player's read position with the download and
// window status it gives, the media-server allocation unit and token limit. It also
// forwards the facade's per-peer decisions to a strategy, passing itself as context.
// The same unit holds the two cached rate thresholds the peer choice reads.
//
// Threads: the engine's worker thread inside the download manager's pass; no lock.
#pragma once

#include "libvelmora/downloader_scheduler/strategy.hpp"
#include "libvelmora/downloader_scheduler/strategy_peer.hpp"
#include "libvelmora/downloader/strategy_task.hpp"
#include "libvelmora/downloader/download_info.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace libvelmora::downloader {

// One download range: pieces [begin, end), cursor cur.
struct dld_range_info {
    dld_range_info(std::uint32_t a, std::uint32_t b) : cur(a), begin(a), end(b) {}
    std::uint32_t cur;    // the range's slide-window start: its first piece still needed
    std::uint32_t begin;  // first piece
    std::uint32_t end;    // one past the last piece
};

// The context the strategies are given; operations in slot order.
class context {
public:
    virtual ~context() = default;
    virtual bool if_upload(peer::peer_interface* peer, strategy* s) = 0;
    virtual bool if_download(peer::peer_interface* peer, strategy* s) = 0;
    virtual int alloc_requests_to_peer(peer::peer_interface* peer, strategy* s, int count) = 0;
    virtual void update_slide_window_start(std::uint32_t piece, bool set) = 0;
    virtual std::uint32_t get_slide_window_len() = 0;
    virtual int notify_download_piece(std::uint32_t piece) = 0;
    virtual bool is_bit_interest(peer::peer_interface* peer) = 0;
    virtual void push_peer_interface(strategy_peer* pool) = 0;
    virtual void push_task_interface(strategy_task* task) = 0;
    virtual strategy_peer* peer_interface() = 0;
    virtual strategy_task* task_interface() = 0;
    virtual void set_max_read_buf_idx(std::uint32_t piece) = 0;
    virtual std::uint32_t get_read_buf_idx() = 0;
    virtual bool playpos_approach_downloadpos() = 0;
    virtual bool is_downloading_stable() = 0;
    virtual int get_task_download_status() = 0;
    virtual bool is_piece_alloc_unit() const = 0;
    virtual void init_dld_range(std::vector<download_info> const& items) = 0;
    virtual dld_range_info* get_dld_range() = 0;
    virtual int get_dld_range_count() = 0;
    virtual bool update_dld_range() = 0;
};

class strategy_context : public context {
public:
    // Window status (get_slide_window_start_status_only_download).
    static constexpr int window_ahead = 1;      // more than the jitter buffer ahead of the read position
    static constexpr int window_close = 2;      // not that far ahead
    static constexpr int window_finished = 3;   // everything from the read position on is held
    // Download status.
    static constexpr int status_urgent = 1;     // "close"
    static constexpr int status_normal = 2;     // "faraway"
    // The token budget below which media servers always get sub-pieces (B/s).
    static constexpr std::uint32_t piece_unit_min_token = 409600;
    // The media-server token limit value that stands for no limit (B/s).
    static constexpr std::uint32_t no_ms_token_limit = 104857600;

    strategy_context() = default;
    ~strategy_context() override = default;
    strategy_context(strategy_context const&) = delete;
    strategy_context& operator=(strategy_context const&) = delete;

    bool if_upload(peer::peer_interface* peer, strategy* s) override;
    bool if_download(peer::peer_interface* peer, strategy* s) override;
    int alloc_requests_to_peer(peer::peer_interface* peer, strategy* s, int count) override;
    void update_slide_window_start(std::uint32_t piece, bool set) override;
    std::uint32_t get_slide_window_len() override { return slide_window_len; }
    int notify_download_piece(std::uint32_t piece) override;
    bool is_bit_interest(peer::peer_interface* peer) override;
    void push_peer_interface(strategy_peer* pool) override { peer_view_ = pool; }
    void push_task_interface(strategy_task* task) override;
    strategy_peer* peer_interface() override { return peer_view_; }
    strategy_task* task_interface() override { return task_view_; }
    // A read position past the piece count is taken as the piece count.
    void set_max_read_buf_idx(std::uint32_t piece) override;
    std::uint32_t get_read_buf_idx() override { return read_buf_idx; }
    bool playpos_approach_downloadpos() override { return !is_downloading_stable_; }
    bool is_downloading_stable() override { return is_downloading_stable_; }
    int get_task_download_status() override { return task_download_status; }
    bool is_piece_alloc_unit() const override { return alloc_unit == 2; }
    void init_dld_range(std::vector<download_info> const& items) override;
    dld_range_info* get_dld_range() override;
    int get_dld_range_count() override { return static_cast<int>(dld_ranges.size()); }
    bool update_dld_range() override;

    int get_slide_window_start_status_only_download() const;

private:
    friend struct downloader_scheduler_peer;

    void handle_on_status(int status);
    void update_task_download_status();
    void update_ms_alloc_unit();
    void update_ms_token_limit();
    std::uint32_t piece_total() const;

    std::map<std::int32_t, dld_range_info> dld_ranges;
    std::map<std::int32_t, dld_range_info>::iterator cur_dld_range = dld_ranges.end();
    bool is_downloading_stable_ = false;
    std::uint32_t slide_window_len = 0;
    std::uint32_t read_buf_idx = 0;
    std::uint32_t playing_update_idx = 0;
    std::int32_t task_download_status = status_urgent;
    std::int32_t alloc_unit = 1;
    bool ms_token_limited = false;
    strategy_peer* peer_view_ = nullptr;
    strategy_task* task_view_ = nullptr;
};

// The need-more rate of ordinary peers (setting 1 `dld_need_more_rate`, default
// 2097152 B/s), read once; with set true the kept value is first replaced by value.
std::uint32_t normal_peers_dld_rate_threshold(bool set, std::uint32_t value);
// The sufficient task rate (setting 8 `dld_sufficient_zel_download_speed`, default
// 10485760 B/s), with the same pattern.
std::uint32_t task_dld_rate_threshold(bool set, std::uint32_t value);

}  // namespace libvelmora::downloader
