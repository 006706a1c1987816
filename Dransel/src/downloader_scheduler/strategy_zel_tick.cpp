// The peer choice's tick: the media-server and ordinary passes, the refill of active
// peers from the candidates, and the wanted number of downloading peers.
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"

#include "kept_setting.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace libvelmora::downloader {
namespace {

constexpr double normal_pass_seconds = 10.0;
constexpr double ladder_cache_seconds = 5.0;
constexpr int act_peer_ceiling = 80;     // above it no candidate is connected
constexpr int far_and_fast_count = 18;   // wanted downloading peers while far ahead and fast
constexpr std::uint32_t ladder_floor = 30720;
constexpr int need_more_bonus = 5;

struct ladder_step {
    std::uint32_t at_most;
    int peers;
};
// The wanted downloading peers by usable rate above the floor (first row that fits).
constexpr ladder_step ladder[] = {
    {30720, 15}, {143360, 18}, {225280, 20}, {307200, 25}, {409600, 32}, {573440, 38},
};
constexpr int ladder_top = 43;

int ladder_count(std::uint32_t r) {
    for (ladder_step const& s : ladder)
        if (r <= s.at_most) return s.peers;
    return ladder_top;
}

// The need-more rate as it stood at the process's first ladder run.
std::atomic<bool> first_ladder_taken{false};
std::atomic<std::uint32_t> first_ladder_need_more{0};

}  // namespace

namespace settings {
// Called by settings_cache::reset (scheduler_settings.cpp).
void reset_first_ladder_rate() { first_ladder_taken.store(false); }
}  // namespace settings

int strategy_zel::build_peers(context* ctx) {
    strategy_peer* const pool = ctx->peer_interface();
    strategy_task* const task = ctx->task_interface();
    choose_peers(ctx, pool, task);
    return add_act_peer_from_tmp(ctx, pool, task);
}

int strategy_zel::choose_peers(context* ctx, strategy_peer* pool, strategy_task* task) {
    if (task->if_add_act_peer()) build_super_node(ctx, pool, task);
    if (normal_peers_timer_.elapsed() < normal_pass_seconds) return -1;
    normal_peers_timer_.restart();
    return build_normal_peers(ctx, pool, task);
}

int strategy_zel::build_normal_peers(context* ctx, strategy_peer* pool, strategy_task* task) {
    refresh_supernode_count(pool);
    close_not_interest_peers(ctx, pool, task);
    sort_by_build_peers_priority(ctx, pool, task);
    close_no_action_peers_connect(ctx, pool, task);
    build_upload_peer(ctx, pool, task);
    if (!task->if_add_act_peer()) return -1;
    if (pool->get_act_peer_count(false) > 0) build_good_download_peer(ctx, pool, task);
    return 0;
}

int strategy_zel::add_act_peer_from_tmp(context* ctx, strategy_peer* pool, strategy_task* task) {
    if (!task->if_add_act_peer()) return -1;
    int const active = pool->get_act_peer_count(false);
    if (active > act_peer_ceiling) {
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]add_peer_from_tmp|no peer add for act peer count "
                                                   "limit|peer_count = %1%|ih=%2%|") %
                                         active % short_ih(task->get_infohash(), 4));
        return 0;
    }
    int const count = get_add_peer_count_from_tmp(ctx, pool, task);
    if (count == 0) return 0;
    post_connect_ms(ctx, pool, task);
    pool->post_connect(count, utility::peer_link_node::type_zel_peer);
    return 0;
}

int strategy_zel::get_add_peer_count_from_tmp(context*, strategy_peer* pool, strategy_task* task) {
    int const active = pool->get_act_peer_count(false);
    int const pending = pool->get_post_connect_count();
    int const room = pool->max_links() - active - pending;
    if (pool->get_tmp_peer_count(tmp_peer_all) == 0 || room <= 0) return 0;
    // Start-up: every free link at once, even past the usual ceiling of 80.
    if (task->get_download_progress() < settings::zel_startup_percent() &&
        std::int64_t(task->get_download_rate()) < std::int64_t(normal_peers_dld_rate_threshold(false, 0)))
        return room;
    if (active >= act_peer_ceiling) return 0;
    int const n = act_peer_ceiling - active - pending;
    if (n <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(n, get_task_add_links()));
}

int strategy_zel::get_dynamic_max_download_peer_count(context* ctx) {
    strategy_task* const task = ctx->task_interface();
    std::uint32_t const need_more = normal_peers_dld_rate_threshold(false, 0);
    if (!ctx->playpos_approach_downloadpos() && std::int64_t(task->get_peers_download_rate()) > std::int64_t(need_more))
        return far_and_fast_count;
    if (dynamic_download_peer_count_ > 0 && dynamic_count_timer_.elapsed() < ladder_cache_seconds)
        return dynamic_download_peer_count_;

    dynamic_count_timer_.restart();
    // The +5 rule keeps the need-more rate of the process's first ladder run (kept like
    // a setting: settings_cache forgets it).
    if (!first_ladder_taken.exchange(true)) first_ladder_need_more.store(need_more);
    std::uint32_t const need_more_at_first_ladder = first_ladder_need_more.load();
    global_info* const g = global_info::get_instance();
    std::uint32_t const token = std::min(task->get_task_max_download_token(), g->get_max_down_token());
    std::uint32_t const cap = std::max(g->get_code_limit_download_rate(), g->max_download_speed());
    std::uint32_t const rate = std::min(token, cap);
    std::uint32_t const r = rate < ladder_floor ? 0 : rate - ladder_floor;
    dynamic_download_peer_count_ = ladder_count(r);
    // A slow task that may download faster than the need-more rate wants a few more.
    if (std::int64_t(task->get_download_rate()) < std::int64_t(need_more_at_first_ladder) &&
        need_more_at_first_ladder < token)
        dynamic_download_peer_count_ += need_more_bonus;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]dynamic_max_download_peer_count|max_rate=%1%|count=%2%|"
                                               "need_more_download_peer_rate=%3%|task_rate=%4%|ih=%5%|") %
                                     r % dynamic_download_peer_count_ % need_more % task->get_download_rate() %
                                     short_ih(task->get_infohash(), 4));
    return dynamic_download_peer_count_;
}

bool strategy_zel::if_join_new_peer(context* ctx) {
    return ctx->task_interface()->get_download_peer_count() < get_dynamic_max_download_peer_count(ctx);
}

}  // namespace libvelmora::downloader
