// One "/play?" GET timed by the play road benchmarks (bench/first_road.cpp,
// bench/play_scheduler.cpp): the request sent on a new loopback connection and the
// answer read to its end, with the bytes received, the body's share of them and the
// time to the first body byte. Header-only; uses the tests' raw loopback HTTP client.
#pragma once

#include "support/RawHttp.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace play_fetch {

struct answer_figures {
    std::uint64_t received = 0;   // every byte of the answer, head included
    std::uint64_t body = 0;       // the bytes after the head
    double first_body_ms = -1;    // from the request to the first body byte; -1 with no body
};

// Sends `request` to 127.0.0.1:`port` and reads until the server closes. No receive
// time-out: a long stall shows in the figures rather than cutting a run short. All
// zero (and -1) when no connection could be made.
inline answer_figures fetch_answer(std::uint16_t port, std::string const& request) {
    answer_figures figures;
    int const fd = support::connectTcp(port, "127.0.0.1", 0);
    if (fd < 0) return figures;
    auto const t0 = std::chrono::steady_clock::now();
    support::sendAll(fd, request);
    std::vector<char> buf(1 << 20);
    std::string head;
    std::size_t head_size = 0;  // through the blank line, once the first body byte came
    for (;;) {
        ssize_t const n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        figures.received += static_cast<std::uint64_t>(n);
        if (head_size != 0) continue;
        head.append(buf.data(), static_cast<std::size_t>(n));
        auto const end = head.find("\r\n\r\n");
        if (end != std::string::npos && head.size() > end + 4) {
            head_size = end + 4;
            figures.first_body_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    ::close(fd);
    if (head_size != 0) figures.body = figures.received - head_size;
    return figures;
}

}  // namespace play_fetch
