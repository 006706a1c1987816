// The task priority (`downloader_task_pri`): gives every download task's peers pool a
// run priority and three dispatch flags. set_pri classifies the pool's task by app
// (from its state and play status), energy (from the swarm's leecher count) and age
// (young swarm or old), copies the first matching key of the table into the pool and
// computes the pool's run priority from it. The table and the five energy thresholds
// start as the built-in defaults; reload_energy_keys replaces them with a decoded
// priority blob. The download manager owns one and calls set_pri for every pool before
// it sorts them by run priority.
//
// Setting 40 `task_level_seed_pre_peer` (default 2, 0 counts as 1) divides the seed
// share in the run priority; it is read on the first set_pri and kept for the process
// (settings_cache forgets it).
//
// Threads: the thread-pool worker that runs the download manager; no locks.
#pragma once

#include "libvelmora/downloader/downloader_load_pri.hpp"
#include "libvelmora/downloader/downloader_task_pri_key.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::downloader {

class peers_pool_interface;

class downloader_task_pri {
public:
    static constexpr int energy_count = downloader_load_pri::energy_count;
    static constexpr int default_keys_num = 11;

    // The default key table and thresholds; age and seed share 0.
    downloader_task_pri();
    downloader_task_pri(downloader_task_pri const&) = delete;
    downloader_task_pri& operator=(downloader_task_pri const&) = delete;
    virtual ~downloader_task_pri();

    // Classifies the pool's task, copies the first matching key into the pool (through
    // its set_task_pri) and sets the pool key's run_pri; no match leaves the pool's key
    // as it was. Always 0.
    int set_pri(peers_pool_interface* pool);
    // Decodes the blob; on success its keys and thresholds replace the current ones,
    // the load is logged (module 7) and the result is 0; else -1, the table in use stays
    // and nothing is logged.
    int reload_energy_keys(std::string const& blob);

    // The app class of the pool's task: 2 (played) or 1 in states 0, 1, 2 and 4; 3 in
    // states 3 and 5; 0 otherwise (or without a task).
    std::int16_t set_task_app(peers_pool_interface* pool);
    // The energy level of the pool's swarm (the level of the first threshold the
    // leecher count is below, 1 when none); also runs set_task_age.
    std::int16_t set_task_energy(peers_pool_interface* pool);
    // Stores the seed share R = seeds * 100 / peers (0 without peers) and the age: 1 when
    // the leechers are above the fourth threshold and R is below 50, else 2.
    std::int16_t set_task_age(std::int32_t leechers, std::int32_t peers, std::int32_t seeds);

    // ---- reads ----
    std::int32_t keys_num() const { return keys_num_; }
    // The key table (keys_num entries) and the five thresholds.
    downloader_task_pri_key const* keys() const { return keys_.get(); }
    downloader_task_energy const* energys() const { return energys_.get(); }
    std::int16_t age() const { return age_; }
    std::int32_t seed_ratio() const { return seed_ratio_; }

private:
    void init_task_energy();
    void init_keys();

    std::int32_t keys_num_ = 0;
    std::int16_t age_ = 0;
    std::int32_t seed_ratio_ = 0;
    pri_key_array keys_;
    pri_energy_array energys_;
};

}  // namespace libvelmora::downloader
