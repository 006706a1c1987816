// The download manager (`downloader_manager`): the engine's scheduler. It knows the
// peers pool of every download task, admits newly registered pools at its next pass,
// runs one pass over all of them per cycle of the thread pool's worker, takes the
// announce, scrape and connection results of the BitTorrent, media-server directory
// ("p2m") and peer-network ("p2p") services through three queues, dispatches the tasks
// by run priority (which run, which pause, the seeding limit, the upload-peer budget),
// keeps global_info's task and peer counters current, sends the "task_stat" report and
// carries the ADSL upload optimisation. It is the global rate limit every peer pays its
// blocks through (its primary base) and, once made, the scheduler's manager hooks.
//
// The pass (do_run), in order: admission of new pools; a network-type change passed to
// every pool; the announce, connection and scrape results; the priority text of
// setting 67 (read at the first pass, then every 300 s, applied once per manager);
// the dispatch (at once after an admission or a set_dispatch_task, else every setting 43
// seconds, 20); the "task_stat" report (every setting 42 seconds, 180); the peer counters
// (every setting 49 seconds, 10); each pool's own pass.
//
// Threads and locks:
// - init and release run on the engine's start and stop thread (thread-pool
//   registration and the pool's destruction); do_run, the dispatch and everything that
//   touches a pool run on the thread-pool worker.
// - The registry lock (tasks_mutex_) guards new_tasks_, tasks_ and pools_: register_task
//   (any thread: the worker or the task loader, under the task container's lock),
//   admission, unregister_task and every lookup take it. It is never held while a pool
//   runs or a task service or facade is called; the only call made under it is the
//   BitTorrent service's get_task_stats lookup, which the task answers from atomics
//   after a try-lock. A pool unregistered during a pass leaves an empty slot that the
//   pass skips and clears at its end.
// - The three result queues each have their own mutex; a callback (service threads)
//   holds it only to append, the pass only to splice the whole queue out. No code
//   holds two of them, or one of them and the registry lock.
// - dispatch_now_ and the per-peer upload limit are atomics.
#pragma once

#include "libvelmora/bt_facade/bt_callback.hpp"
#include "libvelmora/downloader/downloader_global_rate_limit.hpp"
#include "libvelmora/downloader/downloader_interface_for_task.hpp"
#include "libvelmora/downloader_manager/downloader_upload_opt.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/global_info/thread_resource.hpp"
#include "libvelmora/p2m_facade/p2m_callback.hpp"
#include "libvelmora/p2p_facade/p2p_callback.hpp"
#include "libvelmora/utility/timer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::downloader {

class downloader_task_pri;
class peers_pool_interface;

