// The resolved form of a folder (links followed, "." and ".." gone, one separator
// between names), and the names a folder held when the start read it, for the file
// component's own use.
//
// Threads: any; the memos below are under the lock of the folder readings in backup.cpp.
#pragma once

#include <string>

namespace libvelmora::file_io::detail {

// realpath of path: its resolved form, or empty when it does not resolve.
std::string resolve_path(std::wstring const& path);

// The same for a task folder, and while a `backup::shared_listing` is alive (the start
// that rebuilds its tasks) a folder that resolved is resolved once: N tasks saved in one
// folder then walk its path once, not once a sub-file with a link look-up per level. A
// folder that does not resolve is looked at again by the next call.
std::string resolved_folder(std::wstring const& dir);

// While a `backup::shared_listing` is alive: whether the folder dir (read once, with its
// backup names) has no entry called name. A start's look-ups of its tasks' files then
// cost one reading of each save folder instead of a failing stat per missing file (a
// task that never started has neither its partial nor its final file). False when no
// reading is shared or dir could not be read to its end: the caller then looks at the
// path itself, as it does for a name the reading holds (whose type and size only a stat
// tells).
bool listed_absent(std::wstring const& dir, std::wstring const& name);

// This process made, renamed or removed an entry in dir (a path ending in the
// separator): the shared readings of dir and of the folders above it are dropped, so
// the next look-up reads them again.
void folder_changed(std::wstring const& dir);

}  // namespace libvelmora::file_io::detail
