// Drives the platform main queue on the test's own thread until a condition holds,
// for tests of code that hands its results to the main queue. Real time bounds only
// the wait for a stuck test.
#pragma once

#include "base/MainQueue.hpp"

#include <chrono>
#include <functional>

namespace support {

// Runs main-queue work in 5 ms slices until done() is true; false when `limit` (real
// time) passed first.
inline bool driveMainQueue(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::mainQueue().runFor(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace support
