// Shared pieces of the tuner client and media-server tests: the tuner stand-in
// (tests/support/python/tuner_standin.py) on a loopback address of its own with its
// recorded requests, the tuner hosts of the settings, a TCP port on 127.0.0.1 that
// listens or refuses, address helpers, and a real-time poll for events outside the
// engine clock's reach (a safety net, bounded).
#pragma once

#include "libvelmora/logger/profile.hpp"
#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The tuner hosts a lookup asks ("deployment" keys); an empty host is not asked.
inline void set_tuner_hosts(std::string const& h1, int p1, std::string const& h2 = "", int p2 = 8000) {
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.tuner_1", h1);
    store.setString("deployment.tuner_port_1", std::to_string(p1));
    store.setString("deployment.tuner_2", h2);
    store.setString("deployment.tuner_port_2", std::to_string(p2));
}

// A TCP listener on 127.0.0.1 at a kernel-chosen port (its backlog completes a
// connect); with listen off, the port refuses.
struct loopback_port {
    int fd = -1;
    std::uint16_t port = 0;
    explicit loopback_port(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (listening) {
            ::listen(fd, 8);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    ~loopback_port() {
        if (fd >= 0) ::close(fd);
    }
    loopback_port(loopback_port const&) = delete;
    loopback_port& operator=(loopback_port const&) = delete;
};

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
