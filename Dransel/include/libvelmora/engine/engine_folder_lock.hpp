// One engine per engine folder. Two engines on one HOME would load and run the same
// task records and write the same files at their own offsets (an HTTP task has no
// piece hashes to catch that), so the start takes an exclusive lock on the engine's
// folder, "<HOME>/Documents/kxkernel", and a start that finds it held does not start.
//
// The lock is flock(LOCK_EX) on the file "kxkernel.lock" inside that folder (made 0700
// when missing; the file 0600, never followed through a symbolic link), held through
// one descriptor for the engine's life. flock belongs to the open file, so the kernel
// drops it whatever way the process ends (kill -9 included) and no stale lock is left;
// the file itself stays. The holder writes its process id into the file, for the
// message of a refused start.
//
// Threads: take and release run under the engine's entry lock (velmora_service.hpp).
#pragma once

#include <string>

namespace libvelmora::engine_folder_lock {

enum class outcome {
    taken,        // this process holds the lock now (or held it already)
    held,         // another process (or another descriptor of this one) holds it
    unavailable,  // the folder or the lock file cannot be made or opened
};

// The folder and the lock file, from HOME at the time of the call.
std::string folder();
std::string lock_path();

// Takes the lock without waiting. On `held` and `unavailable`, `message` says what
// stopped the start (the path, and the holder's process id when it wrote one).
outcome take(std::string& message);

// Drops the lock (closes the descriptor); nothing when it is not held.
void release();

// Whether this process holds the lock.
bool holding();

}  // namespace libvelmora::engine_folder_lock
