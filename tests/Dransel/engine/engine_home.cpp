// The engine test program's HOME, the end of the program's task layer, and the
// process's thread list.
#include "engine_home.hpp"

#include "libvelmora/task/task_interface_for_engine.hpp"
#include "support/ProgramHome.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace engine_test {

namespace {

// The engine stop leaves the task loader alone; like dransel-host, the program ends the
// task layer (joining the loader) before its HOME goes away.
[[maybe_unused]] bool const release_tasks_at_end = [] {
    support::atProgramHomeEnd([] { libvelmora::task::release(); });
    return true;
}();

}  // namespace

std::string const& engine_home() { return support::programHome(); }

std::size_t thread_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::string thread_names() {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        out += it->path().filename().string() + ":" + name + " ";
    }
    return out;
}

bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (thread_count() != count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool blocked_in_futex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_futex;
}

}  // namespace engine_test
