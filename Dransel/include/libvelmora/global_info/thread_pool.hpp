// The engine's worker pool: one worker thread that runs every registered
// thread_resource in passes. A pass holds the pool lock throughout: the high-priority
// resources run, the worker pauses 10 ms, then every resource runs in registration
// order; after the lock is given back the worker pauses 20 ms (100 ms while the
// running status is set). With no high-priority resource there is nothing for the pause
// inside the pass to space: its 10 ms move to the pause after the pass, so a pass
// keeps its pace with one wake-up instead of two and the lock is not held while the
// worker sleeps. Pauses follow the engine clock (platform::clock()); a stop
// ends a pause at once (the pass in progress still finishes).
// Between passes the worker asks every resource when it next has work
// (thread_resource::next_pass_due): while one has work now, passes follow one another
// at that pace; otherwise the worker sleeps until the earliest deadline named, until
// `wake` or until the stop, so an engine with nothing to do does not wake for it.
//
// Threads: `instance` from any thread (the pointer is atomic, making it is locked);
// `release`, `start` and `stop` from the engine's start and stop thread (under its
// entry lock); `register_obj` and `unregister_obj` from any thread,
// `register_obj` also from inside a resource's `do_run` on the worker; the worker runs
// operator(). The pool does not own its resources; they outlive it.
#pragma once

#include "libvelmora/global_info/thread_resource.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

namespace libvelmora {

class thread_pool {
public:
    // The singleton, made on the first call; callers racing to make it get one pool.
    static thread_pool* instance();
    // Forgets the singleton and destroys it (see the destructor); a later `instance`
    // makes a fresh pool.
    static void release();

    thread_pool(thread_pool const&) = delete;
    thread_pool& operator=(thread_pool const&) = delete;

    // Calls the resource's `init` at once (before taking the lock, on every call), then
    // adds it: to the high list for priority 1 (once), and to the list of all
    // resources. 0 when added, -1 when it was already registered.
    int register_obj(thread_resource* resource, thread_priority priority);
    // Removes the resource from both lists without calling its `release`. Always 0.
    int unregister_obj(thread_resource* resource);
    // Starts the worker. While a worker runs, a second start does nothing. Always 0.
    int start();
    // Asks the worker to end; it does so after its current pass, final pause included
    // (the pauses are not cut short). Always 0.
    int stop();

    // Work has come to a resource: ends the worker's sleep between passes (or the next
    // one). From any thread.
    void wake();
    // wake on the pool if there is one (never makes one): for producers that may run
    // before the engine's start or after its stop.
    static void wake_current();

    void set_running_status(bool status);
    bool get_running_status() const;

    // The worker's loop: passes until `stop`.
    void operator()();

protected:
    thread_pool() = default;
    // Stops a worker that still runs and waits for it; when the pool had been started,
    // then calls every resource's `release` in registration order on this thread.
    virtual ~thread_pool();

private:
    friend struct thread_pool_peer;

    // One pass; true when it paused inside (there was a high-priority resource).
    bool run_pass();
    // The earliest next_pass_due of the registered resources (no_pass_due without one).
    platform::Clock::steady_time next_pass_due();

    static std::atomic<thread_pool*> instance_;

    std::list<thread_resource*> resource_list_;
    std::list<thread_resource*> high_resource_list_;
    std::recursive_mutex mutex_;
    std::atomic<bool> running_status_{false};
    // How many times the worker has slept between passes for want of work.
    std::atomic<std::uint64_t> idle_sleeps_{0};
    // The worker; its stop flag is the pool's, and its `finished` tells a worker that has
    // left its loop from a running one.
    platform::WorkerThread thread_{"thread-pool"};
};

}  // namespace libvelmora
