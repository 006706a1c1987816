// A small private store of typed data blobs: one file per type, readable and writable
// only by the user. Stands in for the general pasteboard, which the device identifier
// uses as a second, separately surviving copy of itself.
//
// Layout: <folder>/<type>, mode 0600, holding the blob's bytes as they are. The general
// store's folder is StandardFolders::data() + "/brivano" (created, mode 0700, on the
// first write), read from the environment at every call so a test can point
// XDG_DATA_HOME elsewhere. A write goes to a temporary file in the same folder, is
// fsynced and renamed over the type's file, so a reader sees the old or the new blob,
// never a part of one.
//
// A type names a file: it must be non-empty, not "." or "..", and hold no "/" and no
// NUL. Any other type is refused (reads give nothing, writes fail).
//
// Threads: no state is kept in memory; any thread may call any operation, and the
// rename makes concurrent writers of one type leave one whole blob.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class PrivateStore {
public:
    // A store in the given folder (not created until the first write).
    explicit PrivateStore(std::string folder);
    // The process's general store: its folder follows the environment at every call.
    static PrivateStore& general();
    // StandardFolders::data() + "/brivano", from the environment now.
    static std::string generalFolder();

    // The blob stored for the type, its first `maxBytes` bytes at most (the rest is not
    // read); nullopt when there is none, the type is refused or the file cannot be read.
    std::optional<std::string> data(std::string_view type,
                                    std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const;
    // Replaces the type's blob. False when the type is refused or the write failed (the
    // old blob then stays).
    bool setData(std::string_view type, std::string_view bytes);
    // Removes the type's blob; true when it is gone (or was never there).
    bool remove(std::string_view type);

    // The folder now (for the general store, where the environment points).
    std::string folder() const;
    // Whether a type may name a file (see the top of this file).
    static bool validType(std::string_view type);

private:
    PrivateStore() = default; // the general store
    std::string folder_;
    bool general_ = false;
};

} // namespace platform
