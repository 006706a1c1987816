// One engine per engine folder. Two engines on one HOME would load and run the same
// task records and write the same files at their own offsets (an HTTP task has no
// piece hashes to catch that), so the start takes an exclusive lock on the engine's
// folder, "<HOME>/Documents/kxkernel", and a start that cannot take it does not start:
// neither when another engine holds it nor when the lock cannot be taken at all.
//
// The lock is flock(LOCK_EX) on the folder itself (made when missing), opened as a
// directory and held through that one descriptor for the engine's life. No file inside
// the folder carries the lock, so nothing done to a file there (removed, replaced by a
// folder or a symbolic link, left owned by another user) frees it or stops a start.
// After locking, the start checks that the path still names the folder it locked (one
// replaced between its open and its lock is opened again). flock belongs to the open
// folder, so the kernel drops it whatever way the process ends (kill -9 included) and
// no stale lock is left.
//
// The holder writes its process id into "kxkernel.lock" in the folder (a new file put
// in place by rename, never written through a link), only for the message of a refused
// start, which names that process and its program; when that file cannot be written the
// message names no process.
//
// A folder this user cannot write in (above all one left owned by another user, as a
// run as root leaves it, or a "control" folder of records inside it owned so, reached
// by a symbolic link or not, or anything but a folder under that name) is refused as
// one that cannot be locked: an engine started on it would save nothing. A folder that
// cannot be made is refused with the error of making it.
//
// Once taken, the folder is guarded (utility/engine_folder_guard.hpp): when its path no
// longer names the locked folder, the engine writes nothing more.
//
// Threads: take and release run under the engine's entry lock (velmora_service.hpp).
#pragma once

#include <string>

namespace libvelmora::engine_folder_lock {

enum class outcome {
    taken,        // this process holds the lock now (or held it already)
    held,         // another process (or another descriptor of this one) holds it
    unavailable,  // the folder cannot be made, opened or locked
};

// The folder, and the file naming the holder's process, from HOME at the time of the call.
std::string folder();
std::string lock_path();

// Why a start was refused: what stopped it, and for a folder held by another process,
// the process id its holder wrote and that process's program name ("" when unknown).
struct refusal {
    outcome kind = outcome::taken;
    std::string message;
    std::string holder_pid;
    std::string holder_program;
};

// Takes the lock without waiting. On `held` and `unavailable`, `why` says what stopped
// the start (the folder and the cause, or the holder's process and program when it
// wrote its process id).
outcome take(refusal& why);

// Drops the lock (closes the descriptor); nothing when it is not held.
void release();

// Whether this process holds the lock.
bool holding();

}  // namespace libvelmora::engine_folder_lock
