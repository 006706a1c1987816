// What the download list screens share to play a task's file: the video-file rule (the
// 13 extensions, compared in lower case), the play item of one file of a task or of a
// task that is not a BitTorrent task, and the checks that keep a played path inside
// the task's save folder.
//
// A name that comes from a torrent or from a URL becomes part of a path only when each
// of its "/"-separated components is a plain name (not empty, ".", ".." and without
// NUL); otherwise there is no play item and a line is logged.
// Threads: any thread (pure functions).
#pragma once

#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "ui/player/BaseItem.hpp"

#include <optional>
#include <string>

namespace brivano {

// The 13 video extensions of the download list, in their fixed order.
inline const char* const kDownloadVideoTypes[] = {"flv", "mpg", "mp4", "mov", "avi", "mkv", "wmv",
                                                  "rmvb", "m2ts", "m4v", "mpeg", "rm", "vob"};

// Whether `extension` (already lower case) is one of the 13.
bool isVideoType(const std::string& extension);
// The file-list rule: the text after the last "." of the name, lower-cased, is a
// video type. A name without "." has no extension, or with `wholeNameWithoutDot` is
// compared whole (the list's rule when it compares the open list with a task's files).
bool isVideoFileName(const std::string& fileName, bool wholeNameWithoutDot = false);
// The files of the list that are videos, in list order.
FileList videoFilesOf(const FileList& files);

// `folder` + "/" + `name` when every component of `name` is a plain name; none
// otherwise (an empty folder gives "/" + name).
std::optional<std::string> joinedUnderFolder(const std::string& folder, const std::string& name);
// A file size as the play item keeps it: the decimal text of the double, with ".0" for
// a whole number (1048576.0); the empty text when the size is not above 0.
std::string playItemSizeText(double bytes);
// The name the engine gives an HTTP or FTP task's file: the last segment of the URL's
// path (query and fragment left out), percent-decoded.
std::string urlFileName(const std::string& url);

// The play item of file `file` of `task`: status 0, the joined full path, the task's
// save folder and info-hash, the file's name, id ("" without one), play URL and size.
// Null when the file's name is not safe to join (logged).
platform::ui::player::BaseItemRef playItemForFile(const ZelTaskEntity& task, const ZelTaskFileResp& file);
// The play item of a task that is not a BitTorrent task: its file named after its URL,
// no id and no play URL, the size as the list shows it. Null when the task has no save
// folder or the name is not safe to join (logged).
platform::ui::player::BaseItemRef playItemForTask(const ZelTaskEntity& task);

} // namespace brivano
