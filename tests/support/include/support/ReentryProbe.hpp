// Calls back into an object from another thread while a call-out of that object is in
// progress, to show that the object holds none of its locks across the call-out.
//
// Used inside the call-out (a listener, a sink, a handler the test installed):
//     probe.reenter([&] { object.some_method(); });
// runs the call on a new thread and waits for it at most `limit` (real time). A call
// that blocks on a lock the call-out's caller holds cannot finish before the call-out
// returns: the probe then records the failure and lets the call-out return, so the test
// fails instead of hanging; the thread is joined by finish() or the destructor, outside
// the call-out, once the object let its lock go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace support {

class ReentryProbe {
public:
    explicit ReentryProbe(std::chrono::milliseconds limit = std::chrono::seconds(20)) : limit_(limit) {}
    ~ReentryProbe() { finish(); }
    ReentryProbe(ReentryProbe const&) = delete;
    ReentryProbe& operator=(ReentryProbe const&) = delete;

    // Runs `call` on a new thread; true when it returned within the limit.
    bool reenter(std::function<void()> call) {
        auto state = std::make_shared<done_state>();
        std::thread t([call = std::move(call), state] {
            call();
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->cv.notify_all();
        });
        bool finished = false;
        {
            std::unique_lock lock(state->mutex);
            finished = state->cv.wait_for(lock, limit_, [&] { return state->done; });
        }
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(t));
        if (finished) ++finished_;
        return finished;
    }

    // Joins every thread started (from outside the call-out).
    void finish() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
    }

    // How many calls returned within the limit.
    int finished_in_time() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    struct done_state {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    int finished_ = 0;
};

}  // namespace support
