// Whether the engine's folder path still names the folder the engine locked at its
// start. The engine locks "<HOME>/Documents/kxkernel" itself and then reaches its files
// by path; a folder moved away, or replaced (by a copy, or a copy of Documents) while
// the engine runs, leaves the path to a folder another engine may lock and run from. An
// engine whose path no longer names its folder writes nothing more: its task records,
// its settings file and its downloads' files stop (each writer asks here first), so two
// engines never write one file, and the line it writes says why.
//
// The folder is known by device and inode, taken while the lock is held: the lock's
// open descriptor keeps the folder (and so its inode number) alive, moved or removed.
//
// Threads: any; one mutex guards the state, and the file system is asked under it.
#pragma once

#include <string>
#include <sys/types.h>

namespace libvelmora::utility::engine_folder_guard {

// From now on the path `path` must name the folder of device `device`, inode `inode`.
void hold(std::string path, dev_t device, ino_t inode);

// Nothing is guarded any more (the engine stopped and let its lock go); a loss seen is
// forgotten.
void drop();

// True when no folder is guarded, or the path names the guarded folder now. The first
// time it does not, standard error gets one line ("kxkernel: stopped writing: ...")
// and every later call answers false until drop(): a folder put back does not make the
// engine write again, as another engine may have run from the path meanwhile.
bool intact();

// intact(), asking the file system at most once in half a second (between the looks,
// the last answer): for writers that call it many times a second.
bool intact_lately();

}  // namespace libvelmora::utility::engine_folder_guard
