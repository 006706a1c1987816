// The download manager's life (singleton, hooks, service start and stop), its pass,
// the registry of pools with admission and removal, the network-type change, the
// engine counters, the "task_stat" report and the body of init_downloader.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_log.hpp"
#include "manager_pools.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/downloader_task_pri.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/platform_info.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cassert>

namespace libvelmora::downloader {

// The scheduler's hooks (register, unregister, dispatch request, per-peer limit, rate
// limit) led to this manager.
class downloader_manager::hooks final : public manager_hooks {
public:
    // Holds a reference to the manager that owns it through hooks_, so it must not stay installed
    // after the manager is gone; the destructor sees to that.
    explicit hooks(downloader_manager& m) : m_(m) {}
    // The interface returns nothing here, so a pool is not told when its registration is refused;
    // that shows only in the log.
    void register_task(peers_pool_interface* pool) override { m_.register_task(pool); }
    void unregister_task(peers_pool_interface* pool) override { m_.unregister_task(pool); }
    void set_dispatch_task() override { m_.set_dispatch_task(); }
    std::uint32_t get_upload_rate_limit_per_peer() override { return m_.get_upload_rate_limit_per_peer(); }
    // The manager is itself the global rate limit, so schedulers reaching it through the hooks
    // take tokens from the same global_info buckets.
    downloader_global_rate_limit* global_rate_limit() override { return &m_; }

private:
    downloader_manager& m_;
};

// Built on the first call, and the language makes that first call thread-safe. Since the
// constructor installs the hooks, merely calling this is enough to make registration work, which
// is how install_downloader and init_downloader_task use it.
downloader_manager* downloader_manager::instance() {
    static downloader_manager manager;
    return &manager;
}

thread_resource* get_instance() { return downloader_manager::instance(); }

downloader_manager::downloader_manager()
    : task_pri_(std::make_unique<downloader_task_pri>()),
      pri_read_time_(utility::run_time()),
      net_type_(global_info::get_instance()->net_type()),
      hooks_(std::make_unique<hooks>(*this)) {
    // The replaced hooks are remembered so that the destructor can restore them.
    previous_hooks_ = set_manager_hooks(hooks_.get());
}

downloader_manager::~downloader_manager() {
    // Put the previous hooks back unless someone installed others after this manager.
    manager_hooks* const current = set_manager_hooks(previous_hooks_);
    // The setter returns what it replaced, which is how the destructor learns who was installed.
    // If that was not this manager's object, the newer hooks go straight back in.
    if (current != hooks_.get()) set_manager_hooks(current);
}

// ---- start and stop ----------------------------------------------------------------------

int downloader_manager::init() {
    // Starts the three services in turn, registering this manager as the callback before each
    // start so that a result arriving early already has a receiver.
    global_info* const info = global_info::get_instance();
    // global_info keeps the local address in host order; the services take it in
    // network order.
    std::uint32_t const local_ip = htonl(info->get_local_ip());
    auto const udp_port = static_cast<std::uint16_t>(net_io::get_listen_port(0));

    p2m::register_callback(this);
    p2m::init_info p2m_info;
    p2m_info.local_ip = local_ip;
    p2m_info.udp_port = udp_port;
    p2m::start_service(p2m_info);

    p2p::register_callback(this);
    p2p::init_info p2p_info;
    // The explicit length of 20 keeps the id whole even if it contains zero bytes.
    p2p_info.peer_id = std::string(info->local_peer_id().data(), 20);
    p2p_info.kernel_version = utility::versionA();
    p2p_info.ui_version = info->ui_version();
    p2p_info.local_ip = local_ip;
    p2p_info.udp_port = udp_port;
    p2p_info.client_type = static_cast<int>(info->get_client_type());
    p2p::start_service(p2p_info);

    bt::register_callback(this);
    bt::start_service();
    return 0;
}

// Stops the services first and then empties the queue of connect results. The registry is left
// alone: tasks that outlive the stop still unregister themselves later.
int downloader_manager::release() {
    p2m::stop_service();
    p2p::stop_service();
    bt::stop_service();
    std::list<std::shared_ptr<net_io::connectio_handle_msg>> dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(connect_mutex_);
        dropped.swap(connect_resps_);
    }
    return 0;  // `dropped` releases the records outside the lock
}

