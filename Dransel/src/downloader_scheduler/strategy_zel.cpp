// The peer choice's admission, order, closing and upload steps.
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include "peer_facts.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/clock.hpp"

#include <boost/format.hpp>

#include <algorithm>

namespace libvelmora::downloader {
namespace {

// Decides which peers a task may upload to or download from, and supplies the steps that order,
// close and choke active peers. The two admission checks answer for a single peer and log the
// reason for a refusal. The other steps work on the pool's shared active list:
// sort_by_build_peers_priority puts low marks in front, and the closing steps walk from the back
// so that the worst marks go first, which means they depend on an earlier sort. The speed peaks
// used for the closing quota are copied once and then kept in the object.
constexpr int upload_refused_upload_log_id = 35;
constexpr int close_not_interest_reason = 22;
constexpr int close_idle_reason = 18;
constexpr std::int64_t not_interest_close_after_ms = 30000;
constexpr int idle_close_min_act_peers = 70;


}  // namespace

// Orders by marks as unsigned numbers, lowest first. A stored -1 therefore reads as 4294967295 and
// sorts to the back, where closing begins.
bool marks_comp(peer::peer_interface* a, peer::peer_interface* b) {
    return static_cast<std::uint32_t>(a->get_peer_properties(peer::property_marks)) <
           static_cast<std::uint32_t>(b->get_peer_properties(peer::property_marks));
}

int get_downloader_strategy_ms_min() { return settings::downloader_strategy_ms_min(); }
int get_downloader_strategy_ms_max_unstable() { return settings::downloader_strategy_ms_max_unstable(); }
int get_downloader_strategy_ms_max_stable() { return settings::downloader_strategy_ms_max_stable(); }

// ---- admission ----------------------------------------------------------------------

void strategy_zel::set_upload_rate_limit(peer::peer_interface* peer) {
    peer->set_rate_limit(true, static_cast<int>(manager().get_upload_rate_limit_per_peer()));
}

// Admits a peer to upload while the task has spare places. Success also sets the peer's upload
// rate limit, so this is more than a query.
bool strategy_zel::if_upload(peer::peer_interface* peer, context* ctx) {
    strategy_task* const task = ctx->task_interface();
    // Negative, zero and one are distinct cases: not allowed, full, and last place. With two or
    // more the peer's own progress does not matter.
    int const spare = task->get_spare_upload_peer_count();
    int reason = 0;
    if (spare < 0) {
        reason = 3;  // the dispatcher has not allowed this task to upload
    } else if (spare == 0) {
        reason = 4;
    } else if (spare == 1 &&
               kernel_of(peer).have_percent > static_cast<std::uint32_t>(settings::zel_startup_percent())) {
        reason = 5;  // the last slot goes to a peer that still lacks most of the content
    }
    if (reason == 0) {
        set_upload_rate_limit(peer);
        return true;
    }
    // The refusal record is built only when this log id is enabled, which avoids the formatting
    // otherwise.
    if (logger::upload_log::if_upload(upload_refused_upload_log_id)) {
        global_info* const g = global_info::get_instance();
        logger::upload_log::record_log(upload_refused_upload_log_id,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % peer->get_link_node().public_ip_ %
                                           reason % spare % g->get_max_upload_peer_count() %
                                           g->get_current_upload_peer_count() % short_ih(task->get_infohash(), 4));
    }
    return false;
}

// Returns 0 for a peer worth downloading from, or a reason code. The task-wide reasons are tested
// before the peer's own, so an upload-only or finished task answers without looking at the peer.
int strategy_zel::check_if_download_imp(peer::peer_interface* peer, context* ctx) {
    strategy_task* const task = ctx->task_interface();
    if (task->is_upload_only()) return 15;
    if (task->get_download_progress() == 1000) return 13;
    if (!ctx->is_bit_interest(peer)) return 14;
    // A media server is let in before the room test, so a full set of download peers does not keep
    // it out.
    if (peer->is_media_server()) return 0;
    if (!if_join_new_peer(ctx)) return 16;
    return 0;
}

// Translates the reason into the admission result. A code without a case of its own, 0 among them,
// leaves download_ok in place.
int strategy_zel::download_admission(peer::peer_interface* peer, context* ctx) {
    int const reason = check_if_download_imp(peer, ctx);
    int result = download_ok;
    switch (reason) {
    case 15: result = download_upload_only; break;
    case 13: result = download_complete; break;
    case 14: result = download_not_interest; break;
    case 16: result = download_no_room; break;
    default: break;
    }
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]if_download|peer=%1%|rst=%2%|reason=%3%|ih=%4%|") %
                                     get_peer_address_str(peer) % result % reason %
                                     short_ih(ctx->task_interface()->get_infohash(), 4));
    return result;
}

