// The sequential loopback request recorder (tests/support/python/request_recorder.py).
#include "support/RequestRecorder.hpp"

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace support {

RequestRecorder::RequestRecorder(int status, int port) : standIn_("request_recorder.py") {
    // Made before the start, so that the folder passed as the last argument already exists when
    // the script runs.
    std::filesystem::create_directory(standIn_.file("requests"));
    standIn_.start({std::to_string(port), std::to_string(status), standIn_.file("requests")});
}

RequestRecorder::~RequestRecorder() = default;

std::vector<std::string> RequestRecorder::requests() const { return recordedRequests(standIn_.file("requests")); }

std::vector<std::string> RequestRecorder::waitForRequests(std::size_t n,
                                                          std::chrono::milliseconds limit) const {
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto got = requests();
        // The requests are read before the clock is looked at, so even a zero limit gets one look.
        // After the limit the result may hold fewer than `n`, which the caller must check.
        if (got.size() >= n || std::chrono::steady_clock::now() > end) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the four characters from 4 on, "/a?b", are
// returned. A first line without exactly two spaces gives an empty string.
std::string requestTarget(const std::string& request) {
    const std::string line = request.substr(0, request.find("\r\n"));
    const auto first = line.find(' ');
    if (first == std::string::npos) return {};
    const auto second = line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return {};
    return line.substr(first + 1, second - first - 1);
}

}  // namespace support
