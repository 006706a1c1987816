// The peer choice's keeping of the downloading peers: cancelling slow peers, asking new
// ones, dropping unchoke-waited ones, and the hope-download predicates.
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include "peer_facts.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/clock.hpp"

#include <boost/format.hpp>

#include <algorithm>

namespace libvelmora::downloader {
namespace {

// Keeps the set of downloading peers near its target size. build_good_download_peer first cancels
// slow peers, then compares the count with the dynamic maximum: with room left it asks idle peers
// to start, and without room it drops peers that have waited too long for an unchoke. Slow peers
// are searched from the back of the active list and new ones from the front, so the list must be
// sorted by marks beforehand. The reserve count, a margin below the maximum, sets both how many
// peers may be cancelled and whether the milder timeout-only mode applies. Peers are stopped and
// started through control commands.
constexpr int cancel_upload_log_id = 9;
constexpr int good_download_upload_log_id = 414;

constexpr int slow_rate = 4096;                       // B/s below which a downloading peer may be slow
constexpr std::uint32_t slow_class7_sub_piece_ms = 8000;
constexpr int many_candidates = 300;                  // above: timeout-only mode also weighs the rates
// Time after which a peer we declared ourselves not interested in may be asked again, since the
// pieces it holds may have become useful.
constexpr std::int64_t uninterest_rehope_ms = 100000;
constexpr int close_peer_min_act = 34;
constexpr int close_peer_min_candidates = 299;
// Byte limits for closing a peer outright: 0x500000 is 5 MiB and applies when replacements are
// plentiful, 0x20000 is 128 KiB and applies otherwise.
constexpr std::uint64_t close_peer_bytes_plenty = 0x500000;
constexpr std::uint64_t close_peer_bytes = 0x20000;

constexpr int reason_slow = 7;
constexpr int reason_no_request = 11;
constexpr int reason_timeout_not_needed = 12;
constexpr int reason_close_timeout = 19;


}  // namespace

// Stops the download from a peer but keeps the connection, unlike close, so the peer can be asked
// again later.
void strategy_zel::cancel_download(peer::peer_interface* peer, int reason) { peer->set_ctl_cmd(2, reason); }

void strategy_zel::hope_download(peer::peer_interface* peer) { peer->set_ctl_cmd(3, 4); }

// ---- predicates ----------------------------------------------------------------------

bool strategy_zel::if_hope_download_uninterest_peer(peer::peer_interface* peer) {
    peer::peer_kernel_info const k = kernel_of(peer);
    // The wait runs from the last interest message sent, so a peer is not switched back and forth
    // at each pass.
    return k.am_not_interested && ms_since(k.interest_sent_time) > uninterest_rehope_ms;
}

bool strategy_zel::if_hope_download_unchoke_waited_peer(peer::peer_interface* peer) {
    return kernel_of(peer).unchoke_waited;
}

bool strategy_zel::if_hope_download_bitfield_peer(peer::peer_interface* peer, context*) {
    peer::peer_kernel_info const k = kernel_of(peer);
    // Matches a peer whose bitfield has arrived but to which no interest, positive or negative,
    // has been declared, and which is not waiting for an unchoke.
    return k.bitfield_received && !k.unchoke_waited && !k.am_not_interested && !k.am_interested;
}

// ---- rates and counts ------------------------------------------------------------------

int strategy_zel::assess_rate(int rate, bool) {
    // Widened to a signed 64-bit value because the thresholds are unsigned; in a mixed comparison
    // a negative rate would count as huge.
    std::int64_t const r = rate;
    // Grades a rate as 3 above the task threshold, 1 below the normal-peer threshold and 2
    // between. The upper test comes first, so it wins if the two thresholds should ever cross.
    if (r > static_cast<std::int64_t>(task_dld_rate_threshold(false, 0))) return 3;
    if (r < static_cast<std::int64_t>(normal_peers_dld_rate_threshold(false, 0))) return 1;
    return 2;
}

// Gives 0 when a media server is present, playback is near the download position, or the rate is
// graded 1. Otherwise it gives -1, meaning the task does well enough without replacing its merely
// slow peers. The caller only tests for non-zero.
int strategy_zel::is_close_bad_download_peer(bool has_media_server, bool play_near, int rate) {
    if (has_media_server || play_near) return 0;
    if (assess_rate(rate) == 1) return 0;
    return -1;
}

// Number of downloading peers to hold on to, somewhat below the dynamic maximum so that some
// places keep rotating.
int strategy_zel::get_reserve_good_peer_count(context* ctx) {
    strategy_task* const task = ctx->task_interface();
    int const max = get_dynamic_max_download_peer_count(ctx);
    // A maximum of 30 gives 30 - 3 - 4 = 23, and 18 if the task is slow. Small maxima can go below
    // zero: 4 gives 0, or -5 when slow. Callers subtract or compare this value, so it must stay
    // signed.
    int reserve = max - max / 10 - 4;
    std::uint32_t const need_more = normal_peers_dld_rate_threshold(false, 0);
    int const task_rate = task->get_download_rate();
    // A slow task reserves five fewer, which allows more cancellations and makes timeout-only mode
    // less likely.
    if (static_cast<std::int64_t>(task_rate) < static_cast<std::int64_t>(need_more)) reserve -= 5;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]get_reserve_good_peer_count|max_count=%1%|"
                                               "reserve_count=%2%|update_need_more_download_peer_rate=%3%|"
                                               "task_rate=%4%|ih=%5%|") %
                                     max % reserve % need_more % task_rate % short_ih(task->get_infohash(), 4));
    return reserve;
}

