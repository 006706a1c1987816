// The peer choice's media servers: the paced pass that asks for more of them while the
// download is close to the player and slow, and closes spare ones while it is far ahead
// and fast, plus the start-up ask of the refill.
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/peer_interface.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>

namespace libvelmora::downloader {
namespace {

// Shortest gap, in seconds, between two media-server passes. build_super_node checks it on each
// call, so calling it more often does not make the passes more frequent.
constexpr double media_pass_seconds = 11.0;
constexpr int close_spare_media_server = 20;
constexpr int close_asked_ms_count = 4;    // asked at once when there is none
constexpr int close_asked_ms_step = 2;     // at most asked per pass otherwise
// Tested once, before close_spare_ms starts closing. A spare rate of exactly 5120 passes, and the
// spare left over during the loop may drop below it.
constexpr int min_spare_rate = 5120;       // B/s; less spare rate closes nothing
constexpr auto media_server = utility::peer_link_node::type_media_server;

// Number of the record written for each closed media server. The numbers from 251 up belong to the
// pass itself and to the decisions of its handlers.
constexpr int upload_log_ms_closed = 25;
constexpr int upload_log_pass = 251;
constexpr int upload_log_close = 252;
constexpr int upload_log_far_close_all = 253;
constexpr int upload_log_far_close_spare = 254;
constexpr int upload_log_far_post = 255;
constexpr int upload_log_play_close_all = 256;
constexpr int upload_log_play_close_spare = 257;

// Both thresholds are asked for afresh on each call, not kept. They are widened to 64 bits so that
// comparing them with the signed int rates is a plain signed comparison.
std::int64_t need_more_rate() { return normal_peers_dld_rate_threshold(false, 0); }
std::int64_t sufficient_rate() { return task_dld_rate_threshold(false, 0); }

}  // namespace

// Runs at most once per 11 seconds, and choose_peers calls it only while the task accepts more
// active peers. It refreshes supernode_count_ first, because both handlers and the closing helpers
// decide on that member and do not count again. Urgent status leads to the handler that only asks
// for servers, normal status to the one that may close or ask. With other statuses the pass just
// counts and logs.
void strategy_zel::build_super_node(context* ctx, strategy_peer* pool, strategy_task* task) {
    if (super_node_timer_.elapsed() < media_pass_seconds) return;
    // Restarted before the status is looked at, so a pass that ends up doing nothing also uses up
    // its 11 seconds.
    super_node_timer_.restart();
    supernode_count_ = pool->get_act_peer_count(true);
    int const status = ctx->get_task_download_status();
    int const task_rate = task->get_download_rate();
    int const peers_rate = task->get_peers_download_rate();
    std::int64_t const need_more = need_more_rate();
    std::string const ih = short_ih(task->get_infohash(), 4);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]build_super_node|supernode_count=%1%|task_rate=%2%|"
                                               "peers_rate=%3%|status=%4%|act_peer=%5%|download_peer=%6%|"
                                               "need_rate=%7%|ih=%8%|") %
                                     supernode_count_ % task_rate % peers_rate % status %
                                     pool->get_act_peer_count(false) % task->get_download_peer_count() % need_more %
                                     ih);
    // The record has no field names: a value is known only by its place between the bars, so new
    // fields must not shift the existing ones.
    if (logger::upload_log::if_upload(upload_log_pass))
        logger::upload_log::record_log(upload_log_pass, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%") % ih %
                                                            supernode_count_ % task_rate % peers_rate % status %
                                                            pool->get_act_peer_count(false) %
                                                            task->get_download_peer_count() % need_more %
                                                            global_info::get_instance()->get_max_down_token());
    if (status == strategy_context::status_urgent)
        handle_download_close_condition(ctx, pool, task);
    else if (status == strategy_context::status_normal)
        handle_download_faraway_condition(ctx, pool, task, static_cast<std::uint32_t>(need_more));
}

