// The file thread: piece storage's one background thread. Each cycle runs the piece
// cache's pass (restores, idle clearing, verification and write-out), then serves the
// header hasher's pending request, then waits 100 ms on the process clock
// (platform::clock()). When neither has work left it then sleeps until a producer
// wakes it (wake_current) or the cache's idle clearing is due. Every wait ends at once
// when stop is called.
//
// Threads: start, stop and finalize from the thread that starts or stops piece
// storage (engine start-up, tests); the loop runs on the file thread it creates.
#pragma once

#include "base/WorkerThread.hpp"

#include <cstdint>

namespace libvelmora::file_io {

class file_thread {
public:
    static constexpr int cycle_ms = 100;

    // The singleton, made on first use (safe against concurrent first calls).
    static file_thread& instance();
    // Destroys the piece cache, then the file pool, then this object, and clears the
    // instance. Call only after stop (or without start).
    static void finalize();

    file_thread(file_thread const&) = delete;
    file_thread& operator=(file_thread const&) = delete;

    // Creates the thread running the loop; a second start while it runs does nothing. 0.
    int start();
    // Sets the stop flag, wakes the wait and joins the thread. 0.
    int stop();
    // Whether the thread has been started and not stopped.
    bool is_running() const { return worker_.joinable(); }
    // Work has come (a finished piece, a restore, a header to hash): ends the thread's
    // sleep for want of work, or the next one. Nothing when no file thread was made.
    // Any thread.
    static void wake_current();

private:
    file_thread() = default;
    ~file_thread();
    void run();

    platform::WorkerThread worker_{"file-thread"};
};

}  // namespace libvelmora::file_io
