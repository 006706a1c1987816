// The reporter's queue and worker cycle.
#include "libvelmora/reporter/reporter_reactor.hpp"

#include "libvelmora/utility/clock.hpp"

namespace libvelmora::reporter {

namespace {

// Runs queued jobs on one worker thread. Callers add to cache_list_ under the mutex and wake the
// worker, which moves everything to job_list_ and runs it there without the lock, so a slow send
// does not hold up add_job. A job that answers 0 is dropped; another answer keeps it for the next
// cycle.
constexpr std::int32_t cycle_pause_ms = 100;
constexpr std::int32_t stop_grace_ms = 500;

}  // namespace

reporter_reactor::~reporter_reactor() {
    worker_.stop();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    job_list_.clear();
    cache_list_.clear();
}

int reporter_reactor::start() {
    if (worker_.joinable()) {
        if (!worker_.stopRequested()) return 0;  // a worker runs already
        // The old thread has to be joined before a new one takes its place.
        worker_.join();
    }
    worker_.start([this] { run_thread(); });   // clears the stop flag
    return 0;
}

void reporter_reactor::stop() {
    // The worker keeps cycling during this wait, which gives queued reports a last chance to go
    // out.
    utility::sleep(stop_grace_ms, nullptr);
    worker_.stop();
}

void reporter_reactor::add_job(std::unique_ptr<job_base> job) {
    if (!job) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        cache_list_.push_back(std::move(job));
    }
    worker_.wake();
}

void reporter_reactor::run_thread() {
    while (!worker_.stopRequested()) {
        get_job_from_cache();
        process_jobs();
        worker_.waitFor(std::chrono::milliseconds(cycle_pause_ms));
        // No job in hand and none queued: sleep until add_job brings one or the stop.
        if (job_list_.empty() && queued_jobs() == 0) worker_.waitForWork(platform::Clock::steady_time::max());
    }
}

void reporter_reactor::get_job_from_cache() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Splicing moves the nodes behind the jobs kept from earlier cycles and leaves the cache
    // empty.
    job_list_.splice(job_list_.end(), cache_list_);
}

void reporter_reactor::process_jobs() {
    for (auto it = job_list_.begin(); it != job_list_.end();) {
        if ((*it)->run() == 0)
            it = job_list_.erase(it);
        else
            ++it;
    }
    kept_jobs_ = job_list_.size();
}

std::size_t reporter_reactor::queued_jobs() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return kept_jobs_ + cache_list_.size();
}

}  // namespace libvelmora::reporter
