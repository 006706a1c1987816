// The hand-over queue of the proxy's two workers: other threads append items under its
// lock; the worker takes them all at once and then waits on the queue until an item
// comes or its stop is asked. An empty queue costs the worker no wake-ups.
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

    // Waits on the proxy clock until an item is queued or `worker` is stopped (at once
    // when one is queued already). The stop reaches the wait through `wake`, the worker's
    // stop hook, which takes the queue lock: the flag, read under that lock, cannot be
    // missed.
    void wait_for_item(platform::WorkerThread const& worker) {
        platform::Clock& c = clock();
        std::unique_lock lock(mutex_);
        while (!worker.stopRequested() && items_.empty()) {
            c.waitUntil(lock, changed_, platform::Clock::steady_time::max());
        }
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
