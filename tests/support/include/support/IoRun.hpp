// Drives a Boost.Asio io_context on the test's own thread until a condition holds.
// Real time bounds only the wait for a stuck test; time-driven code under test
// reads the virtual clock, which the test advances itself.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <thread>

namespace support {

// Runs handlers of `io` until done() is true; false when `limit` (real time) passed.
inline bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (io.stopped()) io.restart();
        if (io.run_one_for(std::chrono::milliseconds(2)) == 0 && io.stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs ready handlers of `io` for `span` of real time (to show that nothing more
// happens without the clock moving).
inline void runFor(boost::asio::io_context& io, std::chrono::milliseconds span) {
    auto const end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (io.stopped()) io.restart();
        if (io.run_one_for(std::chrono::milliseconds(1)) == 0 && io.stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace support
