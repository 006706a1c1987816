/*
 * Counts a process's threads by name from the comm files under /proc; a process that is already
 * gone gives an empty map.
 */
#include "support/ThreadNames.hpp"

#include "support/TempDir.hpp"

#include <filesystem>
#include <system_error>

namespace support {

std::map<std::string, int> threadNames(pid_t pid) {
    std::map<std::string, int> names;
    std::error_code ec;
    for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = readFile(task.path().string() + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        // A thread that ends between the listing and the read has an empty name and is left out.
        if (!comm.empty()) ++names[comm];
    }
    return names;
}

}  // namespace support