// ---- the pass ------------------------------------------------------------------------------

void downloader_manager::compact_pools() {
    std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
    // Clears the slots that unregister_task set to null during a pass. It must not run while
    // pools_ is being walked, since erasing shifts the later elements.
    pools_.erase(std::remove(pools_.begin(), pools_.end(), nullptr), pools_.end());
}

// One pass: take in new tasks and queued results, dispatch if asked or due, refresh the counters,
// then let each pool run. Admission comes before the dispatch check, so a task admitted in this
// pass is also dispatched in it.
int downloader_manager::do_run() {
    if (!settings_read_) {
        settings_read_ = true;
        task_dispatch_interval_ = logger::config::lvalue_of(logger::config::task_dispatch_interval, 20);
        report_interval_ = logger::config::lvalue_of(logger::config::labin_task_state_report_interval, 180);
        peerim_timeout_ = logger::config::lvalue_of(logger::config::peerim_time_out, 10);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
        // From here until the flag is cleared, unregister_task only nulls a pool's slot, because
        // the pools' own work may destroy a task while the list is being walked.
        in_pass_ = true;
    }

    process_new_tasks();
    check_net_state_change();
    process_announce_resps();
    process_connect_resps();
    process_scrape_resps();
    read_priority_text();

    // The exchange consumes the request, so one request causes one dispatch; without a request the
    // timer decides.
    if (dispatch_now_.exchange(false) || dispatch_timer_.elapsed() > task_dispatch_interval_) run_dispatch();

    if (report_timer_.elapsed() > report_interval_) {
        report_task_stat();
        report_timer_.restart();
    }

    if (peerim_timer_.elapsed() > peerim_timeout_) {
        peerim_timer_.restart();
        int seeds = 0;
        int peers = 0;
        unsigned paused = 0;
        // The sums are thrown away here; the call is made for the counters it refreshes in
        // global_info between two reports.
        update_tasks_info(seeds, peers, paused);
    }

    for_each_pool([](peers_pool_interface* pool) { pool->do_run(); });

    {
        std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
        in_pass_ = false;
    }
    // Runs after in_pass_ is cleared, so no new null slots can appear once the list has been
    // compacted.
    compact_pools();
    return 0;
}

// Tells when do_run next has something to do. Each early return matches a step of the pass:
// settings still to read, a wanted dispatch, pools to run or admit, queued results, a changed
// network type, or the first priority read. Work added to do_run needs a matching test here, or it
// may wait for a timer.
platform::Clock::steady_time downloader_manager::next_pass_due() {
    if (!settings_read_ || dispatch_now_.load()) return pass_due_now;
    {
        std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
        if (!pools_.empty() || !new_tasks_.empty()) return pass_due_now;
    }
    if (queued_results() > 0) return pass_due_now;
    if (global_info::get_instance()->net_type() != net_type_) return pass_due_now;
    if (!pri_read_) return pass_due_now;
    // Nothing but the timers: the pass is due once the first of them runs out (each
    // fires when its elapsed time exceeds its interval, hence the millisecond more).
    auto const now = platform::clock().now();
    auto const after_ms = [now](std::int64_t left_ms) {
        // With 5 s gone of a 20 s interval, 15000 ms are left and the pass is due in 15001 ms. An
        // interval already used up gives the present time, not one in the past.
        return now + std::chrono::milliseconds(left_ms > 0 ? left_ms + 1 : 0);
    };
    auto const timer_due = [&after_ms](utility::timer const& t, int interval_s) {
        return after_ms(static_cast<std::int64_t>((interval_s - t.elapsed()) * 1000.0));
    };
    platform::Clock::steady_time due = timer_due(dispatch_timer_, task_dispatch_interval_);
    due = std::min(due, timer_due(report_timer_, report_interval_));
    due = std::min(due, timer_due(peerim_timer_, peerim_timeout_));
    due = std::min(due, after_ms(pri_read_time_ + priority_text_interval_ms - utility::run_time()));
    return due;
}

