// The entry point of crash capture that the application makes at launch:
// initlizeCrashHandler() gives the calling thread an alternate signal stack, then
// queues the start block (pending report of an earlier crash saved and zipped, this
// run's hooks installed, the zipped logs uploaded) and returns at once.
//
// Switches (defaults: the product constants): crashLogSwitch 1 turns everything on;
// generateVersion 1 uses the crash reporter (platform::CrashHooks taken by kind), 0
// the own handlers (the same hooks; the log is named by the crash moment), any other
// value neither.
//
// Threads: the start block and the whole upload pass run on one serial queue (by
// default a process-wide background queue, "crash"); the block keeps the manager
// alive until it ends. appTerminated() may be called from any thread.
#pragma once

#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/crash/KXCrashLogReporter.hpp"

#include <memory>
#include <mutex>

namespace platform {
class SerialQueue;
}

namespace corbelle {

class KXCrashManager : public std::enable_shared_from_this<KXCrashManager> {
public:
    struct Options {
        int crashLogSwitch = CRASH_LOG_SWITCH;
        int generateVersion = CRASH_GENERATE_VERSION;
        // The queue of the start block; nullptr: the process-wide "crash" queue.
        platform::SerialQueue* queue = nullptr;
        // For the uploader that reportCrashLog makes.
        KXCrashLogReporter::Options reporter;
    };

    static std::shared_ptr<KXCrashManager> create();
    static std::shared_ptr<KXCrashManager> create(Options options);

    // Starts capture and upload; returns at once.
    void initlizeCrashHandler();
    // A crash after this is no longer logged.
    void appTerminated();
    // Makes the uploader on the first call and sends it report().
    void reportCrashLog();

    std::shared_ptr<KXCrashLogReporter> logReporter() const;
    // The process-wide background queue of the start block. Never destroyed.
    static platform::SerialQueue& globalQueue();

private:
    explicit KXCrashManager(Options options);
    void startBlock();

    Options options_;
    mutable std::mutex mutex_;
    std::shared_ptr<KXCrashLogReporter> logReporter_;
};

} // namespace corbelle