class downloader_manager : public downloader_global_rate_limit,
                           public p2m::callback_handler,
                           public p2p::callback_handler,
                           public bt::callback_handler,
                           public thread_resource {
public:
    // One scrape answer of the own trackers.
    struct task_scrape_resp_t {
        std::string ih;
        int peer_num = 0;
        int seed_num = 0;
    };

    // The initial per-peer upload limit (B/s), until the first dispatch.
    static constexpr std::uint32_t initial_upload_rate_limit_per_peer = 1048576;
    // The interval of the priority text's read (ms of run time).
    static constexpr std::int64_t priority_text_interval_ms = 300000;

    // The process's manager, made on the first call (thread-safe) and destroyed at
    // process exit.
    static downloader_manager* instance();

    // A manager of its own (instance() holds the engine's; the tests make their own). It
    // installs itself as the scheduler's manager hooks and puts the previous hooks back
    // when destroyed.
    downloader_manager();
    ~downloader_manager() override;
    downloader_manager(downloader_manager const&) = delete;
    downloader_manager& operator=(downloader_manager const&) = delete;

    // ---- thread_resource ----
    // Registers with and starts the p2m, p2p and BitTorrent services, in that order. 0.
    int init() override;
    // One pass (above). 0.
    int do_run() override;
    // Stops the p2m, p2p and BitTorrent services, in that order, then empties the
    // connection queue (closing connections nobody else holds). 0.
    int release() override;
    // pass_due_now while a pool is admitted or waiting, a result or a dispatch is queued
    // or the network type changed; otherwise the earliest of the pass's own timers (the
    // dispatch, the statistics report, the peer counters, the priority text). The
    // registry and the service callbacks wake the pool when they hand the manager work.
    platform::Clock::steady_time next_pass_due() override;

    // ---- registry ----
    // 0 registered (admitted at the next pass), -1 when the info-hash is already waiting.
    int register_task(peers_pool_interface* pool);
    // Forgets the pool, waiting or admitted. 0.
    int unregister_task(peers_pool_interface* pool);
    // The admitted pool of the info-hash (20 raw bytes), or null.
    peers_pool_interface* get_obj(std::string const& info_hash);
    // Admits the waiting pools; the number admitted.
    int process_new_tasks();
    // Passes a change of global_info's network type to every pool once.
    void check_net_state_change();
    // Counts the admitted pools into global_info's counters; adds the trackers' seed and
    // peer counts of the running pools and counts the paused ones.
    void update_tasks_info(int& seed_sum, int& peer_sum, unsigned& paused);

    // ---- dispatch ----
    // The next pass dispatches whatever the dispatch timer says.
    void set_dispatch_task();
    // One dispatch sweep over the pools in their (sorted) order.
    void dispatch_task();
    static bool is_task_running(peers_pool_interface* pool);
    static bool is_task_pause(peers_pool_interface* pool);
    // a's run priority is greater than b's.
    static bool run_priority(peers_pool_interface* a, peers_pool_interface* b);
    // Upload peers the engine allows, from its smoothed upload rate.
    int get_max_upload_peer_count();
    // The upload limit per peer from the global upload budget (or rate when unlimited).
    std::uint32_t set_zel_upload_rate_limit_per_peer();
    std::uint32_t get_upload_rate_limit_per_peer() const { return upload_rate_limit_per_peer_.load(); }
    // Start-up task rate: setting 62 at 1 gives every pool setting 63's download budget.
    void limit_task_rate();

    // ---- service callbacks (service threads: queue only) ----
    void announce_callback(announce_return_info const& info) override;
    void scrape_callback(std::string const& info_hash, int peer_num, int seed_num) override;
    // Takes ownership of msg; a null msg is logged and ignored.
    void connect_callback(net_io::connectio_handle_msg* msg) override;
    // The admitted task's statistics; the values are left as they are without one, or
    // while the task is being torn down.
    void get_task_stats(std::string const& info_hash, long& downloaded, long& uploaded, long& left) override;

    // ---- the pass's queue steps (worker) ----
    int process_announce_resps();
    int process_connect_resps();
    int process_scrape_resps();

    // ---- upload optimisation ----
    void adsl_optimize_rate() { upload_opt_.adsl_optimize(); }
    void adsl_recovery_rate() { upload_opt_.adsl_recovery(); }
    void decrease_down(int limit, int& old_rate, int& type) { upload_opt_.decrease_down(limit, old_rate, type); }
    void recovery_down(int rate, int type) { upload_opt_.recovery_down(rate, type); }
    downloader_upload_opt& upload_opt() { return upload_opt_; }

private:
    friend struct downloader_manager_peer;

    // Service results waiting for the pass (announce, connect and scrape queues).
    std::size_t queued_results();

    class hooks;

    template <class F>
    void for_each_pool(F&& f);
    void compact_pools();
    void read_priority_text();
    void run_dispatch();
    void report_task_stat();

    downloader_upload_opt upload_opt_;
    std::atomic<std::uint32_t> upload_rate_limit_per_peer_{initial_upload_rate_limit_per_peer};
    std::unique_ptr<downloader_task_pri> task_pri_;
    std::atomic<bool> dispatch_now_{false};
    utility::timer report_timer_;
    utility::timer dispatch_timer_;
    utility::timer peerim_timer_;
    bool pri_read_ = false;
    std::int64_t pri_read_time_;
    bool is_load_pri_ = false;
    int pre_upload_peer_count_ = -1;

    // The settings the pass reads at its first use.
    bool settings_read_ = false;
    int task_dispatch_interval_ = 20;
    int report_interval_ = 180;
    int peerim_timeout_ = 10;

    std::vector<peers_pool_interface*> pools_;
    std::map<std::string, peers_pool_interface*> tasks_;
    std::map<std::string, peers_pool_interface*> new_tasks_;
    bool in_pass_ = false;
    std::recursive_mutex tasks_mutex_;

    std::list<announce_return_info> announce_resps_;
    std::recursive_mutex announce_mutex_;
    std::list<std::shared_ptr<net_io::connectio_handle_msg>> connect_resps_;
    std::recursive_mutex connect_mutex_;
    std::list<task_scrape_resp_t> scrape_resps_;
    std::recursive_mutex scrape_mutex_;

    int net_type_;

    std::unique_ptr<hooks> hooks_;
    manager_hooks* previous_hooks_ = nullptr;
};

// The manager as the thread pool runs it (the singleton's thread_resource base).
thread_resource* get_instance();

// The body of init_downloader: logs the request, makes sure the manager exists and
// makes a download task for the info-hash (20 raw bytes) and task type, whose pool
// registers with the manager. Install it with set_downloader_maker. The caller owns
// the task; destroying it unregisters the pool.
downloader_interface_for_task* init_downloader_task(std::string const& info_hash, int task_type);

}  // namespace libvelmora::downloader
