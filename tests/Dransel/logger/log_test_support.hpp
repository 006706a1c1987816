// Shared pieces of the log tests: a temporary home with "kxkernel.ini", a virtual
// engine clock that lives to the end of the process (a log writer may still wait on
// it while the process exits), and driving a writer's passes on that clock.
#pragma once

#include "base/Clock.hpp"
#include "libvelmora/utility/clock.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace log_test {

inline std::string documents() { return std::string(std::getenv("HOME")) + "/Documents"; }
inline std::string doc_file(std::string const& name) { return documents() + "/" + name; }

inline void write_ini(std::string const& text) {
    std::filesystem::create_directories(documents());
    support::writeFile(doc_file("kxkernel.ini"), text);
}

inline std::vector<std::string> lines_of(std::string const& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Installs a virtual clock for the rest of the process.
inline platform::VirtualClock& install_clock(
    platform::Clock::wall_time wall = std::chrono::system_clock::now()) {
    auto* clock = new platform::VirtualClock(std::chrono::steady_clock::now(), wall);
    platform::setClock(clock);
    return *clock;
}

// Moves run_time() to exactly `ms` (it must not have passed it yet).
inline void set_run_time(platform::VirtualClock& clock, std::int64_t ms) {
    clock.advance(std::chrono::milliseconds(ms - libvelmora::utility::run_time()));
}

// Lets a writer that sleeps on the clock run `passes` passes of `pass_ms` each and
// returns once it sleeps again.
inline void drive(platform::VirtualClock& clock, int passes, int pass_ms) {
    for (int i = 0; i < passes; ++i) {
        clock.waitForSleepers(1);
        clock.advance(std::chrono::milliseconds(pass_ms));
        clock.waitForSleepers(1);
    }
}

}  // namespace log_test
