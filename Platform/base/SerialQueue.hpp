// A serial queue with a thread of its own: blocks run one at a time, in the order
// they were queued, on that thread. Stands in for a serial dispatch queue; async(),
// sync(), after() and repeat() come from the shared core (base/QueueCore.hpp).
//
// Threads: every block and every timer callback runs on the queue's own thread (a
// WorkerThread named by the label, cut to 15 bytes).
// async(), sync(), after() and repeat() may be called from any thread, the queue's
// own included. Timers follow platform::clock(), or the clock the queue was made
// with, so under a VirtualClock a delayed block runs once virtual time passes its
// deadline; while the queue waits for a timer it counts as one of that clock's
// sleepers. A test keeps the VirtualClock installed (or the queue's own clock) alive
// until its queues are destroyed.
#pragma once

#include "base/QueueCore.hpp"
#include "base/WorkerThread.hpp"

#include <string>

namespace platform {

class SerialQueue final : public QueueCore {
public:
    // Starts the queue's thread. The label names the queue in diagnostics and names its
    // thread. Throws std::system_error when no thread can be made.
    explicit SerialQueue(std::string label = "serial");
    // A queue whose timers follow `clock` instead of platform::clock() (an object that
    // keeps time by a clock of its own, as a test's VirtualClock); `clock` outlives it.
    SerialQueue(std::string label, Clock& clock);
    // Runs every block already queued (and those they queue in turn, and timers due
    // by then), drops timers not yet due, then joins the thread. Must not be called
    // from the queue's own thread (that aborts with a message).
    ~SerialQueue();

    // True on the queue's own thread.
    bool isCurrent() const override;

private:
    void start();
    void run();

    bool stopping_ = false; // guarded by the core's lock
    WorkerThread thread_;
};

} // namespace platform
