// The peer tracker front ("ptv"): between the p2p service and the peer tracker worker.
// It collects what the scheduler asks to report or remove (one pending entry per
// info-hash; a report and a removal of one info-hash cancel each other, the later
// wins), logs this client in once its NAT type is known (or at the first call after
// 25 s without one), asks the worker to log in again when the NAT detector's address
// record changed, and on every service pass hands the pending lists to the worker. Its
// bases: the receiver (the worker's notifier: logs, and sampled results as the
// "/vnoV/ptv" statistics report), the queryer (the worker's querier: no tasks of its
// own) and the stub (the guarded worker).
//
// Times: the 25 s login wait follows the engine clock.
//
// Threads: `report` and `remove` run on the scheduler's thread, `do_run` on the p2p
// service thread, `login` and `re_login` on the NAT detector's thread, the notifier
// and querier on the worker's thread; init and destroy on the service's start and stop
// thread. Lock order: the report lock or the removal lock (never both at once), then
// the worker's queue lock; the stub lock is held around the worker's start and
// destroy. The logged-in and relogin flags are atomic.
#pragma once

#include "libvelmora/p2p/peer_tracker_interfaces.hpp"
#include "libvelmora/p2p/tracker_fronts.hpp"
#include "libvelmora/utility/timer.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::p2p {

// The worker's notifier: logs every notification; sampled results go to the
// statistics host.
class peer_tracker_receiver : public i_ptvisitor_notifier {
public:
    void notify_peer_tracker_report(sockaddr_in const& server, report_entry& entry, std::uint32_t reserved) override;
    void notify_peer_tracker_log(sockaddr_in const& server, std::string const& task_id, std::uint32_t kind) override;
    void notify_peer_tracker_redirect(server_info const& new_server, sockaddr_in const& old_server) override;
    void notify_peer_tracker_relogin(server_info const& server, std::uint32_t reason) override;

    // Whether a result of this kind is reported, the n-th report result being given by
    // the counter (kinds 0, 1 and 3 always; 2 when counter % proportion is 0; others
    // never). Counts report results.
    bool sample(std::uint32_t kind);

protected:
    int report_times_ = 0;
};

// The worker's querier: this front keeps no task list of its own.
class peer_tracker_queryer : public i_ptvisitor_querier {
public:
    void ptv_query_tasklist(task_info** list, int& count) override;
    void ptv_free_tasklist(task_info* list) override;
};

// The guarded worker.
class peer_tracker_stub {
public:
    // Hand the lists to the worker: its answer, 0 without a worker.
    int report(std::list<task_info> const& tasks);
    int remove(std::list<std::string> const& info_hashes);

protected:
    std::recursive_mutex stub_lock_;
    std::unique_ptr<i_ptvisitor> worker_;
};

class peer_tracker_proxy : public peer_tracker_receiver,
                           public peer_tracker_queryer,
                           public peer_tracker_stub,
                           public peer_tracker_front {
public:
    // How long the login waits for a NAT type.
    static constexpr double nat_wait_s = 25.0;

    peer_tracker_proxy();
    ~peer_tracker_proxy() override;

    // Makes the worker. 0.
    int init() override;
    int do_run() override;
    // Logged in, with a re-login, a report or a removal waiting.
    bool has_work() override;
    void destroy() override;
    void report(task_info const& task) override;
    void remove(std::string const& info_hash) override;
    void login() override;
    void re_login() override;
    // 0 once the NAT type is known, else what is left of nat_wait_s; -1 logged in.
    std::int64_t login_wait_ms() override;
    // 0 accepted, -1 denied.
    int relogin();
    bool need_to_relogin();
    // The client record from the NAT detector's address record. 0.
    int init_config_st();
    // Hands pending reports and removals to the worker (after a pending relogin).
    void execute_tracker();

    bool logged_in() const { return logged_in_.load(); }
    local_client_info client_record();

protected:
    // The worker init makes; tests put a recording one in its place.
    virtual std::unique_ptr<i_ptvisitor> make_worker();

private:
    std::list<task_info> reports_;
    std::list<std::string> removals_;
    std::recursive_mutex report_lock_;
    std::recursive_mutex removal_lock_;
    utility::timer start_timer_;
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> relogin_pending_{false};
    // Guards record_: written on the NAT detector's and the service thread.
    std::mutex record_lock_;
    local_client_info record_;
};

}  // namespace libvelmora::p2p
