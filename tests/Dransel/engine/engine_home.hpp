// One temporary HOME for the whole engine test program: the engine's settings store and
// key table are process-wide and bind to the HOME of their first use. The program's task
// layer is released at its end, before that HOME is removed. Also the threads of the
// test process as the kernel lists them (/proc/self/task), for the checks that the
// engine's stop leaves none behind.
#pragma once

#include "support/TempDir.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace engine_test {

// The program's HOME (made on the first call, removed when the program ends).
std::string const& engine_home();

// Threads of this process now (entries of /proc/self/task).
std::size_t thread_count();
// "<tid>:<name>" of each thread, for failure messages.
std::string thread_names();
// Waits (real time, at most `limit`) until the process has `count` threads; a thread
// that has been joined can stay listed for a moment while the kernel finishes it.
bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
// True when the thread `tid` of this process is blocked in the futex system call (a
// mutex or condition wait), from /proc/self/task/<tid>/syscall.
bool blocked_in_futex(pid_t tid);

}  // namespace engine_test