// Asks for servers only when both rates are low: ordinary peers reaching the need-more rate, or
// the whole task reaching the sufficient rate, is enough to leave things as they are. It closes
// nothing.
void strategy_zel::handle_download_close_condition(context*, strategy_peer* pool, strategy_task* task) {
    int const task_rate = task->get_download_rate();
    int const peers_rate = task->get_peers_download_rate();
    if (peers_rate >= need_more_rate() || task_rate >= sufficient_rate()) return;
    int const max_unstable = get_downloader_strategy_ms_max_unstable();
    int post = 0;
    // With no server at all the full 4 are asked for, whatever max_unstable says. Otherwise the
    // step is cut to the room left: with a limit of 5 and 4 servers active, min(2, 5 - 4) asks for
    // 1. At or above the limit post stays 0, and the pass is still logged.
    if (supernode_count_ == 0)
        post = close_asked_ms_count;
    else if (supernode_count_ < max_unstable)
        post = std::min(close_asked_ms_step, max_unstable - supernode_count_);
    int const added = post > 0 ? pool->post_connect(post, media_server) : 0;
    std::string const ih = short_ih(task->get_infohash(), 4);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]handle_download_close_condition|supernode_count=%1%|"
                                               "post_count=%2%|add_count=%3%|task_down_rate=%4%|"
                                               "peers_down_rate=%5%|ih=%6%|") %
                                     supernode_count_ % post % added % task_rate % peers_rate % ih);
    if (logger::upload_log::if_upload(upload_log_close))
        logger::upload_log::record_log(upload_log_close,
                                       boost::format("%1%|%2%|%3%|%4%") % supernode_count_ % post % added % ih);
}

// Three cases tried in order, at most one of which acts. Peers above the need-more rate bring the
// servers down to the minimum. Otherwise a task above the sufficient rate closes only what it can
// spare. Otherwise a task below threshold gets one more server. A task rate from threshold up to
// the sufficient rate changes nothing, which keeps servers from being opened and closed in turn.
void strategy_zel::handle_download_faraway_condition(context* ctx, strategy_peer* pool, strategy_task* task,
                                                     std::uint32_t threshold) {
    int const task_rate = task->get_download_rate();
    int const peers_rate = task->get_peers_download_rate();
    std::string const ih = short_ih(task->get_infohash(), 4);
    int const ms_min = get_downloader_strategy_ms_min();
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]handle_download_faraway_condition|supernode_count=%1%|"
                                               "task_rate=%2%|peers_rate=%3%|threshold=%4%|ih=%5%|") %
                                     supernode_count_ % task_rate % peers_rate % threshold % ih);
    if (peers_rate > need_more_rate()) {
        if (supernode_count_ > ms_min) {
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]handle_download_faraway_condition|close_all_ms|"
                                                       "supernode_count=%1%|ih=%2%|") %
                                             supernode_count_ % ih);
            if (logger::upload_log::if_upload(upload_log_far_close_all))
                logger::upload_log::record_log(upload_log_far_close_all,
                                               boost::format("%1%|%2%|%3%") % supernode_count_ % peers_rate % ih);
            decrease_ms_to_min_threshold(ctx, pool, task);
        }
        // Returns even when there was nothing to close: while the peers alone are fast enough, the
        // later cases must not ask for another server.
        return;
    }
    if (task_rate > sufficient_rate()) {
        if (supernode_count_ > ms_min) {
            int const closed = close_spare_ms(ctx, pool, task);
            // The line carries the task rate: the rate this branch decides on, as in its record.
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]handle_download_faraway_condition|close_spare_ms|"
                                                       "supernode_count=%1%|close_count=%2%|peers_rate=%3%|ih=%4%|") %
                                             supernode_count_ % closed % task_rate % ih);
            if (logger::upload_log::if_upload(upload_log_far_close_spare))
                logger::upload_log::record_log(upload_log_far_close_spare,
                                               boost::format("%1%|%2%|%3%|%4%") % supernode_count_ % closed %
                                                   task_rate % ih);
        }
        return;
    }
    // Both sides are widened because comparing an int with a uint32_t directly would convert the
    // int to unsigned. One server is asked for per pass, so the count climbs slowly towards the
    // stable limit.
    if (std::int64_t(task_rate) < std::int64_t(threshold) &&
        supernode_count_ < get_downloader_strategy_ms_max_stable()) {
        int const added = pool->post_connect(1, media_server);
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]handle_download_faraway_condition|post_ms|"
                                                   "supernode_count=%1%|post_count=%2%|add_count=%3%|ih=%4%|") %
                                         supernode_count_ % 1 % added % ih);
        if (logger::upload_log::if_upload(upload_log_far_post))
            logger::upload_log::record_log(upload_log_far_post,
                                           boost::format("%1%|%2%|%3%|%4%") % supernode_count_ % 1 % added % ih);
    }
}