int strategy_zel::get_cancel_slow_peers_count(context* ctx, strategy_peer*, strategy_task* task) {
    // Lets at least 3 peers go per pass. With a reserve of 23, 30 downloading peers give 7, while
    // 25 give 2, raised to 3.
    return std::max(task->get_download_peer_count() - get_reserve_good_peer_count(ctx), 3);
}

// Tells whether only the timeout classes may be cancelled, which protects merely slow peers while
// there are fewer downloading peers than the reserve.
bool strategy_zel::is_cancel_timeout_peers_only(context* ctx, strategy_peer* pool, strategy_task* task) {
    int const reserve = get_reserve_good_peer_count(ctx);
    bool const few_downloading = task->get_download_peer_count() < reserve;
    // With 300 candidates or fewer, replacements are scarce and the peer count alone decides.
    // Above that, slow peers stay protected only if the task's rate is also acceptable and neither
    // a media server nor near playback calls for better ones.
    if (pool->get_tmp_peer_count(tmp_peer_all) <= many_candidates) return few_downloading;
    // The supernode count is the one stored by refresh_supernode_count, so that step has to run
    // earlier for this test to see current numbers.
    return few_downloading &&
           is_close_bad_download_peer(supernode_count_ > 0, ctx->playpos_approach_downloadpos(),
                                      task->get_download_rate()) != 0;
}

// Chooses between closing a connection and merely stopping its download, by how much the peer has
// delivered so far.
bool strategy_zel::if_close_peer(peer::peer_interface* peer, context* ctx) {
    strategy_peer* const pool = ctx->peer_interface();
    std::uint64_t const bytes = kernel_of(peer).download_bytes;
    // With at least 35 active peers and 300 candidates, a peer that gave less than 5 MiB is easily
    // replaced. Without a pool only the lower limit below applies.
    if (pool && pool->get_act_peer_count(false) > close_peer_min_act &&
        pool->get_tmp_peer_count(tmp_peer_all) > close_peer_min_candidates && bytes < close_peer_bytes_plenty)
        return true;
    // When peers are scarcer, a peer that gave 1 MiB is kept, and one that gave 100 KiB is closed.
    return bytes < close_peer_bytes;
}

