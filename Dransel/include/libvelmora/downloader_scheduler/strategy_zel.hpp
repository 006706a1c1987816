// The peer-choice strategy of a download task (`strategy_zel`), the half that decides
// about connected peers: may the task upload to a peer (if_upload), may it download
// from one (if_download), and, in each ordinary pass, which connections are closed
// (nothing needed, idle), the order of the active peers (ascending marks, stable),
// which uploading peers keep their slot, and which downloading peers are cancelled or
// asked (build_good_download_peer). The active list is walked from the front to pick
// peers and from the back to drop them.
// The tick (build_peers): the media-server pass on every tick (paced to 11 s by its
// own timer), the ordinary pass at most every 10 s, then the refill of active peers
// from the candidates (a start-up burst up to the link ceiling, else at most 6 a tick
// up to 80 active). The wanted number of downloading peers comes from a ladder over the
// task's usable download rate, recomputed at most every 5 s.
// Media servers: kept between settings 194 (minimum) and 195/196 (maxima) against the
// task's rates: more are asked while the download is close to the player and slow,
// spare ones are closed while it is far ahead and fast.
//
// Close reasons: 18 idle, 19 timed out while peers are plentiful, 22 nothing needed.
// Close reason 20: a media server the task does not need.
// Stop-downloading reasons (set_ctl_cmd 2): 7 slow, 11 no request after unchoke or
// unchoke waited too long, 12 timed out with nothing needed.
//
// Threads: the engine's worker thread inside the download manager's pass; no lock, none
// held while calling the task, the pool or the peers.
#pragma once

#include "libvelmora/downloader_scheduler/strategy.hpp"
#include "libvelmora/utility/timer.hpp"

#include <cstdint>

namespace libvelmora::downloader {

class context;
class strategy_peer;
class strategy_task;

class strategy_zel : public strategy {
public:
    // if_download's answers.
    static constexpr int download_ok = 0;
    static constexpr int download_complete = -2;
    static constexpr int download_not_interest = -3;
    static constexpr int download_upload_only = -4;
    static constexpr int download_no_room = -5;

    strategy_zel() = default;
    ~strategy_zel() override = default;

    // ---- the tick and the refill ----
    // -1 while the task may not add active peers, else 0.
    int build_peers(context* ctx) override;
    // Media-server pass, then (paced to 10 s) the ordinary pass; -1 when the ordinary
    // pass was skipped or refused.
    int choose_peers(context* ctx, strategy_peer* pool, strategy_task* task);
    int build_normal_peers(context* ctx, strategy_peer* pool, strategy_task* task);
    int add_act_peer_from_tmp(context* ctx, strategy_peer* pool, strategy_task* task);
    int get_add_peer_count_from_tmp(context* ctx, strategy_peer* pool, strategy_task* task);
    // The wanted number of downloading peers (18 while far ahead and fast, else the
    // ladder, cached for 5 s).
    int get_dynamic_max_download_peer_count(context* ctx) override;
    // The task's downloading peers are fewer than the wanted number.
    bool if_join_new_peer(context* ctx) override;

    // ---- media servers ----
    void build_super_node(context* ctx, strategy_peer* pool, strategy_task* task);
    void handle_download_close_condition(context* ctx, strategy_peer* pool, strategy_task* task);
    void handle_download_faraway_condition(context* ctx, strategy_peer* pool, strategy_task* task,
                                           std::uint32_t threshold);
    void decrease_ms_to_min_threshold(context* ctx, strategy_peer* pool, strategy_task* task);
    // The number closed.
    int close_spare_ms(context* ctx, strategy_peer* pool, strategy_task* task);
    // Returns 0.
    int post_connect_ms(context* ctx, strategy_peer* pool, strategy_task* task);
    // Closing from the two rates while playing; no step of the tick calls it.
    void handle_playing_close_far_condition(context* ctx, strategy_peer* pool, strategy_task* task);
    // Sum of the active media servers' download rates; no step of the tick calls it.
    static int get_super_node_download_rate_sum(strategy_peer* pool);

