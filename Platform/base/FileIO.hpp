// Whole-file reads and atomic replacement, shared by the platform layer's stores
// (user defaults, the private store, device facts). Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The whole content of a regular file; nullopt when it is missing, not a regular
// file or cannot be read. With followLinks false a link is refused (O_NOFOLLOW).
// When `missing` is given it is set to whether the file did not exist (ENOENT).
std::optional<std::string> readRegularFile(const std::string& path, bool followLinks = true,
                                           bool* missing = nullptr);

// Replaces path with bytes through a temporary file in the same folder: write, fsync,
// rename over path, fsync the folder. The file gets mode 0600. The folder must exist.
// On failure nothing at path changes, the temporary file is removed and errno tells
// why.
bool replaceFileAtomically(const std::string& path, std::string_view bytes);

} // namespace platform
