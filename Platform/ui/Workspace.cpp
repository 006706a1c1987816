// The workspace's opener, started with posix_spawnp and reaped by a waiting thread.
#include "ui/Workspace.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>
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

bool Workspace::launch(const std::string& argument) {
    const std::string program = openProgram();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace platform::ui