    // ---- per-peer admission ----
    bool if_upload(peer::peer_interface* peer, context* ctx) override;
    // The strategy slot answers yes exactly when download_admission answers 0.
    bool if_download(peer::peer_interface* peer, context* ctx) override;
    // 0 download; -2 the task is complete; -3 the peer has nothing the task needs; -4 the
    // task only uploads; -5 no room for a new downloading peer. Writes the if_download line.
    int download_admission(peer::peer_interface* peer, context* ctx);
    // Reason code: 15 upload only, 13 complete, 14 nothing needed, 16 no room, 0 admitted.
    int check_if_download_imp(peer::peer_interface* peer, context* ctx);
    // The peer's upload limit := the manager's per-peer upload limit.
    void set_upload_rate_limit(peer::peer_interface* peer);

    // ---- the ordinary pass's steps (the other half calls them in this order) ----
    // The media-server count := the pool's active media servers (the pass's first step).
    void refresh_supernode_count(strategy_peer* pool);
    int supernode_count() const { return supernode_count_; }
    void close_not_interest_peers(context* ctx, strategy_peer* pool, strategy_task* task);
    void sort_by_build_peers_priority(context* ctx, strategy_peer* pool, strategy_task* task);
    void close_no_action_peers_connect(context* ctx, strategy_peer* pool, strategy_task* task);
    int get_close_no_action_peer_count(context* ctx, strategy_peer* pool, strategy_task* task);
    // Neither uploading nor downloading, handshake older than setting 31.
    bool if_close_bad_peer(peer::peer_interface* peer);
    void build_upload_peer(context* ctx, strategy_peer* pool, strategy_task* task);

    // ---- keeping the downloading peers ----
    void build_good_download_peer(context* ctx, strategy_peer* pool, strategy_task* task);
    void cancel_slow_peers(context* ctx, strategy_peer* pool, strategy_task* task);
    void hope_download_peers(context* ctx, strategy_peer* pool, strategy_task* task, int wanted);
    void cancel_unchoke_waited_peers(context* ctx, strategy_peer* pool, strategy_task* task);
    int get_reserve_good_peer_count(context* ctx);
    int get_cancel_slow_peers_count(context* ctx, strategy_peer* pool, strategy_task* task);
    bool is_cancel_timeout_peers_only(context* ctx, strategy_peer* pool, strategy_task* task);
    // 0 or -1.
    int is_close_bad_download_peer(bool has_media_server, bool play_near, int rate);
    // 1 poor (below the need-more rate), 2 normal, 3 good (above the sufficient rate).
    int assess_rate(int rate, bool unused = false);
    bool if_close_peer(peer::peer_interface* peer, context* ctx);
    void cancel_download(peer::peer_interface* peer, int reason);
    void hope_download(peer::peer_interface* peer);

    // ---- the hope-download predicates (from the peer's status snapshot) ----
    // Told not interested, and more than 100000 ms since the last interest change.
    bool if_hope_download_uninterest_peer(peer::peer_interface* peer);
    // Unchoke waited.
    bool if_hope_download_unchoke_waited_peer(peer::peer_interface* peer);
    // Bitfield received; neither unchoke waited, told not interested nor told interested.
    bool if_hope_download_bitfield_peer(peer::peer_interface* peer, context* ctx);

    // Links added per pass.
    std::uint32_t get_task_add_links() const { return task_add_links_; }

protected:
    utility::timer normal_peers_timer_;    // paces the ordinary pass (10 s)
    utility::timer super_node_timer_;      // paces the media-server pass (11 s)
    int supernode_count_ = 0;              // active media servers, refreshed per pass
    int dynamic_download_peer_count_ = 0;  // cached dynamic maximum (0: none yet)
    utility::timer dynamic_count_timer_;   // age of that cache
    std::uint32_t task_add_links_ = 6;

private:
    // Record 25 and the log line (prefixed by `step`) of one media server closed with reason 20.
    void close_media_server(peer::peer_interface* peer, context* ctx, strategy_task* task, char const* step);

    bool peaks_copied_ = false;
    std::uint32_t history_max_download_speed_ = 0;
    std::uint32_t history_max_upload_speed_ = 0;
};

// marks(a) < marks(b) (lower marks are better).
bool marks_comp(peer::peer_interface* a, peer::peer_interface* b);
// Settings 194, 195, 196: the media-server bounds.
int get_downloader_strategy_ms_min();
int get_downloader_strategy_ms_max_unstable();
int get_downloader_strategy_ms_max_stable();

}  // namespace libvelmora::downloader
