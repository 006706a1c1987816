// Small helpers the NAT detector tests share: an IPv4 endpoint, a count of log lines,
// a bounded poll for an event, and the narrow table filled before threads start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <thread>

namespace nat_test {

// AF_INET endpoint; the port in host order.
inline sockaddr_in ep(char const* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    a.sin_port = htons(port);
    return a;
}

// Lines of `log` that contain `needle`.
inline std::size_t count_lines(std::string const& log, std::string const& needle) {
    std::size_t n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
}

// Polls (real time) until pred holds; the limit is only a safety net for a loaded
// machine.
template <class P>
bool until(P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// As the engine's start does: fills the global locale's ctype<char> narrow table, which
// libstdc++ fills lazily with unlocked writes, before threads format with boost::format
// (tests that run network I/O without the engine's start).
inline void fill_narrow_table() {
    auto const& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '?');
}

// Runs `stop` (a stop of services whose threads sleep on the virtual clock) on a thread
// of its own while moving the clock on, so their waits end; returns once it is done.
template <class Clock>
void stop_moving_clock(Clock& clock, std::function<void()> const& stop) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        stop();
        done = true;
    });
    while (!done) {
        clock.advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopper.join();
}

}  // namespace nat_test
