// The reporter's queue and worker cycle.
#include "libvelmora/reporter/reporter_reactor.hpp"

#include "libvelmora/utility/clock.hpp"

namespace libvelmora::reporter {

namespace {

constexpr std::int32_t cycle_pause_ms = 100;
constexpr std::int32_t stop_grace_ms = 500;

}  // namespace

reporter_reactor::~reporter_reactor() {
    if (thread_) {
        stop_ = true;
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    job_list_.clear();
    cache_list_.clear();
}

int reporter_reactor::start() {
    if (thread_) {
        if (!stop_) return 0;  // a worker runs already
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    stop_ = false;
    thread_ = std::make_unique<std::thread>([this] { run_thread(); });
    return 0;
}

void reporter_reactor::stop() {
    utility::sleep(stop_grace_ms, nullptr);
    stop_ = true;
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
}

void reporter_reactor::add_job(std::unique_ptr<job_base> job) {
    if (!job) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cache_list_.push_back(std::move(job));
}

void reporter_reactor::run_thread() {
    while (!stop_) {
        get_job_from_cache();
        process_jobs();
        utility::sleep(cycle_pause_ms, &stop_);
    }
}

void reporter_reactor::get_job_from_cache() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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
