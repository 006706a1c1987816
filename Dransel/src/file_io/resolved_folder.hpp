// The resolved form of a folder (links followed, "." and ".." gone, one separator
// between names), for the file component's own use.
//
// Threads: any; the memo below is under the lock of the folder readings in backup.cpp.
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

}  // namespace libvelmora::file_io::detail
