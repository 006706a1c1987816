// Fixtures of the engine proxy's tests: the program's temporary HOME, a scripted
// stand-in for the engine's local web server (tests/support/python/engine_standin.py)
// with an engine table that answers its port, a dransel-host child, and a guard that
// leaves the proxy released and on the system clock after each test.
#pragma once

#include "libvelmora/proxy/proxy_utility.hpp"

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace proxy_test {

// The program's HOME (made before the first test, removed after the last).
std::string const& program_home();

// One request as the stand-in saw it.
struct seen_request {
    int connection = 0;     // the stand-in's number of the connection it came on
    std::string bytes;      // head and body
    std::string path() const;   // the request target without its query
    std::string head() const;
    std::string body() const;
    // The raw (still encoded) value of a form field of the body.
    std::string field(std::string const& name) const;
};

// The engine stand-in; `script` is the JSON of engine_standin.py's script file.
class engine_standin {
public:
    explicit engine_standin(std::string const& script);
    int port() const { return standin_.port(); }
    std::vector<seen_request> requests() const;
    // Requests whose path is `path`.
    std::vector<seen_request> requests_to(std::string const& path) const;
    // Waits (real time, at most 10 s) until at least n requests were recorded.
    bool wait_for_requests(std::size_t n) const;

private:
    support::PythonStandIn standin_;
};

// Installs an engine table for one scope: start and release do nothing (counted) but
// call `on_start` / `on_release` when set, the port is `port` (settable), reset is
// counted and calls `on_reset` when set.
class scoped_entries {
public:
    explicit scoped_entries(int port);
    ~scoped_entries();
    std::atomic<int> port{0};
    std::atomic<int> starts{0};
    std::atomic<int> releases{0};
    std::atomic<int> resets{0};
    std::function<void()> on_reset;
    std::function<void()> on_start;
    std::function<void()> on_release;

private:
    libvelmora::proxy::engine_entries previous_;
};

// Releases the proxy and restores the system clock at the end of a test.
struct proxy_guard {
    ~proxy_guard();
};

// dransel-host started with HOME=`home`; its port once it listens.
class host_child {
public:
    explicit host_child(std::string home);
    ~host_child();
    // Starts it and waits (real time, at most 30 s) for its port; 0 when it did not come.
    int start();
    void stop();
    int port() const { return port_.load(); }
    std::string output() const;

private:
    std::string home_;
    support::TempDir logs_;
    int runs_ = 0;
    std::atomic<int> port_{0};
    std::unique_ptr<support::ChildProcess> process_;
};

// The proxy started against a stand-in port with the usual facts.
int init_with_facts();

// A query of every task with every field, as the proxy tests send it.
inline constexpr char query[] = "{\"cmd\":2,\"param\":{\"infohash_list\":[],\"mode\":65535,\"file_mode\":511}}";

}  // namespace proxy_test
