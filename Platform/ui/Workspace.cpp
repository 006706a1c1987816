// The workspace's opener, started through a middle process that leaves at once, so the
// opener is adopted and reaped by init and no thread of ours waits for it.
#include "ui/Workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

extern char** environ;

namespace platform::ui {

namespace {
std::mutex g_mutex;
std::string g_program = "xdg-open";
} // namespace

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

void Workspace::setOpenProgram(std::string program) {
    std::lock_guard lock(g_mutex);
    g_program = std::move(program);
}

std::string Workspace::openProgram() const {
    std::lock_guard lock(g_mutex);
    return g_program;
}

bool Workspace::openFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Absolute, so that a name starting with "-" is never read as an option.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    if (ec) return false;
    return launch(absolute);
}

bool Workspace::openURL(const std::string& url) {
    // A scheme first (letter, then letters, digits, "+", "-", "."), then ":".
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    if (url.find('\0') != std::string::npos) return false;
    return launch(url);
}

namespace {
// The opener's file: a name with a "/" as it stands, else the first executable of that
// name in PATH. Looked up before forking, so the child only calls execve.
std::string resolveProgram(const std::string& program) {
    if (program.empty() || program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return {};
}
} // namespace

bool Workspace::hasOpener() const {
    const std::string program = resolveProgram(openProgram());
    return !program.empty() && ::access(program.c_str(), X_OK) == 0;
}

bool Workspace::launch(const std::string& argument) {
    const std::string program = resolveProgram(openProgram());
    if (program.empty()) return false;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    // The exec's failure comes back through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process starts the opener and leaves at once: the opener is then
        // adopted by init, which reaps it, so nothing in this process waits for it.
        // Only async-signal-safe calls from here on (the parent may have threads).
        ::close(report[0]);
        const pid_t opener = ::fork();
        if (opener == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            if (in >= 0 && in != STDIN_FILENO) {
                ::dup2(in, STDIN_FILENO);
                ::close(in);
            }
            ::execve(program.c_str(), argv.data(), environ);
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        if (opener < 0) {
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return n == 0;
}

} // namespace platform::ui
