// The hand-over queue of the proxy's two workers: other threads append items under its
// lock; the worker takes them all at once and pauses on the proxy clock between passes,
// waking early when an item comes or its stop is asked.
//
// Threads: push from any thread; take_all and pause on the worker's thread; wake from
// the worker's stop hook (any thread).
#pragma once

#include "libvelmora/proxy/proxy_common.hpp"

#include "base/Clock.hpp"
#include "base/WorkerThread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace libvelmora::proxy {

template <class Item>
class work_queue {
public:
    void push(Item item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    // Moves every queued item to the end of `out`.
    void take_all(std::deque<Item>& out) {
        std::lock_guard lock(mutex_);
        while (!items_.empty()) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
    }

    // Waits `pause` on the proxy clock, less when an item comes or `worker` is stopped.
    void pause(platform::WorkerThread const& worker, platform::Clock::duration pause) {
        platform::Clock& c = clock();
        auto const deadline = c.now() + pause;
        std::unique_lock lock(mutex_);
        while (!worker.stopRequested() && items_.empty() && c.now() < deadline) c.waitUntil(lock, changed_, deadline);
    }

    // Ends a pause in progress (the worker's stop hook).
    void wake() {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
};

}  // namespace libvelmora::proxy
