// Whole-file reads and atomic replacement, shared by the platform layer's stores
// (user defaults, the private store, device facts). Callable from any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The content of a regular file, its first `maxBytes` bytes at most (the rest is not
// read); nullopt when it is missing, not a regular file or cannot be read. A FIFO or
// device at the path is refused without waiting for a writer. With followLinks false a
// link is refused (O_NOFOLLOW). When `missing` is given it is set to whether the file
// did not exist (ENOENT).
std::optional<std::string> readRegularFile(const std::string& path, bool followLinks = true,
                                           bool* missing = nullptr,
                                           std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Replaces path with bytes through a temporary file in the same folder: write, fsync,
// rename over path, fsync the folder. The file gets mode 0600. The folder must exist.
// On failure nothing at path changes, the temporary file is removed and errno tells
// why.
bool replaceFileAtomically(const std::string& path, std::string_view bytes);

} // namespace platform