bool strategy_zel::if_download(peer::peer_interface* peer, context* ctx) {
    return download_admission(peer, ctx) == download_ok;
}

// ---- the ordinary pass's steps -------------------------------------------------------

void strategy_zel::refresh_supernode_count(strategy_peer* pool) { supernode_count_ = pool->get_act_peer_count(true); }

// Closes peers that have nothing we need, going from the back of the active list. A peer must pass
// each test below to be closed; failing one spares it for this pass.
void strategy_zel::close_not_interest_peers(context* ctx, strategy_peer* pool, strategy_task* task) {
    act_peer_list& peers = pool->get_act_peers();
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
        peer::peer_interface* const peer = *it;
        peer::peer_kernel_info const k = kernel_of(peer);
        // Peers in use in either direction stay. Without a received bitfield, lack of interest
        // cannot be judged yet, so those stay too.
        if (k.downloading || !k.bitfield_received || k.am_unchoking) continue;
        // Only peers in active mode are closed here.
        if (peer->get_peer_properties(peer::property_peer_mode) != peer::peer_mode_active) continue;
        // A connection gets 30 seconds from its handshake; at exactly 30000 ms it is still kept.
        if (ms_since(k.handshake_time) <= not_interest_close_after_ms) continue;
        if (ctx->is_bit_interest(peer)) continue;
        peer->close(close_not_interest_reason);
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]close not interest peers|peer=%1%|peer_size=%2%|"
                                                   "task_percent=%3%|peer_percent=%4%|ih=%5%|") %
                                         get_peer_address_str(peer) % peers.size() % task->get_download_progress() %
                                         k.have_percent % short_ih(task->get_infohash(), 4));
    }
}

void strategy_zel::sort_by_build_peers_priority(context*, strategy_peer* pool, strategy_task*) {
    act_peer_list& peers = pool->get_act_peers();
    // Marks are refreshed for the whole list before sorting, because the comparison only reads the
    // stored value. Computing them during the sort could change the order halfway through.
    for (peer::peer_interface* peer : peers) peer->calculate_marks();
    peers.sort(marks_comp);  // stable: equal marks keep their order
}

// Works out how many idle connections to close: the excess over nine tenths of the link limit,
// adjusted by how busy the task and the machine are. The result is never negative.
int strategy_zel::get_close_no_action_peer_count(context*, strategy_peer* pool, strategy_task* task) {
    global_info* const g = global_info::get_instance();
    // The peaks are taken on the first call only, so later changes to the global history do not
    // affect this object.
    if (!peaks_copied_) {
        history_max_download_speed_ = g->history_max_download_speed;
        history_max_upload_speed_ = g->history_max_upload_speed;
        peaks_copied_ = true;
    }
    int const act = pool->get_act_peer_count(false);
    int const max = pool->max_links();
    // With a limit of 200 and 190 active peers, 190 - 180 gives 10. At 180 peers or fewer the
    // function returns 0 and the adjustments are not reached.
    int n = act - max * 9 / 10;
    if (n <= 0) return 0;
    if (settings::enable_close_peers_optimizing() != 0) {
        // Near the download peak the present peers are doing well, so fewer are closed. With a
        // peak of 1000 and a current speed of 900, 875 is below 900, and the 10 from above drops
        // by 200 / 40 to 5. A peak of 0 means no history and skips the step. The 64-bit product
        // keeps the multiplication by 7 from overflowing.
        if (history_max_download_speed_ != 0 &&
            std::uint64_t(history_max_download_speed_) * 7 / 8 < g->current_download_speed())
            n -= max / 40;
        // The same idea for upload with a smaller step: a limit of 200 takes off 3.
        if (history_max_upload_speed_ != 0 &&
            std::uint64_t(history_max_upload_speed_) * 7 / 8 < g->current_upload_speed())
            n -= max / 60;
        // Few downloading peers among many connections suggests that idle ones hold the places, so
        // the quota grows by a sixtieth of the limit, 3 for 200.
        if (task->get_download_peer_count() < task->get_max_download_peer_count() * 2 / 3 && max * 2 / 3 < act)
            n += max / 60;
    }
    return std::max(n, 0);
}

