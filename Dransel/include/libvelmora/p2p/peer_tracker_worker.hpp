// The peer tracker worker: this client's own thread ("ptv-worker") for the peer
// trackers. It finds the trackers (the two hosts of the "deployment" settings
// peer_tracker_1 on peer_tracker_port_1, 8080 by default, and peer_tracker_2 on
// peer_tracker_port_2, 8000 by default; an empty host, the default, is never looked
// up), redirect targets and handed-in tracker lists; keeps one handler per tracker;
// starts each over UDP and switches to TCP and back when logins keep failing (one
// immediate login and four retries 10, 30, 50 and 100 s after each stop per phase,
// four phases, then the tracker is dropped); resolves the hosts again 500 s after the
// last resolution once no tracker is left; hands the front's reports and removals to
// the logged-in handlers (they wait in the worker's queues while none is logged in);
// logs every tracker in again when this client's description changes.
//
// peer_tracker_worker is the thread and its queues; peer_tracker_worker_imp holds the
// trackers and runs one pass of their work.
//
// Times: the 100 ms loop and every handler timer follow the engine clock.
//
// Threads: the worker thread runs the loop, every handler, the UDP subject and every
// notifier and querier call. The front calls initial, report, remove,
// do_peer_info_change, set_tracker_addrs and destroy from its own threads; the queues,
// the pending servers and the new client description are guarded by `queue_lock_`
// (the worker hands them on while holding it).
#pragma once

#include "libvelmora/p2p/peer_tracker_handler.hpp"
#include "libvelmora/p2p/peer_tracker_interfaces.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::p2p {

struct tracker_list_info_t;

// Retry delays in seconds, by retry index.
extern signed char const try_time_interval[4];

// One tracker the worker keeps.
struct handle_info {
    std::unique_ptr<peer_tracker_handler> handler;
    // Delayed retries the current transport used (0-4).
    std::uint32_t retry_index = 0;
    // 0 none, 1 redirected elsewhere (dropped), 2 last stop a heartbeat time-out, 3 a
    // login time-out.
    std::uint32_t close_reason = 0;
    std::string host;
    // Transport switches so far; above 3 the tracker is dropped.
    std::uint32_t switch_count = 0;
};

// The trackers and one pass of their work. Runs on the worker thread (and, after that
// thread ended, on the front's thread for the last pass).
class peer_tracker_worker_imp {
public:
    // Makes and binds the UDP subject.
    peer_tracker_worker_imp();
    virtual ~peer_tracker_worker_imp();
    peer_tracker_worker_imp(peer_tracker_worker_imp const&) = delete;
    peer_tracker_worker_imp& operator=(peer_tracker_worker_imp const&) = delete;

    static std::uint64_t get_ip_port_key(std::uint32_t ip, std::uint16_t port) {
        return static_cast<std::uint64_t>(port) << 32 | ip;
    }

    void initial(i_ptvisitor_querier* querier, i_ptvisitor_notifier* notifier, local_client_info const& info);
    // Adds a UDP handler per new endpoint (known endpoints are left as they are).
    void set_tracker_addrs(std::list<server_info> const& servers);
    // Hands the list to every logged-in handler: 0 when there was one, else -1.
    int report(std::list<task_info> const& tasks);
    int remove(std::list<std::string> const& info_hashes);
    // One pass: relogins after a description change, datagrams, every handler, then
    // retries, transport switches and drops.
    void do_run();
    void log_out();
    // Stores a new description; the next pass logs every tracker in again.
    void do_peer_info_change(local_client_info const& info);

    // For the handlers and the UDP subject.
    local_client_info const& get_local_info() const { return local_info_; }
    i_ptvisitor_notifier* get_notifier() const { return notifier_; }
    std::list<task_info> pull_out_task_info();
    std::string get_addr_host(sockaddr_in const& server) const;
    void on_notify_redirect(server_info const& new_server, sockaddr_in const& old_server);
    void on_heartbeat_timeout(server_info const& server);
    void on_server_act_timeout(server_info const& server);
    virtual void on_recv_udp_data(ptv_udp_data const& datagram);
    std::size_t get_handle_num() const { return handlers_.size(); }

    // The trackers by key, and one of them (null when unknown).
    std::map<std::uint64_t, handle_info> const& handlers() const { return handlers_; }
    handle_info* find(std::uint32_t ip, std::uint16_t port);
    peer_tracker_udp_subject& udp_subject() { return *udp_subject_; }

private:
    // 0 added, 1 already known.
    int add_handler(server_info const& server);
    void handle_finish_connect();
    void switch_connect(handle_info& entry, server_info const& server);
    std::unique_ptr<peer_tracker_handler> create_handle(std::uint32_t kind, server_info const& server);

    std::unique_ptr<peer_tracker_udp_subject> udp_subject_;
    i_ptvisitor_querier* querier_ = nullptr;
    i_ptvisitor_notifier* notifier_ = nullptr;
    std::map<std::uint64_t, handle_info> handlers_;
    local_client_info local_info_;
    bool client_info_changed_ = false;
};

class peer_tracker_worker : public i_ptvisitor {
public:
    // state_
    enum : std::uint32_t { resolve_needed = 0, resolved = 1, no_server = 2, destroying = 3 };
    static constexpr int pass_interval_ms = 100;
    static constexpr std::uint32_t resolve_interval_ms = 500000;

    peer_tracker_worker();
    ~peer_tracker_worker() override;

    // Makes the trackers' object (with its UDP socket) and starts the thread. Once.
    int initial(i_ptvisitor_notifier* notifier, i_ptvisitor_querier* querier, local_client_info const& info) override;
    // Queues reports (an info-hash queued again moves to the end with its new values).
    int report(std::list<task_info> const& tasks) override;
    // Queues removals (likewise).
    int remove(std::list<std::string> const& info_hashes) override;
    // A new description of this client; the two further values carry nothing here.
    int do_peer_info_change(local_client_info const& info, std::uint16_t flags, bool changed) override;
    // Queues the first endpoint of every entry of a handed-in list ("location visitor").
    int set_tracker_addrs(tracker_list_info_t const& list) override;
    // Ends and joins the thread, logs every tracker out and runs one last pass.
    int destroy() override;

    // The loop's body; one pass of it without the pause.
    void run();
    void run_pass();
    // When the next pass has work, on the process clock: the smallest time point while a
    // tracker is served, the name is to be resolved or an endpoint or a change of this
    // client waits; with no tracker, the next resolution (reports and removals wait for
    // a tracker anyway). The queueing calls wake the thread.
    platform::Clock::steady_time next_pass_due();
    std::uint32_t state() const { return state_.load(); }
    // The trackers' object (null before initial); touch it only while the thread is
    // not running.
    peer_tracker_worker_imp* imp() { return imp_.get(); }

private:
    void get_server_info();

    platform::WorkerThread thread_{"ptv-worker"};
    std::atomic<bool> stop_{false};
    std::unique_ptr<peer_tracker_worker_imp> imp_;
    std::atomic<std::uint32_t> state_{resolve_needed};
    std::uint32_t last_resolve_ms_;
    std::recursive_mutex queue_lock_;
    std::list<std::string> remove_queue_;
    std::list<task_info> report_queue_;
    std::list<server_info> pending_servers_;
    local_client_info new_info_;
    bool info_changed_ = false;
};

}  // namespace libvelmora::p2p
