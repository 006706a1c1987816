// Stop flag with an engine-clock wait.
#include "stop_flag.hpp"

#include "base/Clock.hpp"

#include <chrono>

namespace libvelmora::logger {

// The flag is stored under the mutex that the waiting side holds when it checks it, so a notify
// cannot slip in between that check and the sleep and be lost.
void stop_flag::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_.store(true);
    }
    cv_.notify_all();
}

bool stop_flag::wait(std::int32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    platform::Clock& clock = platform::clock();
    auto const deadline = clock.now() + std::chrono::milliseconds(ms);
    while (!flag_.load() && clock.now() < deadline) clock.waitUntil(lock, cv_, deadline);
    return flag_.load();
}

}  // namespace libvelmora::logger
