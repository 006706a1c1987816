// The download manager's dispatch: which pools run and which pause (download and play
// tasks unless a task above asks them to pause, seeding tasks up to the seeding limit
// and never with peer-to-peer off), the upload-budget flag of every key, the run
// priority order, the engine's upload-peer count, the upload limit per peer and the
// start-up task rate.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_log.hpp"
#include "manager_pools.hpp"

#include "libvelmora/downloader/downloader_task_pri_key.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/config.hpp"

namespace libvelmora::downloader {

// Walks the pools in their stored order to start or pause each one, and turns measured traffic
// into upload limits. Position matters in the walk: the hold flags in one pool's key bind only the
// pools after it. The limit methods stand apart from the sweep and read the shared global_info
// counters afresh on each call. A sweep is requested by setting dispatch_now_ and then waking the
// thread pool; the flag goes first so that a woken thread already finds it set.
void downloader_manager::set_dispatch_task() {
    dispatch_now_.store(true);
    thread_pool::wake_current();
}

// Not the opposite of is_task_pause: a status that is neither value answers false to both, and
// dispatch_task then neither counts the pool as running nor starts it.
bool downloader_manager::is_task_running(peers_pool_interface* pool) {
    return pool->get_dispatch_status() == dispatch_running;
}

bool downloader_manager::is_task_pause(peers_pool_interface* pool) {
    return pool->get_dispatch_status() == dispatch_stopped;
}

// Strictly greater, so higher priorities sort first and two equal pools compare false both ways,
// as a sort comparison must.
bool downloader_manager::run_priority(peers_pool_interface* a, peers_pool_interface* b) {
    return a->get_run_priority() > b->get_run_priority();
}

void downloader_manager::dispatch_task() {
    // Read once, on the first sweep; a later change of the setting is not seen by this process.
    static int const seed_limit = logger::config::lvalue_of(logger::config::seed_limit, 8);
    int dld_num = 0;
    int seed_num = 0;
    int surplus = 0;
    // These three flags gather the requests of the pools already visited. They only ever turn on
    // during a sweep and start again as false in the next one.
    bool pause_download = false;
    bool pause_seed = false;
    bool no_upload_budget = false;
    bool const no_seed_net = net_type_ == 2;

    for_each_pool([&](peers_pool_interface* pool) {
        downloader_task* const task = pool->get_downloader_task();
        if (!task) return;
        int const state = task->get_state();
        // A task not yet ready is counted if it runs, but it is neither started nor paused here,
        // and its key's flags do not reach later pools.
        if (state < state_ready) {
            if (is_task_running(pool)) ++dld_num;
            return;
        }
        downloader_task_pri_key& key = pool->get_task_pri();
        int pn = 0;
        int sn = 0;
        int const r = pool->get_global_peer_seed_num(pn, sn);
        if (r == -1) {
            if (state == state_completed && task->get_percent_of_whole_file() >= 900) pool->scrape_task(false);
            // Without global counts, only a pool with app 2 goes on. The others keep their present
            // run state and upload_allowed, and their hold flags are not passed on.
            if (key.app != 2) {
                if (logger::if_dump(manager_log::kernel))
                    logger::dump(manager_log::kernel,
                                 boost::format("[downloader]dispatch_task|ih=%1%|task_state=%2%|is_tracker_return=%3%|") %
                                     short_ih(pool->get_infohash(), 4) % state % r);
                return;
            }
        }

        switch (key.app) {
        case 1:
        case 2:
            if (pause_download) {
                pool->dispatch_pause();
                if (logger::if_dump(manager_log::kernel))
                    logger::dump(manager_log::kernel, boost::format("[downloader]dispatch_task|pause a task|ih=%1%|") %
                                                          short_ih(pool->get_infohash(), 4));
            } else if (is_task_pause(pool)) {
                pool->dispatch_start(true);
            }
            // The status is read again after the start or pause, so the count follows what the
            // pool really did.
            if (is_task_running(pool)) ++dld_num;
            break;
        case 3:
            // seed_num holds the seeding pools already found running, so with a limit of 8 the
            // first eight keep running and the ninth is paused.
            if (pause_seed || seed_num >= seed_limit || no_seed_net) {
                if (is_task_running(pool)) {
                    // Recorded only when the limit or the network type is the cause, not an
                    // earlier pool's request, and before the pause so that the upload peer count
                    // is still the running one.
                    if (!pause_seed && logger::upload_log::if_upload(manager_log::seed_paused))
                        logger::upload_log::record_log(manager_log::seed_paused,
                                                       boost::format("%1%|%2%|%3%") % surplus % seed_num %
                                                           task->get_upload_peer_count());
                    pool->dispatch_pause();
                }
            } else if (is_task_pause(pool)) {
                pool->dispatch_start(false);
            }
            if (is_task_running(pool)) ++seed_num;
            break;
        default:
            break;
        }

        // Set before this pool's own flags are merged below, so a pool never holds back itself. If
        // A sets hold_upload and B follows, A keeps upload_allowed true and B gets false.
        key.upload_allowed = !no_upload_budget;
        // Feeds only the seed_paused record. Counts of 30 and 10 add 20, while 5 and 9 add nothing
        // instead of lowering the sum.
        if (pn >= sn) surplus += pn - sn;
        pause_download = pause_download || key.pause_dld;
        pause_seed = pause_seed || key.pause_seed;
        no_upload_budget = no_upload_budget || key.hold_upload;

        bool const dump = logger::if_dump(manager_log::kernel);
        bool const upload = logger::upload_log::if_upload(manager_log::dispatch_line);
        if (!dump && !upload) return;
        // Fills the 17 slots in one fixed order for both lines below; a value added here needs a
        // slot in both format strings, since boost::format throws on too many arguments.
        auto const values = [&](boost::format f) {
            return f % short_ih(pool->get_infohash(), 4) % state % pn % sn % key.app % key.age % key.pri %
                   key.pause_dld % key.pause_seed % key.hold_upload % key.run_pri % task->get_upload_rate() %
                   task->get_download_rate() % task->get_upload_peer_count() % task->get_download_peer_count() %
                   task->get_max_download_peer_count() % task->get_download_progress();
        };
        if (dump)
            logger::dump(manager_log::kernel,
                         values(boost::format("[downloader]dispatch_task|ih=%1%|task_state=%2%|pn=%3%|sn=%4%|app=%5%|"
                                              "age=%6%|pri=%7%|pd=%8%|ps=%9%|hu=%10%|rp=%11%|uprate=%12%|"
                                              "downrate=%13%|uppeer=%14%|downpeer=%15%|maxdld=%16%|proge=%17%|")));
        if (upload)
            logger::upload_log::record_log(
                manager_log::dispatch_line,
                values(boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%|%10%|%11%|%12%|%13%|%14%|%15%|%16%|%17%")));
    });

    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel,
                     boost::format("[downloader]dispatch_task|dld_num=%1%|seed_num=%2%|") % dld_num % seed_num);
}

// Steps up with the average upload flux, each bound belonging to the higher step: 102399 gives 10,
// 102400 gives 15, and 307200 or more gives 40.
int downloader_manager::get_max_upload_peer_count() {
    std::uint32_t const rate = global_info::get_instance()->upload_flux.get_average_flux();
    if (rate < 102400) return 10;
    if (rate < 153600) return 15;
    if (rate < 204800) return 20;
    if (rate < 256000) return 25;
    if (rate < 307200) return 30;
    return 40;
}

// Takes the upload budget, or the measured average when the budget is 0, and raises it to the next
// step: 35000 gives 40960. From 51200 on, the result is the far larger 10240000.
std::uint32_t downloader_manager::set_zel_upload_rate_limit_per_peer() {
    global_info* const info = global_info::get_instance();
    std::uint32_t budget = info->get_max_up_token();
    if (budget == 0) budget = info->upload_flux.get_average_flux();
    auto const b = static_cast<std::int32_t>(budget);
    if (b < 30720) return 30720;
    if (b < 40960) return 40960;
    if (b < 51200) return 51200;
    return 10240000;
}

void downloader_manager::limit_task_rate() {
    // Both settings are static, which also lets the lambda below use rate_when_boot without
    // capturing it.
    static int const limit_when_boot = logger::config::lvalue_of(logger::config::limit_task_rate_when_boot, 1);
    static int const rate_when_boot = logger::config::lvalue_of(logger::config::tash_rate_when_boot, 20480);
    if (limit_when_boot != 1) return;
    for_each_pool([](peers_pool_interface* pool) {
        if (downloader_task* const task = pool->get_downloader_task())
            task->set_task_download_token(static_cast<std::uint32_t>(rate_when_boot));
    });
}

}  // namespace libvelmora::downloader