void downloader_manager::read_priority_text() {
    std::int64_t const now = utility::run_time();
    // The first call reads at once because pri_read_ is still false; later calls wait until more
    // than the interval has passed.
    if (pri_read_ && now - pri_read_time_ <= priority_text_interval_ms) return;
    pri_read_time_ = now;
    pri_read_ = true;
    std::wstring text;
    logger::config::svalue_of(logger::config::str_param, L"", text);
    if (text.size() > 4095) text.resize(4095);  // the reader's buffer of 4096 characters
    if (is_load_pri_ || text.empty()) return;
    // The first text that is not empty is the one applied; an odd-length text decodes
    // to nothing, which the priority table refuses, and later texts are read and
    // discarded all the same.
    is_load_pri_ = true;
    task_pri_->reload_energy_keys(utility::wstring2hex(text));
}

// Ranks the pools and shares out the work. Priorities are set on the pools first, then the list is
// sorted, then dispatch_task runs on the new order, and only after that are the upload peer count
// and the per-peer rate worked out.
void downloader_manager::run_dispatch() {
    // Cleared at the start, so a request made while the dispatch is running survives and causes
    // another one in the next pass.
    dispatch_now_.store(false);
    for_each_pool([this](peers_pool_interface* pool) { task_pri_->set_pri(pool); });
    {
        std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
        // A pool may have unregistered earlier in this pass and left a null slot, which must be
        // gone before the comparison function is given the pointers.
        pools_.erase(std::remove(pools_.begin(), pools_.end(), nullptr), pools_.end());
        // Stable, so pools that compare equal keep their earlier order and do not change places
        // from one dispatch to the next.
        std::stable_sort(pools_.begin(), pools_.end(), &downloader_manager::run_priority);
    }
    dispatch_task();
    int const upload_peers = get_max_upload_peer_count();
    global_info::get_instance()->set_max_upload_peer_count(static_cast<std::uint32_t>(upload_peers));
    upload_rate_limit_per_peer_.store(set_zel_upload_rate_limit_per_peer());
    // Restarted at the end, so the interval is counted from the end of one dispatch, including a
    // requested one.
    dispatch_timer_.restart();
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel, boost::format("[downloader]manager do_run|max_upload=%1%|rate_per_peer=%2%|") %
                                              upload_peers % upload_rate_limit_per_peer_.load());
}

// ---- registry ----------------------------------------------------------------------------------

int downloader_manager::register_task(peers_pool_interface* pool) {
    // Only puts the pool in the waiting map; process_new_tasks admits it in the next pass. An
    // info-hash that is already waiting is refused here with -1, while one that is already
    // admitted gets through and is turned away at admission.
    assert(pool != nullptr && "task");
    if (!pool) return -1;
    std::string const& ih = pool->get_infohash();
    std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
    if (!new_tasks_.emplace(ih, pool).second) {
        if (logger::if_dump(manager_log::kernel))
            logger::dump(manager_log::kernel,
                         boost::format("[downloader]register_task|ih=%1%|fail for task is exist|") % short_ih(ih, 4));
        return -1;
    }
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel, boost::format("[downloader]register_task|ih=%1%|") % short_ih(ih, 4));
    thread_pool::wake_current();  // admitted at the next pass, which no longer waits
    return 0;
}

// Removes the pool from wherever it stands, waiting or admitted. The registry keeps plain pointers
// and frees nothing, so a pool must be taken out before it is destroyed. Calling this for a pool
// that is not registered changes nothing and still returns 0.
int downloader_manager::unregister_task(peers_pool_interface* pool) {
    assert(pool != nullptr && "task");
    if (!pool) return 0;
    std::string const& ih = pool->get_infohash();
    std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
    // Only this pool's entries: a refused second registration of the info-hash must not
    // take the waiting or admitted pool with it.
    if (auto it = new_tasks_.find(ih); it != new_tasks_.end() && it->second == pool) new_tasks_.erase(it);
    if (auto it = tasks_.find(ih); it != tasks_.end() && it->second == pool) {
        tasks_.erase(it);
        auto const slot = std::find(pools_.begin(), pools_.end(), pool);
        if (slot != pools_.end()) {
            // Erasing would move the elements under a walk in progress, so during a pass the slot
            // is kept and set to null; the map entry is gone either way, and get_obj no longer
            // finds the pool.
            if (in_pass_)
                *slot = nullptr;  // the pass skips it and clears the slot at its end
            else
                pools_.erase(slot);
        }
    }
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel, boost::format("[downloader]unregister_task|ih=%1%|") % short_ih(ih, 4));
    return 0;
}

