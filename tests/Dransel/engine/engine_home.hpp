// One temporary HOME for the whole engine test program: the engine's settings store and
// key table are process-wide and bind to the HOME of their first use. The program's task
// layer is released at its end, before that HOME is removed. Also the threads of the
// test process as the kernel lists them (/proc/self/task), for the checks that the
// engine's stop leaves none behind.
#pragma once

#include "libvelmora/engine/init_st.hpp"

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

// The start facts of a loopback engine (client type 204, 127.0.0.1, sandbox "ann").
libvelmora::init_st loopback_init();
// The local web server's port once it listens (real time, bounded); 0 without one.
int wait_for_web_server_port(std::chrono::milliseconds limit = std::chrono::seconds(30));
// The whole answer of one /command request (a fresh token) to the server at `port`.
std::string command_answer(int port, std::string const& json);
// Its JSON reply ("resp=<URL-encoded JSON>" decoded), empty when there is none.
std::string command_reply(int port, std::string const& json);

}  // namespace engine_test
