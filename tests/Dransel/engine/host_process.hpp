// dransel-host as a child of the test, started with its own HOME and its standard
// output read through a pipe; and the "/command" road to it as the interface layer
// takes it (the JSON form-encoded with a token, the "resp=" answer decoded).
// Header-only; the test programs of this folder include it.
#pragma once

#include "libvelmora/utility/url.hpp"

#include "support/RawHttp.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace engine_test {

// What this program runs under: g++ says so with __SANITIZE_THREAD__ and
// __SANITIZE_ADDRESS__, clang through __has_feature, which g++ 12 lacks and cannot parse
// in an #if that also asks whether it exists (hence the macro).
#if defined(__has_feature)
#define HOST_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define HOST_TEST_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_THREAD__) || HOST_TEST_HAS_FEATURE(thread_sanitizer)
constexpr bool under_thread_checker = true;
#else
constexpr bool under_thread_checker = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || HOST_TEST_HAS_FEATURE(address_sanitizer)
constexpr bool under_address_checker = true;
#else
constexpr bool under_address_checker = false;
#endif

// Whether the host's HOME gets UPnP off before the start (its gateway search would
// leave loopback) or keeps what its settings say (inside a private network namespace).
enum class upnp_setting { off, as_configured };

// Which of the host's streams the test reads: standard output alone, or standard error
// with it (both through the one pipe).
enum class host_streams { stdout_only, stdout_and_stderr };

// The user a host runs as: the test's own (uid -1), or another one (the test runs as
// root), switched to by setpriv, which then runs the host in its own process.
struct host_user {
    int uid = -1;
    int gid = -1;
};

// dransel-host started with HOME=`home`; stopped by its pid (SIGKILL) when still running
// at the end.
class host_process {
public:
    explicit host_process(std::string const& home, upnp_setting upnp = upnp_setting::off,
                          host_streams streams = host_streams::stdout_only, host_user user = {}) {
        if (upnp == upnp_setting::off) support::engineHomeWithoutUpnp(home);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (streams == host_streams::stdout_and_stderr)
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0) env_text.emplace_back(*e);
        env_text.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {DRANSEL_HOST_PROGRAM};
        if (user.uid >= 0)
            args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                    "--clear-groups", "--", DRANSEL_HOST_PROGRAM};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~host_process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads output until `pattern` matches it or `limit` passes; the first group.
    std::string wait_for(std::regex const& pattern, std::chrono::milliseconds limit) {
        auto const end = std::chrono::steady_clock::now() + limit;
        std::smatch m;
        while (!std::regex_search(text_, m, pattern)) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return {};
        }
        return m.size() > 1 ? m[1].str() : m[0].str();
    }

    // The port the host announced, 0 when it did not within 30 s.
    int port() {
        return std::atoi(wait_for(std::regex("listening http://127\\.0\\.0\\.1:(\\d+)\n"), std::chrono::seconds(30)).c_str());
    }

    // Sends the signal and waits (at most 30 s) for the exit; the exit code, or -1 when
    // the host did not exit normally in time.
    int stop(int signal_number) {
        ::kill(pid_, signal_number);
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            read_some(10);
        }
        reaped_ = true;
        while (read_some(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits (at most `limit`) for the host to exit by itself; its exit code, or -1 when
    // it still runs or did not exit normally.
    int wait_exit(std::chrono::milliseconds limit) {
        auto const end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            read_some(10);
        }
        reaped_ = true;
        while (read_some(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string const& output() const { return text_; }
    pid_t pid() const { return pid_; }

private:
    bool read_some(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t const n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        text_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string text_;
};


// Polls `done` every 20 ms of real time until it holds; false once `limit` passed.
inline bool wait_until(std::function<bool()> const& done, std::chrono::seconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One JSON command to the host at `port` with `token`: the decoded JSON of its "resp="
// answer, empty when the road failed (no answer, a status other than 200).
inline std::string host_post(int port, std::string const& json, std::string const& token) {
    if (token.empty()) return {};
    std::string const body = "data=" + libvelmora::utility::url_encode(json) + "&token=" + token;
    std::string const answer = support::rawRoundTrip(
        static_cast<std::uint16_t>(port),
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return {};
    std::size_t const at = answer.find("\r\n\r\nresp=");
    if (at == std::string::npos) return {};
    return libvelmora::utility::url_decode(answer.substr(at + 9));
}

// `text` as a JSON string (quotes and backslashes escaped).
inline std::string quoted(std::string const& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The integer after "key": in `json` at or after `from`, or `fallback`.
inline long long json_int(std::string const& json, std::string const& key, long long fallback = -1,
                          std::size_t from = 0) {
    std::regex const pattern("\"" + key + "\":\\s*(-?\\d+)");
    std::smatch m;
    std::string const rest = json.substr(std::min(from, json.size()));
    return std::regex_search(rest, m, pattern) ? std::atoll(m[1].str().c_str()) : fallback;
}

}  // namespace engine_test
