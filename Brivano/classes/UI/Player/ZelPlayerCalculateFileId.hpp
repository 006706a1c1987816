// The file code the subtitle service knows a local file by: the SHA-1 of its first
// mebibyte (the whole file when shorter) as 40 lower-case hex digits; empty text when
// the file cannot be opened or read. At most one read of 1,048,576 bytes, however large
// the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class ZelPlayerCalculateFileId {
public:
    static constexpr std::size_t kCodeBytes = 0x100000;

    // The local path (percent-decoded, no "file://").
    std::optional<std::string> filePath;

    std::string calculateFileId() const;
    static std::string sha1(std::string_view data);
};
