// The statistics reporter's queue and worker. Callers append jobs to the cache list
// under the mutex; the worker, every cycle, moves the cache list to the end of its
// job list (a splice under the mutex), runs each job in order without the lock, drops
// the finished ones, and waits 100 ms on the engine clock (a wait the stop ends at once).
// With no job left and none cached it then sleeps until add_job wakes it or the stop.
//
// Threads: add_job from any thread; start and stop from the engine's start and stop
// thread; run_thread, get_job_from_cache and process_jobs on the worker only. The job
// list is the worker's alone (and the destructor's, once no worker runs).
#pragma once

#include "libvelmora/reporter/job_base.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace libvelmora::reporter {

class reporter_reactor {
public:
    reporter_reactor() = default;
    // Stops a worker that still runs (without the grace pause) and deletes every job.
    ~reporter_reactor();

    reporter_reactor(reporter_reactor const&) = delete;
    reporter_reactor& operator=(reporter_reactor const&) = delete;

    // Starts the worker unless one runs. A worker left by an earlier stop is joined
    // first and the stop flag cleared, so a start after a stop sends again. Always 0.
    int start();
    // Waits 500 ms on the engine clock while the worker goes on sending, sets the stop
    // flag, then waits for the worker's pass in progress to end and forgets the worker.
    // Jobs still queued stay (a later start sends them).
    void stop();
    // Queues a job at the end of the cache list and takes it over.
    void add_job(std::unique_ptr<job_base> job);

    // The worker's loop: cycles until the stop flag is seen at the top of a cycle.
    void run_thread();
    // Moves every cached job, in order, to the end of the job list.
    void get_job_from_cache();
    // Runs every job of the job list once, front to back, deleting those that finish.
    void process_jobs();

private:
    friend struct reporter_peer;

    // Jobs waiting: those the last pass kept plus those cached since (the worker waits
    // for a job while there are none).
    std::size_t queued_jobs() const;

    using job_list = std::list<std::unique_ptr<job_base>>;

    job_list job_list_;
    job_list cache_list_;
    mutable std::recursive_mutex mutex_;  // guards cache_list_
    platform::WorkerThread worker_{"reporter"};  // its stop flag is the reactor's
    // Size of job_list_ after the worker's last pass, published for queued_jobs.
    std::atomic<std::size_t> kept_jobs_{0};
};

}  // namespace libvelmora::reporter
