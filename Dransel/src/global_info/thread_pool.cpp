// The engine's worker pool: registration, the worker's passes and the ordered release.
#include "libvelmora/global_info/thread_pool.hpp"

#include <algorithm>
#include <chrono>

namespace libvelmora {

namespace {

// The pause inside a pass (lock held) and after it, in milliseconds.
constexpr std::int32_t inner_pause_ms = 10;
constexpr std::int32_t pass_pause_ms = 20;
constexpr std::int32_t busy_pass_pause_ms = 100;

bool contains(std::list<thread_resource*> const& list, thread_resource* resource) {
    return std::find(list.begin(), list.end(), resource) != list.end();
}

void erase_first(std::list<thread_resource*>& list, thread_resource* resource) {
    auto const it = std::find(list.begin(), list.end(), resource);
    if (it != list.end()) list.erase(it);
}

}  // namespace

std::atomic<thread_pool*> thread_pool::instance_{nullptr};

namespace {
// Serialises making and forgetting the singleton.
std::mutex g_instance_mutex;
}  // namespace

thread_pool* thread_pool::instance() {
    if (thread_pool* pool = instance_.load(std::memory_order_acquire)) return pool;
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    thread_pool* pool = instance_.load(std::memory_order_acquire);
    if (pool == nullptr) {
        pool = new thread_pool();
        instance_.store(pool, std::memory_order_release);
    }
    return pool;
}

void thread_pool::release() {
    thread_pool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instance_mutex);
        pool = instance_.exchange(nullptr, std::memory_order_acq_rel);
    }
    // Destroyed outside the lock: its resources' release may reach for a pool again.
    delete pool;
}

thread_pool::~thread_pool() {
    if (!thread_.joinable()) return;
    // The engine stops the pool before destroying it; a pool destroyed while its worker
    // still runs is stopped here, so the join below cannot wait for ever. Either way the
    // pass in progress and its final pause run out.
    thread_.requestStop();
    thread_.join();
    // The worker has ended: nothing else touches the list, so no lock is needed.
    for (thread_resource* resource : resource_list_) resource->release();
}

int thread_pool::register_obj(thread_resource* resource, thread_priority priority) {
    resource->init();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (priority == thread_priority_high && !contains(high_resource_list_, resource))
            high_resource_list_.push_back(resource);
        if (contains(resource_list_, resource)) return -1;
        resource_list_.push_back(resource);
    }
    wake();  // a newcomer's first pass does not wait for the sleeping worker
    return 0;
}

int thread_pool::unregister_obj(thread_resource* resource) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    erase_first(resource_list_, resource);
    erase_first(high_resource_list_, resource);
    return 0;
}

int thread_pool::start() {
    if (thread_.joinable()) {
        if (!thread_.finished()) return 0;  // one worker at a time
        // The previous worker has left its loop: collect it before making the next.
        thread_.join();
    }
    thread_.start([this] { (*this)(); });
    return 0;
}

int thread_pool::stop() {
    thread_.requestStop();
    return 0;
}

void thread_pool::set_running_status(bool status) { running_status_ = status; }

bool thread_pool::get_running_status() const { return running_status_; }

void thread_pool::wake() { thread_.wake(); }

void thread_pool::wake_current() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (thread_pool* pool = instance_.load(std::memory_order_acquire)) pool->wake();
}

void thread_pool::operator()() {
    // A stop lets the pass in progress finish; it ends the pauses and the sleep for want
    // of work at once.
    while (!thread_.stopRequested()) {
        const bool paused_inside = run_pass();
        thread_.waitFor(std::chrono::milliseconds((running_status_ ? busy_pass_pause_ms : pass_pause_ms) +
                                                  (paused_inside ? 0 : inner_pause_ms)));
        platform::Clock::steady_time const due = next_pass_due();
        if (due > platform::clock().now()) {
            idle_sleeps_.fetch_add(1);
            thread_.waitForWork(due);
        }
    }
}

platform::Clock::steady_time thread_pool::next_pass_due() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    platform::Clock::steady_time due = thread_resource::no_pass_due;
    for (thread_resource* resource : resource_list_) due = std::min(due, resource->next_pass_due());
    return due;
}

bool thread_pool::run_pass() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Plain iterators: a do_run may register another resource (the mutex is recursive);
    // appending to a list keeps them valid, and the newcomer runs later in this walk.
    for (auto it = high_resource_list_.begin(); it != high_resource_list_.end(); ++it)
        (*it)->do_run();
    // The pause spaces the high-priority resources' two runs of the pass; without one
    // it would only be a wake-up with the lock held, and the caller pauses longer after
    // the pass instead. A stop ends the pause, not the pass: every resource still runs once.
    const bool pause = !high_resource_list_.empty();
    if (pause) thread_.waitFor(std::chrono::milliseconds(inner_pause_ms));
    for (auto it = resource_list_.begin(); it != resource_list_.end(); ++it) (*it)->do_run();
    return pause;
}

}  // namespace libvelmora