// Finds admitted pools only; one still waiting for the next pass gives null, as does an unknown
// info-hash.
peers_pool_interface* downloader_manager::get_obj(std::string const& info_hash) {
    std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
    auto const it = tasks_.find(info_hash);
    return it == tasks_.end() ? nullptr : it->second;
}

// Moves the waiting pools into tasks_, the lookup by info-hash, and pools_, the order of dispatch.
// The two are changed together under the lock so that they hold the same pools.
int downloader_manager::process_new_tasks() {
    int admitted = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
        for (auto const& [ih, pool] : new_tasks_) {
            if (!tasks_.emplace(ih, pool).second) {
                // The info-hash is admitted already: that pool stays; the newcomer is
                // never dispatched and leaves with its task.
                if (logger::if_dump(manager_log::kernel))
                    logger::dump(manager_log::kernel,
                                 boost::format("[downloader]process_new_tasks|ih=%1%|fail for task is admitted|") %
                                     short_ih(ih, 4));
                continue;
            }
            pools_.push_back(pool);
            ++admitted;
            if (logger::if_dump(manager_log::kernel))
                logger::dump(manager_log::kernel, boost::format("[downloader]process_new_tasks|ih=%1%|") % short_ih(ih, 4));
            if (logger::upload_log::if_upload(manager_log::admitted))
                logger::upload_log::record_log(manager_log::admitted, boost::format("%1%") % short_ih(ih, 4));
        }
        // Also drops the newcomers refused above, so they are not tried again in the next pass.
        new_tasks_.clear();
    }
    // An earlier set_dispatch_task survives a pass that admits nothing.
    if (admitted > 0) dispatch_now_.store(true);
    return admitted;
}

void downloader_manager::check_net_state_change() {
    int const type = global_info::get_instance()->net_type();
    if (type == net_type_) return;
    // Stored before the pools are told, so each change is announced once and next_pass_due stops
    // asking for a pass because of it.
    net_type_ = type;
    for_each_pool([type](peers_pool_interface* pool) { pool->notify_net_state_change(type); });
}

// ---- counters and the report ------------------------------------------------------------------

void downloader_manager::update_tasks_info(int& seed_sum, int& peer_sum, unsigned& paused) {
    std::uint32_t downloading = 0;
    std::uint32_t playing = 0;
    std::uint32_t seeding = 0;
    std::uint32_t peers = 0;
    std::uint32_t pools = 0;
    for_each_pool([&](peers_pool_interface* pool) {
        ++pools;
        // A stopped pool counts in the total and as paused, but its peers and seeds are left out.
        if (pool->get_dispatch_status() == dispatch_stopped) {
            ++paused;
            return;
        }
        downloader_task* const task = pool->get_downloader_task();
        // A pool without a task is taken as idle and so falls in the seeding group, as does every
        // state other than downloading or torrent.
        int const state = task ? task->get_state() : state_idle;
        if (state == state_downloading || state == state_torrent) {
            if (task->get_play_status())
                ++playing;
            else
                ++downloading;
        } else {
            ++seeding;
        }
        int p = 0;
        int s = 0;
        // The peers come first in this call, whereas update_tasks_info itself takes the seeds
        // first.
        pool->get_global_peer_seed_num(p, s);
        seed_sum += s;
        peer_sum += p;
        peers += static_cast<std::uint32_t>(pool->get_act_peer_count(false));
    });

    global_info* const info = global_info::get_instance();
    info->current_peers(peers);
    info->peak_current_peers(peers);
    info->current_tasks(pools);
    // Paused pools are in the total but not here: five pools with one paused, two downloading, one
    // playing and one seeding give 5 tasks and 4 running.
    info->current_running_tasks(downloading + playing + seeding);
    info->current_downloading_tasks(downloading);
    info->current_playing_tasks(playing);
    info->current_uploading_tasks(seeding);
    info->set_max_seeding_tasks(seeding);

    auto const upload_peers = static_cast<int>(info->get_current_upload_peer_count());
    // Logs only when the upload peer count differs from the last one logged, and only while
    // something seeds. Without seeding the old count is kept, so a change in that time is noticed
    // later.
    if (seeding > 0 && upload_peers != pre_upload_peer_count_) {
        pre_upload_peer_count_ = upload_peers;
        std::uint32_t const spare = info->get_spare_upload_peer_count();
        std::uint32_t const speed = info->current_upload_speed();
        if (logger::if_dump(manager_log::kernel))
            logger::dump(manager_log::kernel,
                         boost::format("[downloader]update_tasks_info|upload tasks info update for peer instant info|"
                                       "zel_seed=%1%|zel_downloading=%2%|zel_playing=%3%|upload_peer_count=%4%|"
                                       "spare_upload_peer_count=%5%|upload_speed=%6%|") %
                             seeding % downloading % playing % upload_peers % spare % speed);
        if (logger::upload_log::if_upload(manager_log::upload_peers))
            logger::upload_log::record_log(manager_log::upload_peers,
                                           boost::format("%1%|%2%|%3%|%4%|%5%") % seeding %
                                               info->get_max_upload_peer_count() % upload_peers % spare % speed);
    }
}

