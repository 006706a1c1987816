// Helpers of the crash tests: running the crash program as a child with a bounded
// wait, the stand-in crash-log host, and reading folders and zip archives.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace crashtest {

struct ChildResult {
    bool ended = false;  // false: still running after the limit (then killed)
    int status = 0;      // waitpid status
    std::chrono::milliseconds took {0};
    std::chrono::steady_clock::time_point endedAt;
    bool signalled(int signal) const { return ended && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
    bool exitedZero() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The sanitizers leave the four fatal signals to the program's own hooks.
inline std::map<std::string, std::string> childEnvironment() {
    return {
        {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:"
                         "detect_stack_use_after_return=0:use_sigaltstack=0:allow_user_segv_handler=1:"
                         "detect_leaks=0"},
        {"UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0"},
        {"TZ", "XYZ-3"},
    };
}

// Runs argv with the current environment plus `extra`, standard output to
// `stdoutPath` (or /dev/null), and waits at most `limit` (real time, polled).
inline ChildResult runChild(const std::vector<std::string>& argv, std::map<std::string, std::string> extra,
                            const std::string& stdoutPath = "/dev/null",
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    for (auto& [k, v] : childEnvironment()) extra.emplace(k, v);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        envText.push_back(entry);
    }
    for (auto& [k, v] : extra) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out >= 0) ::dup2(out, 1);
        if (null >= 0) ::dup2(null, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ChildResult result;
    if (pid < 0) return result;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.ended = true;
            result.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.endedAt = std::chrono::steady_clock::now();
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
}

// The stand-in crash-log host (tests/support/python/upload_standin.py): answers
// request n by plan[n-1].
class UploadStandIn {
public:
    explicit UploadStandIn(const std::string& plan) : standIn_("upload_standin.py") {
        ::mkdir(standIn_.file("requests").c_str(), 0700);
        standIn_.start({standIn_.file("requests"), plan});
    }
    int port() const { return standIn_.port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(standIn_.port()); }
    // The raw requests recorded so far, in arrival order.
    std::vector<std::string> requests() const { return support::recordedRequests(standIn_.file("requests")); }

private:
    support::PythonStandIn standIn_;
};

// Names in a folder (not "." or ".."), sorted; empty when it cannot be listed.
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `unzip -p` of the archive (every entry's bytes) and `unzip -Z1` (entry names).
inline std::string unzipContent(const std::string& archive) {
    return support::runCommand("unzip -p " + shellQuote(archive));
}
inline std::string unzipNames(const std::string& archive) {
    return support::runCommand("unzip -Z1 " + shellQuote(archive));
}

} // namespace crashtest
