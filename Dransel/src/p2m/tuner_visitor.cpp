// The tuner scheduler (its thread, lookups and event) and the request front that paces
// the media-server service's announces into it.
#include "libvelmora/p2m/tuner_visitor.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/p2m/tuner_ini_profile.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/utility/clock.hpp"

#include <boost/format.hpp>

#include <chrono>
#include <list>

namespace libvelmora::p2m {

namespace {

constexpr int visitor_log_module = 28;
constexpr auto scheduler_poll = std::chrono::milliseconds(20);
// Announces passed on per window; a window ends once it is over one second old.
constexpr int announces_per_window = 3;
constexpr double window_seconds = 1.0;

p2p::singleton_slot<tuner_visitor_impl> g_tuner_visitor;

int now_ms() { return static_cast<int>(static_cast<std::uint32_t>(utility::run_time())); }

// Stops a lookup, joins its thread and deletes it.
void end_task(std::unique_ptr<i_tuner_task>& task) {
    // The stop has to come before the join, or the join would last until the lookup has gone
    // through its hosts and retries.
    task->stop_reactors();
    task->release_reactors();
    task.reset();
}

}  // namespace

// ---- event ----------------------------------------------------------------------------

void manual_reset_event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notified after the lock is released, so that a woken thread can take it at once.
    cv_.notify_all();
}

void manual_reset_event::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

void manual_reset_event::wait() {
    std::unique_lock lock(mutex_);
    ++waiters_;
    // The predicate lets a set that came earlier count and ignores spurious wake-ups. Nothing is
    // cleared on the way out, so further waits pass until reset is called.
    cv_.wait(lock, [this] { return set_; });
    --waiters_;
}

int manual_reset_event::waiters() {
    std::lock_guard lock(mutex_);
    return waiters_;
}

// ---- scheduler ------------------------------------------------------------------------

tuner_visitor_impl::~tuner_visitor_impl() {
    // A scheduler deleted without destroy still ends its thread and lookups.
    stop_ = true;
    if (event_) event_->set();
    if (thread_) thread_->stop();
    release();
}

int tuner_visitor_impl::initialize(i_tuner_broker* broker, std::uint32_t local_ip) {
    // Both values are in place before the scheduler thread is made. A second call replaces them
    // and leaves the running thread alone.
    tuner_task_info_record::instance()->set_broker(broker);
    tuner_task_info_record::instance()->set_local_ip(local_ip);
    tuner_ini_profile::instance();
    if (!thread_) {
        thread_ = std::make_unique<platform::WorkerThread>("tuner-visitor");
        thread_->start([this] { run(); });
    }
    return 0;
}

int tuner_visitor_impl::destroy() {
    // stop_ is set before the event, so run sees it as soon as its wait returns. The lookups end
    // in release before the record and the profile go, because their threads reach both through
    // instance(). stop_ stays set and event_ is gone, so a destroyed scheduler cannot be started
    // again.
    stop_ = true;
    if (thread_) {
        if (event_) event_->set();
        thread_->stop();
        thread_.reset();
    }
    release();
    event_.reset();
    tuner_task_info_record::release();
    tuner_ini_profile::release();
    return 0;
}

int tuner_visitor_impl::add_announce_task(std::string const& info_hash, int task_type) {
    // A repeated announce starts over: the running lookup is joined and the servers it recorded
    // are dropped. mutex_ is free between this call and the lock below, so the map is searched
    // once more before a task is added.
    delete_task(info_hash);
    std::lock_guard lock(mutex_);
    if (tasks_.find(info_hash) == tasks_.end()) {
        auto task = std::make_unique<tuner_task_announce>(info_hash, task_type);
        task->start();
        tasks_.emplace(info_hash, std::move(task));
    }
    if (event_) event_->set();
    return 0;
}

int tuner_visitor_impl::delete_task(std::string const& info_hash) {
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(info_hash);
        if (it != tasks_.end()) {
            end_task(it->second);
            tasks_.erase(it);
        }
    }
    // Done after the join, since the lookup's thread could still record servers until then. It
    // runs for an unknown info-hash as well.
    tuner_task_info_record::instance()->reset_task_record(info_hash);
    return 0;
}

int tuner_visitor_impl::release() {
    std::lock_guard lock(mutex_);
    // A lookup is joined before the next one is told to stop, so the waiting times add up, and
    // adds and deletes are held off by mutex_ meanwhile.
    for (auto& entry : tasks_) end_task(entry.second);
    tasks_.clear();
    return 0;
}

void tuner_visitor_impl::excute_tasks() {
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        // The call also drives the lookup: this poll is what moves a failed first round on to the
        // stored hosts.
        if (it->second->get_task_state() == tuner_task_finished) {
            end_task(it->second);
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    // Reset only under the lock add_announce_task sets it under: no wake-up is lost.
    if (tasks_.empty() && event_) event_->reset();
}

std::vector<std::string> tuner_visitor_impl::task_ids() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto const& entry : tasks_) out.push_back(entry.first);
    return out;
}

void tuner_visitor_impl::run() {
    while (!stop_) {
        // Blocks here while there are no lookups. While there are some the event stays set, the
        // wait returns at once and the pause at the end sets the pace, a pass about every 20 ms.
        // stop_ is looked at again because destroy sets the event just to wake this thread.
        event_->wait();
        if (stop_) break;
        excute_tasks();
        ++passes_;
        thread_->waitFor(scheduler_poll);
    }
}

tuner_visitor_impl* get_tuner_visitor() {
    return g_tuner_visitor.get_or_make([] { return new tuner_visitor_impl; });
}

tuner_visitor_impl* current_tuner_visitor() { return g_tuner_visitor.current(); }

