// One play-list entry as the PlayList table holds it: nine optional texts, all absent
// when made. Identified by full_path; nothing here checks or converts a field.
#pragma once

#include <optional>
#include <string>

namespace corbelle {

struct ZelPlayListModel {
    std::optional<std::string> full_path;   // FULL_PATH: full path of the media file
    std::optional<std::string> save_path;   // SAVE_PATH: folder of the file
    std::optional<std::string> file_name;   // FILE_NAME: display name
    std::optional<std::string> file_Id;     // FILE_ID: file id as the caller gives it
    std::optional<std::string> playUrl;     // PLAY_URL: play URL
    std::optional<std::string> size;        // SIZE: size as text
    std::optional<std::string> insert_date; // INSERT_DATE: date of adding as text
    std::optional<std::string> insert_time; // INSERT_TIME: time of adding as text
    std::optional<std::string> infoHash;    // INFOHASH: info-hash of the task as text

    bool operator==(const ZelPlayListModel&) const = default;
};

} // namespace corbelle
