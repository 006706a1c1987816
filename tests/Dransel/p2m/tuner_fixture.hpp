// Shared pieces of the tuner client tests: the tuner stand-in
// (tests/support/python/tuner_standin.py) on a loopback address of its own with its
// recorded requests, address helpers, and a real-time poll for events outside the
// engine clock's reach (a safety net, bounded).
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tuner_test {

inline std::uint32_t ip_of(char const* dotted) { return ntohl(inet_addr(dotted)); }

template <class Pred>
bool wait_real(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A tuner stand-in on `bind` answering the i-th connection with answer i of `script`
// (a JSON list).
class tuner_standin {
public:
    explicit tuner_standin(std::string const& script, char const* bind = "127.0.0.6")
        : process_("tuner_standin.py"), bind_(bind) {
        std::ofstream(process_.file("script.json")) << script;
        process_.start({process_.file("script.json"), bind});
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(process_.port()); }
    std::string host() const { return bind_; }
    sockaddr_in address() const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(bind_);
        a.sin_port = htons(port());
        return a;
    }
    // The recorded requests: "ok" or "bad:<what>", a newline, the restored bytes.
    std::vector<std::string> requests() const {
        const std::string marker = process_.file("script.json");
        return support::recordedRequests(marker.substr(0, marker.rfind('/')));
    }
    std::string log() const { return process_.log(); }

private:
    support::PythonStandIn process_;
    char const* bind_;
};

}  // namespace tuner_test
