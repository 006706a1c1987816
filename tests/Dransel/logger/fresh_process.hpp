// Runs a test of this program again in a new process, so the settings singletons
// (the store of "kxkernel.ini", the settings thread, the once-per-process download)
// start fresh whatever ran before in the same process. A test begins with
//
//     RUN_IN_FRESH_PROCESS();
//
// In the parent this starts /proc/self/exe with a filter naming only the current test
// and returns after checking that it passed (its output is shown when it did not);
// in the new process the macro does nothing and the test body runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/TempDir.hpp"

extern char** environ;

namespace fresh_process {

inline constexpr char child_variable[] = "VELMORA_FRESH_PROCESS";

// True inside a process started by run_test.
inline bool is_child() { return std::getenv(child_variable) != nullptr; }

struct outcome {
    bool passed = false;
    std::string output;
};

// Runs one test ("Suite.Name") of this program in a new process, with the current
// environment plus `env` (name, value) and the child marker.
inline outcome run_test(std::string const& name,
                        std::vector<std::pair<std::string, std::string>> const& env = {}) {
    support::TempDir dir;
    std::string const log = dir.file("output");

    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string const entry(*e);
        bool replaced = entry.rfind(std::string(child_variable) + "=", 0) == 0;
        for (auto const& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) variables.push_back(entry);
    }
    variables.push_back(std::string(child_variable) + "=1");
    for (auto const& [k, v] : env) variables.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + name;
    std::vector<char*> argv{program.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int const rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    outcome result;
    if (rc != 0) {
        result.output = "cannot start " + program;
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    result.output = support::readFile(log);
    result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    result.output.find("[  PASSED  ] 1 test.") != std::string::npos;
    return result;
}

// "Suite.Name" of the running test.
inline std::string current_test() {
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace fresh_process

#define RUN_IN_FRESH_PROCESS()                                                     \
    do {                                                                           \
        if (!::fresh_process::is_child()) {                                        \
            auto const fresh_outcome =                                             \
                ::fresh_process::run_test(::fresh_process::current_test());        \
            EXPECT_TRUE(fresh_outcome.passed) << fresh_outcome.output;             \
            return;                                                                \
        }                                                                          \
    } while (false)
