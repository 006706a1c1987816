// The proxy tests' fixtures (see proxy_fixture.hpp).
#include "proxy_fixture.hpp"

#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"

#include "support/ProgramHome.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

namespace proxy_test {

namespace {

// The in-process engine's stop leaves its task loader alone: the program ends the task
// layer (joining the loader) before its HOME goes away, as dransel-host does.
[[maybe_unused]] bool const release_tasks_at_end = [] {
    support::atProgramHomeEnd([] { libvelmora::task::release(); });
    return true;
}();

}  // namespace

std::string const& program_home() { return support::programHome(); }

// Takes what stands between the first blank and the next blank or question mark. In "POST /command
// HTTP/1.1" the blanks are at 4 and 13, so the 8 characters from 5 on give "/command".
std::string seen_request::path() const {
    std::size_t const a = bytes.find(' ');
    std::size_t const b = bytes.find_first_of(" ?", a + 1);
    return a == std::string::npos ? std::string() : bytes.substr(a + 1, b - a - 1);
}

// Keeps the empty line that ends the head, so the last header still has its "\r\n" and can be
// searched for together with it.
std::string seen_request::head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }

std::string seen_request::body() const {
    std::size_t const end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

std::string seen_request::field(std::string const& name) const {
    // The "&" put in front lets the first field match like the others and keeps a name from
    // matching the tail of a longer key. In "data=x&token=y" the name "token" is found at 7 and
    // its value starts at 14. A missing field gives the same empty text as an empty value.
    std::string const b = "&" + body();
    std::size_t const at = b.find("&" + name + "=");
    if (at == std::string::npos) return {};
    std::size_t const start = at + name.size() + 2;
    return b.substr(start, b.find('&', start) - start);
}

engine_standin::engine_standin(std::string const& script) : standin_("engine_standin.py") {
    std::filesystem::create_directory(standin_.file("requests"));
    support::writeFile(standin_.file("script.json"), script);
    standin_.start({standin_.file("script.json"), standin_.file("requests")});
}

std::vector<seen_request> engine_standin::requests() const {
    std::vector<seen_request> out;
    for (auto const& r : support::recordedRequests(standin_.file("requests"))) {
        // A record's first line is the connection's number; the rest is the request as it came.
        std::size_t const nl = r.find('\n');
        out.push_back({std::atoi(r.substr(0, nl).c_str()), r.substr(nl + 1)});
    }
    return out;
}

std::vector<seen_request> engine_standin::requests_to(std::string const& path) const {
    std::vector<seen_request> out;
    for (auto& r : requests())
        if (r.path() == path) out.push_back(std::move(r));
    return out;
}

bool engine_standin::wait_for_requests(std::size_t n) const {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests().size() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

scoped_entries::scoped_entries(int p) {
    port = p;
    libvelmora::proxy::engine_entries e;
    // The functions hold `this`, so the object has to stay in place until the destructor has taken
    // the table out again.
    e.initialize = [this](libvelmora::init_st const&) {
        ++starts;
        if (on_start) on_start();
        return 0;
    };
    e.release = [this] {
        ++releases;
        if (on_release) on_release();
        return 0;
    };
    e.reset_io = [this] {
        ++resets;
        if (on_reset) on_reset();
        return 0;
    };
    // Read at each call, so a test can move the engine to another port by assigning `port`.
    e.port = [this] { return port.load(); };
    previous_ = libvelmora::proxy::set_engine_entries(e);
}

scoped_entries::~scoped_entries() {
    // The release comes first because it still goes through this table and calls `on_release`; a
    // hook left set must not refer to locals that are gone by then.
    libvelmora::proxy::release_service();
    libvelmora::proxy::set_engine_entries(previous_);
}

proxy_guard::~proxy_guard() {
    libvelmora::proxy::release_service();
    libvelmora::proxy::set_clock(nullptr);
}

host_child::host_child(std::string home) : home_(std::move(home)) {}

host_child::~host_child() { stop(); }

int host_child::start() {
    stop();
    // Each run writes a log of its own, so a restart cannot find the port line of the run before.
    std::string const log = logs_.file("host-" + std::to_string(runs_++) + ".out");
    support::engineHomeWithoutUpnp(home_);
    process_ = std::make_unique<support::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "HOME=" + home_, DRANSEL_HOST_PROGRAM}, log);
    // The line end is part of the pattern, so a half-written port (51 of 51234) does not match
    // yet.
    std::regex const listening("listening http://127\\.0\\.0\\.1:(\\d+)\n");
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A child that exits ends the wait early, and `port_` is then still the 0 that stop() set.
    while (std::chrono::steady_clock::now() < end && process_->running()) {
        std::smatch m;
        std::string const text = support::readFile(log);
        if (std::regex_search(text, m, listening)) {
            port_ = std::atoi(m[1].str().c_str());
            return port_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

void host_child::stop() {
    port_ = 0;
    if (process_) process_->stop();
    process_.reset();
}

std::string host_child::output() const {
    std::string out;
    for (int i = 0; i < runs_; ++i) out += support::readFile(logs_.file("host-" + std::to_string(i) + ".out"));
    return out;
}

int init_with_facts() {
    return libvelmora::proxy::init_service("0A1B2C3D4E5F", "127.0.0.1", "1.0.1.1", "tester", 204);
}

}  // namespace proxy_test
