// Play items of the download list screens and the checks on their paths.
#include "Brivano/classes/UI/Download/ZelDownloadPlayItem.hpp"

#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Corbelle/common/PercentDecode.hpp"
#include "base/LogLine.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace brivano {

namespace {
// The step through unsigned char matters for names outside ASCII: their UTF-8 bytes are negative
// where char is signed, and std::tolower is undefined for those.
std::string loweredName(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// An empty part comes from a leading, trailing or doubled slash; "." and ".." would change the
// folder that the path leads to; a NUL byte would cut the path short in C calls. A name that
// merely starts with dots, such as "..a", passes.
bool isPlainComponent(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string::npos;
}

void logUnsafe(const std::string& what, const std::string& name) {
    // The name comes from outside: only its length goes into the line.
    platform::logLine("download list", "unsafe play name",
                      what + ": a file name of " + std::to_string(name.size()) +
                          " bytes is not a plain path under the save folder; nothing plays");
}
} // namespace

// Compares exactly, so the extension must be lower-case and without its dot; isVideoFileName sees
// to both.
bool isVideoType(const std::string& extension) {
    return std::any_of(std::begin(kDownloadVideoTypes), std::end(kDownloadVideoTypes),
                       [&](const char* t) { return extension == t; });
}

// The text after the last dot decides: "Film.part.MP4" is tested as "mp4". A name without a dot is
// tested whole, but only if the caller asks for it.
bool isVideoFileName(const std::string& fileName, bool wholeNameWithoutDot) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos) return wholeNameWithoutDot && isVideoType(loweredName(fileName));
    return isVideoType(loweredName(fileName.substr(dot + 1)));
}

// Keeps the order and shares the file objects with the input. Null entries are left out, and an
// absent name is tested as an empty one.
FileList videoFilesOf(const FileList& files) {
    FileList videos;
    for (const auto& f : files)
        if (f && isVideoFileName(f->file_name().value_or(""))) videos.push_back(f);
    return videos;
}

// Checks the name part by part and refuses it whole rather than repairing it. "a/b.mkv" has the
// parts "a" and "b.mkv" and is joined to the folder; "/b.mkv" fails on its empty first part,
// "a/../b" on its second, and an empty name fails too. The folder itself is not checked.
std::optional<std::string> joinedUnderFolder(const std::string& folder, const std::string& name) {
    std::size_t start = 0;
    while (true) {
        const auto slash = name.find('/', start);
        const std::string component = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!isPlainComponent(component)) return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return folder + "/" + name;
}

// Gives a bare number without a unit.
std::string playItemSizeText(double bytes) {
    // Written as a negation so that NaN, for which each comparison is false, also gives an empty
    // text, like zero and negative sizes.
    if (!(bytes > 0)) return "";
    // Whole sizes below 1e16 get one decimal: 1024 gives "1024.0". Others get the shortest text
    // that reads back as the same number: 0.5 gives "0.5" and 1e16 gives "1e+16".
    if (std::floor(bytes) == bytes && bytes < 1e16) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", bytes);
        return buf;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, bytes);
    return std::string(buf, r.ptr);
}

// Cuts a URL down to its last path part and decodes it: the path "/dir/a%20b.mkv?x=1" gives "a
// b.mkv". The result may be empty and may hold a decoded slash, so callers must check it.
std::string urlFileName(const std::string& url) {
    std::string rest = url;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
        const auto pathStart = rest.find_first_of("/?#");
        // The host is cut off first; a URL with no path would otherwise give its host as the file
        // name.
        rest = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
    }
    const auto end = rest.find_first_of("?#");
    if (end != std::string::npos) rest.resize(end);
    const auto slash = rest.rfind('/');
    // Decoded last, so that an encoded "/", "?" or "#" inside the name is not taken for a
    // separator.
    return corbelle::percentDecode(slash == std::string::npos ? rest : rest.substr(slash + 1));
}

namespace {
// A play item (status 0) of the file `name` at `full` in `save`, of `task`.
platform::ui::player::BaseItemRef makeItem(const ZelTaskEntity& task, const std::string& full, const std::string& save,
                                           const std::string& name, std::string id, std::string url,
                                           std::string size) {
    // Checks nothing itself: both callers pass a full path that joinedUnderFolder has accepted. An
    // absent info hash becomes an empty text.
    auto item = std::make_shared<platform::ui::player::BaseItem>();
    item->status = 0;
    item->full_path = full;
    item->save_path = save;
    item->file_name = name;
    item->file_Id = std::move(id);
    item->play_url = std::move(url);
    item->size = std::move(size);
    item->infoHash = task.infoHash().value_or("");
    return item;
}
} // namespace

// The file name may contain subfolders, as joinedUnderFolder allows. A refused name is logged and
// gives null, which callers must expect.
platform::ui::player::BaseItemRef playItemForFile(const ZelTaskEntity& task, const ZelTaskFileResp& file) {
    const std::string save = task.save_Path().value_or("");
    const std::string name = file.file_name().value_or("");
    const auto full = joinedUnderFolder(save, name);
    if (!full) {
        logUnsafe("play of a task's file", name);
        return nullptr;
    }
    return makeItem(task, *full, save, name, file.file_id().value_or(""), file.play_url().value_or(""),
                    playItemSizeText(file.file_size()));
}

platform::ui::player::BaseItemRef playItemForTask(const ZelTaskEntity& task) {
    const auto save = task.save_Path();
    // Without a save folder there is no path to build; this gives null without a log line, since
    // the name is not at fault.
    if (!save || save->empty()) return nullptr;
    const std::string name = urlFileName(task.cacheurl().value_or(""));
    // One plain name: the engine keeps an HTTP task's file directly in its folder.
    const auto full = name.find('/') == std::string::npos ? joinedUnderFolder(*save, name) : std::nullopt;
    if (!full) {
        logUnsafe("play of a task", name);
        return nullptr;
    }
    // The item has no file id and no play URL, and its size text comes from ZelHelper, not from
    // playItemSizeText as it does for a single file.
    return makeItem(task, *full, *save, name, "", "", ZelHelper::downloadSizeFormat(double(task.size())));
}

} // namespace brivano