void downloader_manager::report_task_stat() {
    int seeds = 0;
    int peers = 0;
    unsigned paused = 0;
    // Refreshes global_info first, since the task counts read back below come from there.
    update_tasks_info(seeds, peers, paused);

    global_info* const info = global_info::get_instance();
    // Shifting by 10 divides by 1024 and drops the rest, so an average of 153600 is reported as
    // 150.
    std::uint32_t const down = info->download_flux.get_average_flux() >> 10;
    std::uint32_t const up = info->upload_flux.get_average_flux() >> 10;
    std::uint32_t const downloading = info->current_downloading_tasks();
    std::uint32_t const uploading = info->current_uploading_tasks();
    std::uint32_t const playing = info->current_playing_tasks();

    std::string const value = (boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % int(reporter::report_version_common) %
                               utility::ip2string(p2p::get_nat_public_address()) % downloading % uploading % down % up)
                                  .str();
    std::string const path = reporter::report_query("task_stat", value, reporter::report_buffer_long);
    reporter::report(path.c_str());

    if (logger::upload_log::if_upload(manager_log::task_stat))
        logger::upload_log::record_log(
            manager_log::task_stat,
            boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%|%10%|%11%|%12%|%13%") % peers % seeds %
                info->current_peers() % (info->peak_upload_speed() >> 10) % downloading % playing % uploading % paused %
                down % up % info->get_max_down_token() % info->get_max_up_token() %
                static_cast<std::int16_t>(info->get_speed_limit_type()));
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel,
                     boost::format("[downloader]do_run|global_task_info_update|zel_seed=%1%|upload_peer_count=%2%|"
                                   "spare_upload_peer_count=%3%|upload_speed=%4%|") %
                         uploading % info->get_current_upload_peer_count() % info->get_spare_upload_peer_count() %
                         info->current_upload_speed());
    // Reached at the report interval only, and called just when seeding is all that is going on:
    // one downloading or playing task is enough to skip it.
    if (playing == 0 && downloading == 0 && uploading != 0) upload_opt_.adsl_recovery();
}

// ---- reads -------------------------------------------------------------------------------------

std::size_t downloader_manager::queued_results() {
    // Takes the three locks one after another, never two at once, so it adds no lock order to
    // respect. The sum may mix slightly different moments, which is enough for next_pass_due, as
    // it only asks whether anything is waiting.
    std::size_t n = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(announce_mutex_);
        n += announce_resps_.size();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(connect_mutex_);
        n += connect_resps_.size();
    }
    std::lock_guard<std::recursive_mutex> lock(scrape_mutex_);
    return n + scrape_resps_.size();
}

// ---- task creation -----------------------------------------------------------------------------

downloader_interface_for_task* init_downloader_task(std::string const& info_hash, int task_type) {
    // This is the maker that install_downloader puts behind init_downloader. The call is logged
    // before the task is made, so the log shows the request whatever comes of it.
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel, boost::format("[downloader]init_downloader|ih=%1%|type=%2%|") %
                                              utility::id2string(info_hash) % task_type);
    if (logger::upload_log::if_upload(manager_log::init_downloader))
        logger::upload_log::record_log(manager_log::init_downloader,
                                       boost::format("%1%|%2%") % utility::id2string(info_hash) % task_type);
    // The task's pool registers through the manager hooks, which the manager installs.
    downloader_manager::instance();
    return make_downloader_task(info_hash, task_type);
}

}  // namespace libvelmora::downloader