// ---- the steps -------------------------------------------------------------------------

void strategy_zel::build_good_download_peer(context* ctx, strategy_peer* pool, strategy_task* task) {
    std::string const ih = short_ih(task->get_infohash(), 4);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]build_good_download_peer start|taskrate=%1%|"
                                               "act_peer_count=%2%|unchoke_peer_count=%3%|ih=%4%|") %
                                     task->get_download_rate() % pool->get_act_peer_count(false) %
                                     task->get_download_peer_count() % ih);
    // Cancelling comes first so that the room computed next is based on the state after it.
    cancel_slow_peers(ctx, pool, task);
    int const max = get_dynamic_max_download_peer_count(ctx);
    // With a maximum of 30 and 27 downloading there is room for 3, and that many are sought. At 30
    // or more the room is below 1, and waiting peers are dropped instead.
    int const room = max - task->get_download_peer_count();
    if (room < 1)
        cancel_unchoke_waited_peers(ctx, pool, task);
    else
        hope_download_peers(ctx, pool, task, room);
    // The margin between maximum and reserve goes only into the log lines; no decision depends on
    // it.
    int const keep = max - get_reserve_good_peer_count(ctx);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]build_good_download_peer end|taskrate=%1%|"
                                               "act_peer_count=%2%|max_count=%3%|cancel_count=%4%|ih=%5%|") %
                                     task->get_download_rate() % pool->get_act_peer_count(false) % max % keep % ih);
    if (logger::upload_log::if_upload(good_download_upload_log_id))
        logger::upload_log::record_log(good_download_upload_log_id,
                                       boost::format("%1%|%2%|%3%|%4%|%5%") % ih % task->get_download_rate() %
                                           pool->get_act_peer_count(false) % max % keep);
}

