// The tuner client's front and scheduler. The media-server service owns one
// `tuner_visitor_proxy`: callers leave announce and stop requests per info-hash with it,
// and each service pass (`do_run`) passes at most three announces per window of just
// over one second on to the scheduler, then hands the queued lookup results to the
// service manager. The scheduler, `tuner_visitor_impl`, is one object for the process
// (`get_tuner_visitor` / `release_tuner_visitor`) with a thread of its own that owns
// the lookups (one `tuner_task_announce` per info-hash), polls them every 20 ms of the
// engine clock while it has any and deletes the finished ones; with none it sleeps on
// its manual-reset event until the next announce.
//
// Threads:
// - callers (the download manager's thread, through `p2m::announce`) enter requests
//   with `tuner_announce_task` / `tuner_stop_task`; one lock guards both request maps,
//   held only while entries are entered or moved out, never while the scheduler is
//   called.
// - the service thread runs `do_run`; `init` and `destroy` run on the thread that
//   starts and stops the service.
// - the scheduler thread ("tuner-visitor") runs `excute_tasks`. The scheduler's lock
//   guards its lookups; `add_announce_task`, `delete_task` and `release` take it on
//   the caller's thread and stop and join a lookup under it (a stopped lookup ends
//   within one 20 ms slice, also in a connect or a receive).
// - lookup threads reach the proxy only as the broker (its result queue and lock).
#pragma once

#include "libvelmora/p2m/tuner_task.hpp"
#include "libvelmora/p2m/tuner_task_info_record.hpp"
#include "libvelmora/utility/timer.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::p2m {

// A pending announce: the engine time (low 32 bits of run_time, ms) of its latest
// request and the download task's type.
struct tuner_task_info_t {
    int time_ = 0;
    int type_ = 0;
};

class i_tuner_visitor {
public:
    // Hands the task record the broker and the local address, makes the stored tuner
    // list and starts the scheduler thread: 0.
    virtual int initialize(i_tuner_broker* broker, std::uint32_t local_ip) = 0;
    // Ends the thread, deletes every lookup, the task record and the stored tuner list: 0.
    virtual int destroy() = 0;
    // Restarts the info-hash's lookup (an old one is stopped and deleted first): 0.
    virtual int add_announce_task(std::string const& info_hash, int task_type) = 0;
    // Stops and deletes the info-hash's lookup, forgets its recorded servers: 0.
    virtual int delete_task(std::string const& info_hash) = 0;
    virtual ~i_tuner_visitor() = default;
};

// A manual-reset event: set stays set until reset; wait returns while it is set.
class manual_reset_event {
public:
    void set();
    void reset();
    void wait();
    // How many threads wait now.
    int waiters();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    int waiters_ = 0;
};

class tuner_visitor_impl : public i_tuner_visitor {
public:
    tuner_visitor_impl() = default;
    ~tuner_visitor_impl() override;

    int initialize(i_tuner_broker* broker, std::uint32_t local_ip) override;
    int destroy() override;
    int add_announce_task(std::string const& info_hash, int task_type) override;
    int delete_task(std::string const& info_hash) override;
    // Stops, joins and deletes every lookup: 0.
    int release();
    // One poll: deletes the finished lookups; with none left, resets the event.
    void excute_tasks();

    // The info-hashes that have a lookup, in order.
    std::vector<std::string> task_ids();
    // How many polls the scheduler thread has run.
    std::uint64_t passes() const { return passes_.load(); }

    tuner_visitor_impl(tuner_visitor_impl const&) = delete;
    tuner_visitor_impl& operator=(tuner_visitor_impl const&) = delete;

private:
    friend struct p2m_peer;

    void run();

    std::atomic<bool> stop_{false};
    std::unique_ptr<platform::WorkerThread> thread_;
    std::recursive_mutex mutex_;
    std::map<std::string, std::unique_ptr<i_tuner_task>> tasks_;
    std::unique_ptr<manual_reset_event> event_ = std::make_unique<manual_reset_event>();
    std::atomic<std::uint64_t> passes_{0};
};

// The process's scheduler: made on the first call (under a lock), then the same one.
tuner_visitor_impl* get_tuner_visitor();
// The scheduler if one exists, else null.
tuner_visitor_impl* current_tuner_visitor();
// When a scheduler exists: its destroy, then delete it; the next get makes a new one.
void release_tuner_visitor();

// The proxy's handle on the scheduler.
class tuner_visitor_stub {
public:
    // The scheduler's add_announce_task / delete_task, or -1 while there is none.
    int tuner_announce_task(std::string const& info_hash, int task_type);
    int tuner_stop_task(std::string const& info_hash);

protected:
    std::atomic<i_tuner_visitor*> visitor_{nullptr};  // not owned
};

class tuner_visitor_proxy : public tuner_visitor_broker, public tuner_visitor_stub {
public:
    tuner_visitor_proxy();

    // Takes the scheduler (made on first use) and initialises it with this proxy as
    // broker: its result.
    int init(std::uint32_t local_ip);
    // Releases the scheduler: 0.
    int destroy();
    // Pending requests: a repeated announce only takes the newer time (the first type
    // stays); a repeated stop takes the newer time. 0.
    int tuner_announce_task(std::string const& info_hash, int task_type);
    int tuner_stop_task(std::string const& info_hash);
    // One service pass: execute_tuner_tasks, then dispatch_tuner_messages. 0.
    int do_run();
    // Whether a pass has anything to do: a request to pass on or a result to hand over.
    bool has_work();
    // Passes pending requests on, at most three announces per window.
    void execute_tuner_tasks();
    // Hands the queued results, oldest first, to the service manager.
    void dispatch_tuner_messages();

private:
    std::map<std::string, tuner_task_info_t> announce_requests_;
    std::map<std::string, int> stop_requests_;
    utility::timer rate_timer_;
    int announced_ = 0;
    std::mutex requests_mutex_;  // guards both maps
};

}  // namespace libvelmora::p2m
