// The play item: the one record that names something to play (a local file or a file
// of a download task streamed by the engine), and the reading of its full path as a
// plain file path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui::player {

// A plain data holder shared by reference (player controller, play-list table, opener
// hold the same object). New items have status 0 and every text field absent; builders
// assign fields one by one. Fields in their fixed order.
class BaseItem {
public:
    // 0 not computed; 1 local file exists; 2 missing and no play URL; 3 missing but
    // streamable from the engine (computed only by the player's play-list table).
    int status = 0;
    // Identity and play-list / watch-position key: a plain path or the text of a file
    // URL ("file://" + percent-encoded path). Kept unchanged.
    std::optional<std::string> full_path;
    std::optional<std::string> save_path;    // folder of the file, no trailing "/"
    std::optional<std::string> file_name;    // last path component
    std::optional<std::string> file_Id;      // engine's file id in its task; "" for local files
    std::optional<std::string> play_url;     // engine's local play URL; "" when none
    std::optional<std::string> size;         // size as text in the builder's form; "" when none
    std::optional<std::string> insert_date;  // seconds since 1970 as decimal text of a double
    std::optional<std::string> insert_time;  // "HH:mm"
    std::optional<std::string> infoHash;     // task info-hash (40 hex); "" for local files
};

using BaseItemRef = std::shared_ptr<BaseItem>;

// Reads a full path as a file path: a leading "file://" (the first 7 characters) is
// removed and the rest percent-decoded; a plain path is returned unchanged. A "%"
// not followed by two hexadecimal digits stays as it is.
std::string filePathFromFullPath(const std::string& fullPath);

// Strict percent-decoding of a whole text (the player's reading of a full path and of
// a file name for the title): none when a "%" is not followed by two hexadecimal
// digits or the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace platform::ui::player
