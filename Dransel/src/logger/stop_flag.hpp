// A writer thread's stop flag with a wait on the engine clock (platform::clock())
// that ends as soon as the flag is set, so stopping a writer never waits out its
// sleep and tests drive the writer's passes on a virtual clock.
// Threads: set/clear from any thread; wait on the writer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace libvelmora::logger {

class stop_flag {
public:
    explicit stop_flag(bool initial) : flag_(initial) {}

    bool is_set() const { return flag_.load(); }
    // Sets the flag and wakes a thread waiting in wait().
    void set();
    void clear() { flag_.store(false); }
    // Waits `ms` milliseconds of the engine clock, or less when the flag is set.
    // Returns whether the flag is set.
    bool wait(std::int32_t ms);

private:
    std::atomic<bool> flag_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace libvelmora::logger