// The address and rates are logged before the close, while the connection still stands. The step
// text only labels the dump line and has no effect on the closing. Callers keep their own tally,
// since supernode_count_ is not changed here.
void strategy_zel::close_media_server(peer::peer_interface* peer, context* ctx, strategy_task* task,
                                      char const* step) {
    int const peer_rate = peer->get_peer_properties(peer::property_download_rate);
    int const task_rate = task->get_download_rate();
    std::string const ih = short_ih(task->get_infohash(), 4);
    if (logger::upload_log::if_upload(upload_log_ms_closed))
        logger::upload_log::record_log(upload_log_ms_closed,
                                       boost::format("%1%|%2%|%3%|%4%|%5%") % peer->get_link_node().public_ip_ %
                                           peer_rate % task_rate % global_info::get_instance()->get_max_down_token() %
                                           ih);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]%1%|peer=%2%|task_rate=%3%|peer_rate=%4%|"
                                               "read_buf_idx=%5%|ih=%6%|") %
                                     step % get_peer_address_str(peer) % task_rate % peer_rate %
                                     ctx->get_read_buf_idx() % ih);
    peer->close(close_spare_media_server);
}

// Closes servers in list order, whatever their speed, until ms_min are left. With 5 counted and a
// minimum of 2, the first 3 found are closed. supernode_count_ keeps the old value until the next
// recount.
void strategy_zel::decrease_ms_to_min_threshold(context* ctx, strategy_peer* pool, strategy_task* task) {
    int remaining = supernode_count_;
    int const ms_min = get_downloader_strategy_ms_min();
    act_peer_list& peers = pool->get_act_peers();
    // The loop walks the pool's own list and steps on after closing a peer, so it relies on the
    // close leaving the iterator valid.
    for (auto it = peers.begin(); it != peers.end() && remaining > ms_min; ++it) {
        if (!(*it)->is_media_server()) continue;
        close_media_server(*it, ctx, task, "decrease_ms_to_min_threshold|close");
        --remaining;
    }
}

// Closes servers whose combined rate fits in what the task downloads above the sufficient rate,
// and returns how many. For example, with a sufficient rate of 100000, a task rate of 130000 and a
// minimum of 1, the spare is 30000. Servers at 12000, 25000 and 15000 are met in turn: the first
// is closed (18000 left), the second is kept as too fast, the third is closed (3000 left), giving
// 2.
int strategy_zel::close_spare_ms(context* ctx, strategy_peer* pool, strategy_task* task) {
    // A lone server is kept even when the configured minimum is 0.
    if (supernode_count_ == 1) return 0;
    std::int64_t const task_rate = task->get_download_rate();
    std::int64_t spare = task_rate > sufficient_rate() ? task_rate - sufficient_rate() : 0;
    if (spare < min_spare_rate) return 0;
    int remaining = supernode_count_;
    int closed = 0;
    int const ms_min = get_downloader_strategy_ms_min();
    act_peer_list& peers = pool->get_act_peers();
    for (auto it = peers.begin(); it != peers.end() && remaining > ms_min; ++it) {
        peer::peer_interface* const peer = *it;
        if (!peer->is_media_server()) continue;
        int const rate = peer->get_peer_properties(peer::property_download_rate);
        if (rate > spare) continue;  // faster than what the task can spare: kept
        close_media_server(peer, ctx, task, "close_spare_ms");
        // Each closed server's rate is taken off, so that the closures together, not just one by
        // one, stay within the spare rate.
        spare -= rate;
        ++closed;
        --remaining;
    }
    return closed;
}

