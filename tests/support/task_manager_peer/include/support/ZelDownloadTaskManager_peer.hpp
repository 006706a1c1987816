// The view of the download task manager that the interface layer's tests and the
// application shell's start-up tests share: its task queue, settling that queue with its
// timers, whether the progress and memory timers run, and whether the delayed order
// write is still to come.
#pragma once

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "base/SerialQueue.hpp"

#include <mutex>

struct ZelDownloadTaskManager_peer {
    static platform::SerialQueue& taskQueue(ZelDownloadTaskManager& m) { return *m.queue_; }

    // Returns once every timer due at the clock's present time has run on the task queue
    // and the queue is idle. A tick queues more work, and a timer started by it ticks at
    // once: ask on the queue until nothing is queued and nothing is due.
    static void settle(ZelDownloadTaskManager& m) {
        while (m.queue_->sync([&m] { return m.queue_->hasPending(); })) {
        }
    }

    static bool isQueryTimerRunning(ZelDownloadTaskManager const& m) {
        std::lock_guard lock(m.timerMutex_);
        return m.queryTimer_.isActive();
    }
    static bool isMemoryTimerRunning(ZelDownloadTaskManager const& m) {
        std::lock_guard lock(m.timerMutex_);
        return m.memoryTimer_.isActive();
    }
    // Whether a delayed order write is pending.
    static bool isUpdating(ZelDownloadTaskManager const& m) { return m.isUpdating_.load(); }
};
