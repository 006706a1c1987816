// The file thread: its loop (cache pass, header hash, 100 ms wait), start and stop.
#include "libvelmora/file_io/file_thread.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/file_io/header_sha_mgmt.hpp"

#include "base/Clock.hpp"

#include <chrono>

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

file_thread::~file_thread() {
    // A thread still running is stopped here rather than left to terminate the process.
    if (thread_) stop();
}

int file_thread::start() {
    if (thread_) return 0;
    stop_ = false;
    thread_ = std::make_unique<std::thread>([this] { run(); });
    return 0;
}

int file_thread::stop() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        stop_ = true;
    }
    wait_cv_.notify_all();
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    return 0;
}

void file_thread::run() {
    while (!stop_.load()) {
        cache::instance().do_run();
        header_sha_mgmt::instance().do_run();
        // The cycle's wait follows the process clock and ends at once on stop.
        platform::Clock& clock = platform::clock();
        const auto deadline = clock.now() + std::chrono::milliseconds(cycle_ms);
        std::unique_lock<std::mutex> lock(wait_mutex_);
        while (!stop_.load() && clock.now() < deadline) clock.waitUntil(lock, wait_cv_, deadline);
    }
}

}  // namespace libvelmora::file_io
