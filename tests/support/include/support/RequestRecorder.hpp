// A loopback HTTP request recorder (tests/support/python/request_recorder.py) that
// serves one connection at a time, in the order the connections arrive: it reads the
// request up to the end of its header, records those bytes, answers with a fixed
// status line and no body, and closes. So requests sent one after another are
// recorded in sending order, and every connection is recorded, even one that sent
// nothing.
#pragma once

#include "support/PythonStandIn.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace support {

class RequestRecorder {
public:
    // Listens on 127.0.0.1 at `port` (0: a free port) and answers every request with
    // `status` (e.g. 200, 404, 500). Throws std::runtime_error when it does not start.
    explicit RequestRecorder(int status = 200, int port = 0);
    ~RequestRecorder();
    RequestRecorder(const RequestRecorder&) = delete;
    RequestRecorder& operator=(const RequestRecorder&) = delete;

    int port() const { return standIn_.port(); }
    // The header bytes of every connection so far (empty for one that sent nothing),
    // in arrival order.
    std::vector<std::string> requests() const;
    // Polls (real time) until at least n connections are recorded or `limit` passes;
    // returns what was recorded.
    std::vector<std::string> waitForRequests(std::size_t n,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    PythonStandIn standIn_;
};

// The request target of a recorded request ("/a?b=c" from "GET /a?b=c HTTP/1.1\r\n...");
// empty when the first line does not have three words.
std::string requestTarget(const std::string& request);

}  // namespace support
