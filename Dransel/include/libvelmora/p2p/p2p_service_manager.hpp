// The peer-network ("p2p") service manager: one process-wide object that owns the
// service thread, the three result queues (announces, scrapes, connections) and the
// tracker fronts, starts and stops the NAT detector and relay visitor, and hands
// every result to the download manager's `p2p::callback_handler`. Also the facade
// functions of this service that the seam in libvelmora/p2p_facade does not carry,
// and the call that makes this service what the seam runs.
//
// Threads:
// - the service thread ("p2p-service"; started by `start`, joined by `stop`) runs
//   `operator()()`:
//   every 20 ms of the engine clock one `run_pass`: network type, task tracker front,
//   peer tracker front, NAT sessions, connectors, delivery. The handler's callbacks run
//   there, with no lock of this manager held (each queue is emptied under its lock
//   first). When a pass leaves nothing to do the thread sleeps until a producer rings
//   `service_wake_line` (a request, a result, a connector, a NAT message, a change of
//   the network type), the NAT sessions' report is due, or the stop is asked.
// - the facade functions run on the scheduler's thread (and the passive-connection
//   thread for accepted connections); they reach the manager holding a small facade
//   lock shared, which `stop` takes exclusively to delete the manager, so a call
//   racing `stop` never uses a deleted one. Start and stop are serialised by a
//   second lock.
// - the NAT detector's and relay's threads call the getters and the peer tracker
//   login calls.
// Lock order: connector manager, then a queue lock; a queue lock is never held while
// the handler is called.
#pragma once

#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/p2p_facade/p2p_callback.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::p2p {

class task_tracker_front;
class peer_tracker_front;
class nat_interface;

// One scrape result of the own task tracker.
struct scrape_return_info {
    std::string ih;  // 20 raw bytes
    int peer_num = 0;
    int seed_num = 0;
};

// The service thread's doorbell (see wake_line).
wake_line& service_wake_line();

class p2p_service_manager {
public:
    // The manager, made on first use (under a lock).
    static p2p_service_manager* instance();
    // The manager if one exists, else null.
    static p2p_service_manager* current();

    void set_callback_handler(callback_handler* handler);
    callback_handler* get_callback_handler() const { return handler_.load(); }

    // Copies the start record, starts the NAT detector and relay visitor, makes the
    // fronts (init results not examined) and starts the service thread. On a manager
    // already started it does nothing. Returns the manager.
    p2p_service_manager* start(init_info const& info);
    // Sets the stop flag and joins the thread; then, under the facade lock, stops the
    // NAT detector, destroys the connector manager and both fronts, clears the
    // handler, stops and finalises the relay visitor and deletes this manager (queued
    // connection records are released with it). `this` is gone on return.
    void stop();

    // Producers of results.
    void announce_return(announce_return_info const& info);
    void scrape_return(std::string const& info_hash, int peer_num, int seed_num);
    // Takes the record. While the manager stops, the connection is released and the
    // record deleted instead of queued.
    void connection_return(net_io::connectio_handle_msg* msg);

    // What the NAT, relay and tracker code ask of this client.
    std::string get_global_peer_id() const;  // 20 raw bytes
    std::string get_client_dev_str() const;
    std::uint32_t get_client_type() const { return client_type_.load(); }
    // Local address (network byte order) and own UDP listen port.
    void get_local_addr(std::uint32_t& address, std::uint16_t& port) const;
    std::string get_ui_version() const;
    void peer_tracker_login();
    // The peer tracker front's login_wait_ms; -1 without a front.
    std::int64_t peer_tracker_login_wait_ms();
    void peer_tracker_relogin();

    // The NAT detector's answers ("unknown" while it is absent).
    int get_nat_type();
    std::uint32_t get_nat_public_address();
    std::uint16_t get_nat_public_port();
    void add_external_ip(std::uint32_t addr);

    // The fronts, null before start and after stop.
    task_tracker_front* task_tracker() const { return task_tracker_.load(); }
    peer_tracker_front* peer_tracker() const { return peer_tracker_.load(); }

    // A changed network type refreshes the local address, then tells the NAT detector.
    void handle_net_status();
    // Hands every queued result to the handler: announces (origin 0), scrapes,
    // connections. Nothing without a handler.
    void dispatch_msg();
    // One pass of the service thread (without the sleep).
    void run_pass();
    // When the next pass has work: the smallest time point while any part has some,
    // else the NAT sessions' next report.
    platform::Clock::steady_time next_pass_due();
    // The service thread's body.
    void operator()();

    bool running() const { return thread_.joinable(); }
    bool stopping() const { return stop_flag_.load(); }

    p2p_service_manager(p2p_service_manager const&) = delete;
    p2p_service_manager& operator=(p2p_service_manager const&) = delete;

private:
    friend struct p2p_peer;

    p2p_service_manager();
    ~p2p_service_manager();

    result_queues results_;
    std::list<scrape_return_info> scrape_queue_;
    std::atomic<callback_handler*> handler_{nullptr};
    platform::WorkerThread thread_{"p2p-service"};
    std::atomic<bool> stop_flag_{false};
    std::recursive_mutex scrape_lock_;
    std::atomic<peer_tracker_front*> peer_tracker_{nullptr};  // owned
    // The NAT detector this start started: the one the stop stops and joins, even when
    // another was installed behind get_nat_detector() meanwhile (its thread calls back
    // into this manager and must end before the manager goes).
    nat_interface* detector_ = nullptr;
    std::atomic<task_tracker_front*> task_tracker_{nullptr};  // owned
    mutable std::mutex info_lock_;  // guards the three strings
    std::string peer_id_;
    std::string client_dev_str_;
    std::string ui_version_;
    std::atomic<std::uint32_t> local_addr_{0};
    std::atomic<std::uint16_t> local_port_{0};
    std::atomic<std::uint32_t> client_type_{0};
    std::atomic<std::uint32_t> last_net_type_{0};
};

// Facade calls of this service beside the seam's: an accepted connection from the
// network layer (type 2; taken), and an externally learnt address for the NAT
// detector (network byte order).
void passive_connect_callback(net_io::connectio_handle_msg* msg);
void add_external_ip(std::uint32_t addr);

// Makes this service what the p2p seams (p2p_facade.hpp, p2p_callback.hpp) run;
// `uninstall_p2p_service` puts the idle defaults back. The engine installs it at start.
void install_p2p_service();
void uninstall_p2p_service();

}  // namespace libvelmora::p2p
