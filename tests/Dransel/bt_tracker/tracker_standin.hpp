// The scripted Python HTTP tracker of the tracker tests
// (tests/support/python/http_tracker_standin.py, started through
// support::PythonStandIn) as a C++ fixture: replies by path, and the requests it
// recorded with their query fields decoded by Python's urllib.parse.
//
// Calls from the test's thread only; the stand-in runs in its own process, stopped by
// pid when the fixture goes.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bt_test {

struct recorded_request {
    std::string target;
    std::string path;
    std::string agent;
    std::vector<std::pair<std::string, std::string>> query;  // decoded bytes

    // The first value of a query field; "<absent>" when the field is not there.
    std::string field(std::string const& name) const {
        for (auto const& [k, v] : query)
            if (k == name) return v;
        return "<absent>";
    }
    bool has(std::string const& name) const { return field(name) != "<absent>"; }
};

inline std::string from_hex(std::string const& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class tracker_standin {
public:
    tracker_standin() { m_standin.start({m_standin.file("requests"), m_standin.file("replies")}); }

    int port() const { return m_standin.port(); }
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string const& path) const { return m_standin.url(path); }

    // The raw HTTP reply for requests to `path` from now on.
    void set_reply(std::string const& path, std::string const& raw) {
        std::string name = path.substr(1);
        for (auto& c : name)
            if (c == '/') c = '_';
        std::string const tmp = m_standin.file("replies/" + name + ".tmp");
        {
            std::ofstream out(tmp, std::ios::binary);
            out << raw;
        }
        std::filesystem::rename(tmp, m_standin.file("replies/" + name));
    }
    // A 200 reply with this body.
    void set_body(std::string const& path, std::string const& body) {
        set_reply(path, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    }

    std::vector<recorded_request> requests() const {
        std::vector<recorded_request> out;
        for (auto const& name : support::recordedRequests(m_standin.file("requests"))) {
            std::istringstream in(name);
            recorded_request r;
            std::string line;
            while (std::getline(in, line)) {
                auto const sp = line.find(' ');
                std::string const key = line.substr(0, sp);
                std::string const rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
                if (key == "target") r.target = rest;
                else if (key == "path") r.path = rest;
                else if (key == "agent") r.agent = rest;
                else if (key == "q") {
                    auto const sp2 = rest.find(' ');
                    r.query.emplace_back(rest.substr(0, sp2),
                                         sp2 == std::string::npos ? std::string() : from_hex(rest.substr(sp2 + 1)));
                }
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // Polls (real time) until at least n requests are recorded.
    std::vector<recorded_request> wait_for_requests(std::size_t n,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        auto const end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto r = requests();
            if (r.size() >= n || std::chrono::steady_clock::now() > end) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    support::PythonStandIn m_standin{"http_tracker_standin.py"};
};

}  // namespace bt_test
