// The FILE_LIST bytes of the Download table: a task's file list, one record per file,
// stored as UTF-8 JSON. The store writes them; the task lists read them back at start-up
// with the same decoder.
//
// Byte layout: the whole blob is one JSON text (RFC 8259), UTF-8, no byte-order mark.
//
//   blob    = ws "[" ws [ entry *( ws "," ws entry ) ] ws "]" ws
//   entry   = "{" ws [ member *( ws "," ws member ) ] ws "}"
//   member  = key ws ":" ws value                 ; a key at most once per entry
//   key     = "\"file_name\"" / "\"file_size\"" / "\"play_url\"" / "\"file_id\""
//             (spelled exactly so, without escapes)
//   value   = string / integer / real
//   string  = JSON string; its decoded text must be valid UTF-8 (no lone surrogates)
//   integer = JSON number without fraction or exponent, within signed 64 bits
//   real    = JSON number with a fraction or exponent, finite as a double
//   ws      = *( %x20 / %x09 / %x0A / %x0D )
//
// Example: [{"file_name":"a.mkv","file_size":1099511627777,"play_url":"http://…","file_id":"0"}]
//
// The encoder writes no white space, members in the order file_name, file_size, play_url,
// file_id (absent ones left out), a real always with a fraction or an exponent so it reads
// back as a real, and the shortest digits that read back to the same double. Its output
// always decodes to the list it was given, with two exceptions it cannot avoid: a text
// that is not valid UTF-8 has each bad byte replaced by U+FFFD, and a real that is not
// finite (JSON has no form for it) is written as 0.0.
//
// The decoder accepts that shape and nothing else: any other JSON (another key, a nested
// value, true/false/null, a duplicate key, trailing bytes, a bad escape, bad UTF-8, an
// integer beyond 64 bits) reads as no list at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corbelle {

// One member value: text, a 64-bit integer or a double.
using FileListValue = std::variant<std::string, std::int64_t, double>;

// One file of a task: the four keys, each absent or holding a value.
struct FileListEntry {
    std::optional<FileListValue> file_name;
    std::optional<FileListValue> file_size;
    std::optional<FileListValue> play_url;
    std::optional<FileListValue> file_id;

    bool operator==(const FileListEntry&) const = default;
};

using FileList = std::vector<FileListEntry>;

class FileListCodec {
public:
    static std::vector<std::uint8_t> encode(const FileList& list);
    // The list the bytes hold, or no value when they do not have the shape above.
    static std::optional<FileList> decode(std::span<const std::uint8_t> bytes);
    static std::optional<FileList> decode(std::string_view bytes);
};

} // namespace corbelle