// Called by add_act_peer_from_tmp just before it asks for ordinary peers. It is not bound to the
// 11-second pass, so it counts the servers itself. The result is always 0, and that caller ignores
// it.
int strategy_zel::post_connect_ms(context*, strategy_peer* pool, strategy_task* task) {
    supernode_count_ = pool->get_act_peer_count(true);
    // Early in a download with no server, 4 are asked for even if the minimum is lower, as long as
    // the task runs below twice the need-more rate.
    if (supernode_count_ == 0 && task->get_download_progress() < settings::zel_startup_percent() &&
        std::int64_t(task->get_download_rate()) < 2 * need_more_rate()) {
        pool->post_connect(close_asked_ms_count, media_server);
        return 0;
    }
    int const ms_min = get_downloader_strategy_ms_min();
    // Later on, only the shortfall is asked for: a minimum of 2 with 1 active asks for 1.
    if (supernode_count_ < ms_min) pool->post_connect(ms_min - supernode_count_, media_server);
    return 0;
}

// Unlike the far-ahead handler, this one measures the peers against the sufficient rate and the
// task against the need-more rate. It does not recount, so supernode_count_ must be fresh when it
// is called.
void strategy_zel::handle_playing_close_far_condition(context* ctx, strategy_peer* pool, strategy_task* task) {
    std::string const ih = short_ih(task->get_infohash(), 4);
    int const ms_min = get_downloader_strategy_ms_min();
    if (task->get_peers_download_rate() > sufficient_rate()) {
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]handle_playing_close_far_condition|close_all_ms|"
                                                   "supernode_count=%1%|ih=%2%|") %
                                         supernode_count_ % ih);
        if (logger::upload_log::if_upload(upload_log_play_close_all))
            logger::upload_log::record_log(upload_log_play_close_all,
                                           boost::format("%1%|%2%") % supernode_count_ % ih);
        if (supernode_count_ > ms_min) decrease_ms_to_min_threshold(ctx, pool, task);
    } else if (task->get_download_rate() > need_more_rate() && supernode_count_ > ms_min) {
        // close_spare_ms measures from the sufficient rate, so a task that is only above the
        // need-more rate gets 0 closed here, and that is logged too.
        int const closed = close_spare_ms(ctx, pool, task);
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]handle_playing_close_far_condition|close_spare_ms|"
                                                   "supernode_count=%1%|close_count=%2%|ih=%3%|") %
                                         supernode_count_ % closed % ih);
        if (logger::upload_log::if_upload(upload_log_play_close_spare))
            logger::upload_log::record_log(upload_log_play_close_spare,
                                           boost::format("%1%|%2%|%3%") % supernode_count_ % closed % ih);
    }
}

// Summed in 64 bits and capped on return: two servers at 1500000000 would overflow an int, and
// give 2147483647 instead. Without media servers the result is 0.
int strategy_zel::get_super_node_download_rate_sum(strategy_peer* pool) {
    std::int64_t sum = 0;
    for (peer::peer_interface* peer : pool->get_act_peers())
        if (peer->is_media_server()) sum += peer->get_peer_properties(peer::property_download_rate);
    return static_cast<int>(std::min<std::int64_t>(sum, INT32_MAX));
}

}  // namespace libvelmora::downloader
