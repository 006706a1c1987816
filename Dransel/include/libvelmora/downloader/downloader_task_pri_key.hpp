// The records of the task priority: one energy threshold (`downloader_task_energy`)
// and one priority key (`downloader_task_pri_key`). The task priority holds a table
// of keys and five thresholds; every peers pool holds one key, the copy of the key
// that last matched its task, with the run priority computed from it; the dispatch
// reads the pool keys' flags and sets their upload_allowed.
//
// Threads: plain values; the tables and the pool keys are used only on the thread-pool
// worker that runs the download manager.
#pragma once

#include <cstdint>

namespace libvelmora::downloader {

// One energy threshold: a task whose leecher count is below `threshold` gets `level`.
class downloader_task_energy {
public:
    downloader_task_energy() = default;
    downloader_task_energy(std::int32_t threshold_, std::int16_t level_) : threshold(threshold_), level(level_) {}
    downloader_task_energy(downloader_task_energy const&) = default;
    downloader_task_energy& operator=(downloader_task_energy const&) = default;
    virtual ~downloader_task_energy() = default;

    std::int32_t threshold = 0;
    std::int16_t level = 0;  // 6 down to 2 by position in the table
};

// One priority key. `app`, `energy` and `age` of 0 match any task; copying copies every
// field, run_pri and upload_allowed included.
class downloader_task_pri_key {
public:
    downloader_task_pri_key() = default;
    downloader_task_pri_key(downloader_task_pri_key const&) = default;
    downloader_task_pri_key& operator=(downloader_task_pri_key const&) = default;
    virtual ~downloader_task_pri_key() = default;

    std::int16_t app = 0;     // the task's app class (1 downloading, 2 played, 3 ready or done)
    std::int16_t energy = 0;  // the task's energy level (6 few leechers ... 1 many)
    std::int16_t age = 0;     // the task's age class (1 young swarm, 2 old)
    std::int32_t pri = 0;     // base priority
    // Dispatch flags: tasks ranked below this one with app 1 or 2 are paused ...
    bool pause_dld = false;
    // ... tasks ranked below with app 3 are paused ...
    bool pause_seed = false;
    // ... tasks ranked below get no spare upload peers.
    bool hold_upload = false;
    // In a pool's copy: the run priority set_pri computed.
    std::int32_t run_pri = 0;
    // In a pool's copy: set by the dispatch; false when a task ranked above holds uploads.
    bool upload_allowed = true;
};

}  // namespace libvelmora::downloader