// Walks from the worst marks forward and stops or closes slow peers according to their supplier
// class, until the quota is met or a good peer turns up.
void strategy_zel::cancel_slow_peers(context* ctx, strategy_peer* pool, strategy_task* task) {
    // Mode and quota are fixed before the loop, so cancellations made on the way do not change the
    // rules for later peers.
    bool const timeout_only = is_cancel_timeout_peers_only(ctx, pool, task);
    int const n = get_cancel_slow_peers_count(ctx, pool, task);
    int discarded = 0;
    int const task_rate = task->get_download_rate();
    std::string const ih = short_ih(task->get_infohash(), 4);
    // Made unsigned to match the sub-piece time, whose all-ones value must compare as the longest
    // wait and not as -1.
    std::uint32_t const slow_time = static_cast<std::uint32_t>(settings::slow_peer_last_subpiece_time_threshold());

    act_peer_list& peers = pool->get_act_peers();
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
        peer::peer_interface* const peer = *it;
        peer::peer_kernel_info const k = kernel_of(peer);
        // Media servers are never cancelled here, however slow they are.
        if (!k.downloading || peer->is_media_server()) continue;
        int const rate = peer->get_peer_properties(peer::property_download_rate);
        std::uint32_t const sub_time = k.last_sub_piece_time;  // all ones: nothing delivered yet
        auto line = [&](char const* event) {
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]cancel_slow_peers|%1%|peer=%2%|rate=%3%|"
                                                       "taskrate=%4%|subpiece_time=%5%|ih=%6%|") %
                                             event % get_peer_address_str(peer) % rate % task_rate % sub_time % ih);
        };
        // One peer at 4096 B/s or more, or with a recent enough sub-piece, ends the search. This
        // relies on the list being sorted by marks; in an unsorted list slow peers nearer the
        // front would be missed.
        if (rate >= slow_rate || sub_time <= slow_time) {
            // Everything nearer the front has better marks.
            line("no_peer_to_discard_as_find_good_rate");
            break;
        }
        int const supplier = peer->get_peer_properties(peer::property_supplier_class);
        auto record = [&](int reason) {
            if (logger::upload_log::if_upload(cancel_upload_log_id))
                logger::upload_log::record_log(cancel_upload_log_id,
                                               boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%") %
                                                   peer->get_link_node().public_ip_ % rate % task_rate %
                                                   task->get_download_peer_count() % reason % sub_time % supplier % ih);
        };
        // The class decides how firmly a slow peer is treated. Classes 2 and 3 are handled even in
        // timeout-only mode, while 1, 4 and 7 are spared then. Other classes are left as they are
        // and do not use up the quota.
        switch (supplier) {
        case 1:
            // This continue belongs to the for loop, not the switch; it skips the quota test
            // below, which is harmless because nothing was discarded.
            if (timeout_only) continue;
            // A peer gets a grace period counted from its last choke message, so one that has just
            // become ready is not dropped before it can deliver.
            if (ms_since(k.choke_received_time) > settings::zel_not_drop_new_ready_peer_interval()) {
                cancel_download(peer, reason_no_request);
                ++discarded;
                if (logger::if_dump(kernel_log))
                    logger::dump(kernel_log, boost::format("[downloader]cancel_slow_peers]|cancel_peer_as_no_req|"
                                                           "peer=%1%|rate=%2%|taskrate=%3%|subpiece_time=%4%|ih=%5%|") %
                                                 get_peer_address_str(peer) % rate % task_rate % sub_time % ih);
            } else {
                line("not_cancel_peer_as_too_quick");
            }
            break;
        case 2:
            // A peer that delivered little loses its connection; one that delivered more only has
            // its download stopped.
            if (if_close_peer(peer, ctx)) {
                peer->close(reason_close_timeout);
                ++discarded;
                record(reason_close_timeout);
                line("close_timeout_peer_as_enough_peer");
            } else {
                cancel_download(peer, reason_slow);
                ++discarded;
                record(reason_slow);
                line("cancel_poor_speed_peer_as_enough_peer");
            }
            break;
        case 3:
            // No further test is made, as the rate and time checks above already showed that the
            // peer has stalled.
            cancel_download(peer, reason_timeout_not_needed);
            ++discarded;
            line("cancel_timeout_peer_as_not_enough_peer");
            break;
        case 4:
            if (timeout_only) continue;
            cancel_download(peer, reason_slow);
            ++discarded;
            record(reason_slow);
            line("cancel_unreqed_slow_peer");
            break;
        case 7:
            if (timeout_only) continue;
            // The most careful class: the peer must be very slow and silent for at least 8
            // seconds, the task must not be above its rate threshold, and enough downloading peers
            // must be present. If one condition fails, the peer stays.
            if (rate <= settings::zel_lowest_download_rate() && sub_time >= slow_class7_sub_piece_ms &&
                static_cast<std::int64_t>(task_rate) <= static_cast<std::int64_t>(task_dld_rate_threshold(false, 0)) &&
                task->get_download_peer_count() >= settings::suppliers_minimum_threshold()) {
                cancel_download(peer, reason_slow);
                ++discarded;
                record(reason_slow);
                line("cancel_reqed_slow_peer_as_rate_too_low");
            } else {
                line("not_cancel_reqed_slow_peer_as_rate_not_too_low");
            }
            break;
        default:
            break;
        }
        // Peers that were examined but kept do not count towards the quota.
        if (discarded >= n) break;
    }
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]cancel_slow_peers|taskrate=%1%|act_peer_count=%2%|"
                                               "download_peer_count=%3%|discard_count=%4%|ih=%5%|") %
                                     task_rate % pool->get_act_peer_count(false) % task->get_download_peer_count() %
                                     discarded % ih);
}

