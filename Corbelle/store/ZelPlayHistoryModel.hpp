// One watch-history entry as the PlayHistory table holds it: five optional texts, all
// absent when made. Identified by full_path; nothing here checks or converts a field.
#pragma once

#include <optional>
#include <string>

namespace corbelle {

struct ZelPlayHistoryModel {
    std::optional<std::string> full_path;     // FULL_PATH: full path of the media file
    std::optional<std::string> save_path;     // SAVE_PATH: folder of the file
    std::optional<std::string> file_name;     // FILE_NAME: display name
    std::optional<std::string> file_Id;       // FILE_ID: file id as the caller gives it
    std::optional<std::string> position_time; // POSITION_TIME: stored watch position text

    bool operator==(const ZelPlayHistoryModel&) const = default;
};

} // namespace corbelle