void release_tuner_visitor() {
    if (tuner_visitor_impl* visitor = g_tuner_visitor.take()) {
        visitor->destroy();
        delete visitor;
    }
}

// ---- stub -----------------------------------------------------------------------------

int tuner_visitor_stub::tuner_announce_task(std::string const& info_hash, int task_type) {
    i_tuner_visitor* const visitor = visitor_.load();
    // Here -1 means that no scheduler is attached, as after the proxy's destroy.
    return visitor != nullptr ? visitor->add_announce_task(info_hash, task_type) : -1;
}

int tuner_visitor_stub::tuner_stop_task(std::string const& info_hash) {
    i_tuner_visitor* const visitor = visitor_.load();
    return visitor != nullptr ? visitor->delete_task(info_hash) : -1;
}

// ---- proxy ----------------------------------------------------------------------------

tuner_visitor_proxy::tuner_visitor_proxy() = default;

int tuner_visitor_proxy::init(std::uint32_t local_ip) {
    i_tuner_visitor* const visitor = get_tuner_visitor();
    visitor_.store(visitor);
    // The proxy passes itself as the broker, so results from the lookup threads land in its own
    // queue, which dispatch_tuner_messages empties.
    return visitor->initialize(this, local_ip);
}

int tuner_visitor_proxy::destroy() {
    release_tuner_visitor();
    visitor_.store(nullptr);
    return 0;
}

int tuner_visitor_proxy::tuner_announce_task(std::string const& info_hash, int task_type) {
    int const now = now_ms();
    {
        std::lock_guard lock(requests_mutex_);
        // Announces of one info-hash merge until they are passed on: type 1 at time 100 and type 2
        // at time 150 leave one entry with type 1 and time 150.
        auto [it, fresh] = announce_requests_.try_emplace(info_hash, tuner_task_info_t{now, task_type});
        if (!fresh) it->second.time_ = now;
    }
    service_wake_line().ring();
    return 0;
}

int tuner_visitor_proxy::tuner_stop_task(std::string const& info_hash) {
    int const now = now_ms();
    {
        std::lock_guard lock(requests_mutex_);
        // Only queued here with its latest time; the scheduler is told from do_run, so this caller
        // does not wait for a join.
        stop_requests_[info_hash] = now;
    }
    service_wake_line().ring();
    return 0;
}

bool tuner_visitor_proxy::has_work() {
    {
        std::lock_guard lock(requests_mutex_);
        // An announce held back by the rate limit still counts as work, so it is not forgotten
        // between windows.
        if (!announce_requests_.empty() || !stop_requests_.empty()) return true;
    }
    return has_results();
}

int tuner_visitor_proxy::do_run() {
    execute_tuner_tasks();
    dispatch_tuner_messages();
    return 0;
}

void tuner_visitor_proxy::execute_tuner_tasks() {
    {
        std::lock_guard lock(requests_mutex_);
        if (announce_requests_.empty() && stop_requests_.empty()) return;
    }
    // The window is looked at only when requests wait. Of five announces made at once, three go
    // out in this call and two stay in the map until a call that finds the window over one second
    // old.
    if (rate_timer_.elapsed() > window_seconds) {
        announced_ = 0;
        rate_timer_.restart();
    }
    // The maps are ordered by the info-hash's raw bytes: requests go in that order.
    while (announced_ < announces_per_window) {
        std::string info_hash;
        tuner_task_info_t announce;
        bool has_stop = false;
        bool stop_first = false;
        int stop_time = 0;
        {
            std::lock_guard lock(requests_mutex_);
            auto it = announce_requests_.begin();
            if (it == announce_requests_.end()) break;
            info_hash = it->first;
            announce = it->second;
            announce_requests_.erase(it);
            auto stop = stop_requests_.find(info_hash);
            if (stop != stop_requests_.end()) {
                has_stop = true;
                stop_time = stop->second;
                // The newer request decides: an announce not older than the stop
                // carries the stop out first; an older one leaves it to the end.
                stop_first = announce.time_ >= stop_time;
                // With a stop at 100 and an announce at 120 the stop goes first and is erased
                // here, or the sweep at the end would stop the lookup just begun. With a stop at
                // 120 and an announce at 100 the entry stays, and the sweep ends the lookup after
                // its start.
                if (stop_first) stop_requests_.erase(stop);
            }
        }
        if (has_stop) {
            // The qualified name reaches the scheduler; the proxy's own override would only queue
            // the stop again. The request lock is free by now, so new requests can come in while
            // the stop joins a thread. The same goes for the announce below.
            if (stop_first) tuner_visitor_stub::tuner_stop_task(info_hash);
            if (logger::if_dump(visitor_log_module))
                logger::dump(visitor_log_module, boost::format("|execute_tuner_tasks|stop_time=%1%|announce_time=%2%|") %
                                                     stop_time % announce.time_);
        }
        tuner_visitor_stub::tuner_announce_task(info_hash, announce.type_);
        ++announced_;
    }
    std::map<std::string, int> stops;
    {
        std::lock_guard lock(requests_mutex_);
        // Taken out as a whole so that the stops run without the lock. They are not held to the
        // announce limit.
        stops.swap(stop_requests_);
    }
    for (auto const& entry : stops) tuner_visitor_stub::tuner_stop_task(entry.first);
}

void tuner_visitor_proxy::dispatch_tuner_messages() {
    std::list<announce_return_info> results;
    // Moved to a local list first, so lookup threads can queue more results while the manager
    // handles these.
    take_results(results);
    if (results.empty()) return;
    p2m_service_manager* const manager = p2m_service_manager::instance();
    for (announce_return_info& result : results) manager->announce_return(result);
}

}  // namespace libvelmora::p2m