// Looks for up to the wanted number of idle peers, from the front of the list so that better marks
// are served first.
void strategy_zel::hope_download_peers(context* ctx, strategy_peer* pool, strategy_task* task, int wanted) {
    int total = 0, not_interest_count = 0, unchoke_waited_count = 0, bitfield_count = 0;
    // These three count the suitable peers by state, while the counters above count those that
    // were taken. The gap between tntc and not_interest_count shows how many are still within the
    // 100-second wait.
    int tntc = 0, tuwc = 0, tbc = 0;
    std::string const ih = short_ih(task->get_infohash(), 4);
    for (peer::peer_interface* peer : pool->get_act_peers()) {
        if (total >= wanted) break;
        peer::peer_kernel_info const k = kernel_of(peer);
        // Skipped are peers already downloading, peers whose bitfield is unknown, media servers,
        // and peers with nothing we need.
        if (k.downloading || !k.bitfield_received || peer->is_media_server() || !ctx->is_bit_interest(peer)) continue;
        if (k.am_not_interested)
            ++tntc;
        else if (k.unchoke_waited)
            ++tuwc;
        else
            ++tbc;
        char const* event = nullptr;
        // The order matters for a peer in more than one state: an expired not-interested state is
        // tried first, then a pending unchoke. A peer in none of the three is skipped and takes no
        // room.
        if (if_hope_download_uninterest_peer(peer)) {
            hope_download(peer);
            ++not_interest_count;
            event = "peer had send not interest";
        } else if (if_hope_download_unchoke_waited_peer(peer)) {
            // No command is sent, since an answer is already awaited. The peer still counts
            // towards the wanted number; otherwise more peers would be asked than there is room
            // for once the unchokes arrive.
            ++unchoke_waited_count;
            event = "peer unchoke waited";
        } else if (if_hope_download_bitfield_peer(peer, ctx)) {
            hope_download(peer);
            ++bitfield_count;
            event = "peer unchoke 0";
        } else {
            continue;
        }
        ++total;
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]hope_download_peers|%1%|peer=%2%|ih=%3%|") % event %
                                         get_peer_address_str(peer) % ih);
    }
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]hope_download_peers|taskrate=%1%|act_peer_count=%2%|"
                                   "download_peer_count=%3%|total_count=%4%|not_interest_count=%5%|tntc=%6%|"
                                   "unchoke_waited_count=%7%|tuwc=%8%|bitfield_count=%9%|tbc=%10%|ih=%11%|") %
                         task->get_download_rate() % pool->get_act_peer_count(false) %
                         task->get_download_peer_count() % wanted % not_interest_count % tntc %
                         unchoke_waited_count % tuwc % bitfield_count % tbc % ih);
}

// Runs when the download places are taken: peers that have waited longer than the configured
// interval for an unchoke are told to stop, as there is no place for them now.
void strategy_zel::cancel_unchoke_waited_peers(context*, strategy_peer* pool, strategy_task* task) {
    int cancelled = 0;
    int const task_rate = task->get_download_rate();
    std::string const ih = short_ih(task->get_infohash(), 4);
    std::int64_t const interval = settings::cancel_unchoke_waited_interval();
    for (peer::peer_interface* peer : pool->get_act_peers()) {
        peer::peer_kernel_info const k = kernel_of(peer);
        // The wait is measured from the interest message; a peer exactly at the interval gets one
        // more pass.
        if (!k.unchoke_waited || ms_since(k.interest_sent_time) <= interval) continue;
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]cancel_unchoke_waited_peers|peer=%1%|rate=%2%|"
                                                   "taskrate=%3%|ih=%4%|") %
                                         get_peer_address_str(peer) %
                                         peer->get_peer_properties(peer::property_download_rate) % task_rate % ih);
        // There is no quota here, so one pass may drop as many waiting peers as have passed the
        // interval.
        cancel_download(peer, reason_no_request);
        ++cancelled;
    }
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]cancel_unchoke_waited_peers|taskrate=%1%|"
                                               "act_peer_count=%2%|download_peer_count=%3%|cancel_count=%4%|ih=%5%|") %
                                     task_rate % pool->get_act_peer_count(false) % task->get_download_peer_count() %
                                     cancelled % ih);
}

}  // namespace libvelmora::downloader