// A peer may go when it moves data in neither direction and its handshake is older than the
// configured interval, which gives a new connection time to become useful.
bool strategy_zel::if_close_bad_peer(peer::peer_interface* peer) {
    peer::peer_kernel_info const k = kernel_of(peer);
    return !k.am_unchoking && !k.downloading &&
           ms_since(k.handshake_time) > settings::link_interval_of_can_close_connection();
}

void strategy_zel::close_no_action_peers_connect(context* ctx, strategy_peer* pool, strategy_task* task) {
    int const act = pool->get_act_peer_count(false);
    // Small swarms are left alone whatever the link limit: 70 active peers close nothing, and 71
    // go on to the quota.
    if (act <= idle_close_min_act_peers) {
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]close_no_action_peers_connect|no peer closed|"
                                                   "act_peer_count=%1%|ih=%2%|") %
                                         act % short_ih(task->get_infohash(), 4));
        return;
    }
    int const n = get_close_no_action_peer_count(ctx, pool, task);
    if (n == 0) return;
    int closed = 0;
    act_peer_list& peers = pool->get_act_peers();
    // Starts at the back, where the worst marks stand after sorting, so the quota is spent on the
    // least useful peers.
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
        peer::peer_interface* const peer = *it;
        peer::peer_kernel_info const k = kernel_of(peer);
        // Without a handshake there is no handshake time to measure idleness from, so the peer is
        // passed over.
        if (!k.handshake_received) continue;
        if (if_close_bad_peer(peer)) {
            peer->close(close_idle_reason);
            ++closed;
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log,
                             boost::format("[downloader]close_no_action_peers_connect|fsm_state:%1%|pubip:%2%|"
                                           "percent:%3%|down:%4%|up:%5%|downbytes:%6%|upbytes:%7%|remotedown:%8%|"
                                           "readytime%9%|handshaketime%10%|marks:%11%|ih=%12%|") %
                                 k.download_state % get_peer_address_str(peer) % k.have_percent %
                                 peer->get_peer_properties(peer::property_download_rate) %
                                 peer->get_peer_properties(peer::property_upload_rate) % k.download_bytes %
                                 k.upload_bytes % k.remote_download_rate % ms_since(k.choke_received_time) %
                                 ms_since(k.handshake_time) % peer->get_peer_properties(peer::property_marks) %
                                 short_ih(task->get_infohash(), 4));
        }
        // Peers that were kept do not count, so the walk can reach the front with part of the
        // quota unused.
        if (closed >= n) break;
    }
}

// Goes through the peers we are uploading to from the front, renewing their rate limit and choking
// slow ones when places are short.
void strategy_zel::build_upload_peer(context*, strategy_peer* pool, strategy_task* task) {
    global_info* const g = global_info::get_instance();
    int budget = task->get_spare_upload_peer_count();
    // If less than two thirds of the upload allowance is in use, the budget grows by a quarter,
    // capped at one and a half times the configured peer limit. A budget of 8 with 7 upload peers
    // becomes 10, unless the cap is lower. Below 4 the quarter rounds to 0. The products are
    // 64-bit so they cannot overflow.
    if (budget < task->get_upload_peer_count() + 2 &&
        std::uint64_t(g->current_upload_speed()) * 3 < std::uint64_t(g->get_max_up_token()) * 2)
        budget = std::min(budget + budget / 4, settings::max_upload_peer_count() * 3 / 2);
    for (peer::peer_interface* peer : pool->get_act_peers()) {
        peer::peer_kernel_info const k = kernel_of(peer);
        // Peers we choke use no budget.
        if (!k.am_unchoking) continue;
        // Four conditions must hold together: spare places are short, more than one peer is being
        // uploaded to, this one is slow, and it was unchoked long enough ago. The second keeps a
        // sole upload going, and the last gives a fresh one time to gain speed.
        if (task->get_spare_upload_peer_count() < settings::zel_upload_peers_redundance() &&
            task->get_upload_peer_count() > 1 &&
            peer->get_peer_properties(peer::property_upload_rate) < settings::zel_lowest_up_rate() &&
            ms_since(k.choke_sent_time) > settings::zel_not_drop_new_ready_peer_interval_upload()) {
            peer->set_ctl_cmd(0, 4);  // choke: a slow upload makes room
            // The choked peer leaves its place to another, so the walk may reach one peer further.
            ++budget;
            continue;
        }
        set_upload_rate_limit(peer);
        // With a budget of 3 and no chokes, three peers get a new limit and the walk ends. Peers
        // behind them keep the limit they had.
        if (--budget < 1) break;
    }
}

}  // namespace libvelmora::downloader
