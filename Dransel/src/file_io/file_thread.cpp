// The file thread: its loop (cache pass, header hash, 100 ms wait), start and stop.
#include "libvelmora/file_io/file_thread.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/file_io/header_sha_mgmt.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace libvelmora::file_io {

namespace {
std::mutex g_instance_mutex;
std::atomic<file_thread*> g_instance{nullptr};
}  // namespace

file_thread& file_thread::instance() {
    if (file_thread* t = g_instance.load(std::memory_order_acquire)) return *t;
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    file_thread* t = g_instance.load(std::memory_order_relaxed);
    if (t == nullptr) {
        t = new file_thread;
        g_instance.store(t, std::memory_order_release);
    }
    return *t;
}

void file_thread::finalize() {
    // A loop still running would use the cache and the pool destroyed below.
    if (file_thread* t = g_instance.load(std::memory_order_acquire)) t->stop();
    cache::finalize();
    file_pool::finalize();
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    delete g_instance.exchange(nullptr);
}

// A thread still running is stopped here (the worker's own destructor) rather than left
// to terminate the process.
file_thread::~file_thread() = default;

int file_thread::start() {
    if (worker_.joinable()) return 0;
    worker_.start([this] { run(); });
    return 0;
}

int file_thread::stop() {
    worker_.stop();
    return 0;
}

void file_thread::run() {
    while (!worker_.stopRequested()) {
        cache::instance().do_run();
        header_sha_mgmt::instance().do_run();
        // The cycle's wait follows the process clock and ends at once on stop.
        worker_.waitFor(std::chrono::milliseconds(cycle_ms));
        // Nothing to write, restore or hash: sleep until a producer wakes the thread, the
        // cache's idle clearing is due or the stop is asked.
        platform::Clock::steady_time due = cache::instance().next_pass_due();
        if (header_sha_mgmt::instance().has_request()) due = platform::Clock::steady_time::min();
        if (due > platform::clock().now()) worker_.waitForWork(due);
    }
}

void file_thread::wake_current() {
    // Under the lock finalize deletes the object with.
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (file_thread* t = g_instance.load(std::memory_order_acquire)) t->worker_.wake();
}

}  // namespace libvelmora::file_io
