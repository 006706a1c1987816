// The download manager's operations that the download tasks and their peer choice call
// (`manager_hooks`): register and unregister a task's peers pool, ask for a dispatch at
// the next pass, the per-peer upload limit, and the manager as the global rate limit
// handed to peers. The calls go to one replaceable implementation; until the manager
// installs itself, the default one keeps nothing, answers the manager's initial
// per-peer upload limit (1048576 B/s) and no rate limit object. Tests install a
// recording implementation.
//
// Threads: the engine's worker thread; installing is safe from any thread, a call
// running at the same time uses the old or the new implementation.
#pragma once

#include <cstdint>

namespace libvelmora::downloader {

class peers_pool_interface;
class downloader_global_rate_limit;

class manager_hooks {
public:
    // The manager's per-peer upload limit before its first dispatch (B/s).
    static constexpr std::uint32_t initial_upload_rate_limit_per_peer = 1048576;

    virtual ~manager_hooks() = default;
    virtual void register_task(peers_pool_interface* pool) = 0;
    virtual void unregister_task(peers_pool_interface* pool) = 0;
    virtual void set_dispatch_task() = 0;
    virtual std::uint32_t get_upload_rate_limit_per_peer() = 0;
    // Null while no manager is installed.
    virtual downloader_global_rate_limit* global_rate_limit() = 0;
};

// The installed implementation (the default one when none is).
manager_hooks& manager();
// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps it alive while installed.
manager_hooks* set_manager_hooks(manager_hooks* hooks);

}  // namespace libvelmora::downloader
