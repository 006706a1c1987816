// Folder bookmarks: canonical folder paths in the BOOKMARK table, checked at each load.
#include "Corbelle/store/ZelPathBookmark.hpp"

#include "Corbelle/store/KXDataBase.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace corbelle {

namespace {

// One line of standard output, flushed at once (the lines report progress).
void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A path as one printable line: control characters become \xNN.
std::string printable(const std::string& path) {
    std::string out;
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, are not negative and pass through
    // unescaped.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) {
            // Room for the backslash, the x, two digits and the closing zero: a newline becomes
            // \x0A.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The folder a bookmark names, when it still names an existing one.
std::optional<std::string> resolve(const ZelPathBookmark::Bookmark& bookmark) {
    std::string path(bookmark.begin(), bookmark.end());
    // A zero byte inside would end the text early at c_str(), and stat would then check a shorter
    // path than the one stored.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

} // namespace

ZelPathBookmark& ZelPathBookmark::shareInstance() {
    static ZelPathBookmark* instance = new ZelPathBookmark(KXDataBase::shareInstance());
    return *instance;
}

ZelPathBookmark::ZelPathBookmark(KXDataBase& store) : store_(store) {}

// An empty block on the serial queue returns only after the loads queued before it. They use
// pathArray_ through this, so the wait must come before the members are destroyed.
ZelPathBookmark::~ZelPathBookmark() { dispatch_currentQueue.sync([] {}); }

std::vector<std::string> ZelPathBookmark::pathArray() {
    return dispatch_currentQueue.sync([this] { return pathArray_; });
}

void ZelPathBookmark::setPathArray(std::vector<std::string> paths) {
    dispatch_currentQueue.sync([&] { pathArray_ = std::move(paths); });
}

void ZelPathBookmark::loadAllBookmark() {
    dispatch_currentQueue.async([this] {
        store_.queryBookmarkTable([this](ResultSet& rows) {
            while (rows.next()) {
                const auto path = rows.text("PATH");
                if (!path) continue;
                // Added before the bookmark is looked at, so a row with a missing or unusable
                // bookmark still puts its path in the list.
                pathArray_.push_back(*path);
                const auto bookmark = rows.bytes("BOOKMARK");
                const auto folder = bookmark ? resolve(*bookmark) : std::nullopt;
                if (!folder) {
                    printLine("allow no");
                    continue;
                }
                if (::access(folder->c_str(), R_OK | W_OK | X_OK) == 0) printLine("allow yes");
            }
            rows.close();
        });
    });
}

void ZelPathBookmark::addBookmark(const std::string& path) {
    // Made on the caller's thread before the queue is entered, so a failure is printed even when
    // the path is already listed.
    const auto bookmark = pathConvertToBookmark(path);
    dispatch_currentQueue.sync([&] {
        // Compares the text as given, not the canonical path: "/a" and "/a/" count as two
        // different paths.
        if (std::find(pathArray_.begin(), pathArray_.end(), path) != pathArray_.end()) return;
        if (bookmark) store_.addBookmark(path, *bookmark);
    });
}

std::optional<ZelPathBookmark::Bookmark> ZelPathBookmark::pathConvertToBookmark(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty path gets its error here and never reaches canonical().
    if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    const fs::path canonical = ec ? fs::path() : fs::canonical(path, ec);
    // The first test skips the check when canonical() failed; the last keeps an error from
    // is_directory() itself instead of replacing it. A regular file sets no error, so it becomes
    // not_a_directory.
    if (!ec && !fs::is_directory(canonical, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        printLine("cannot bookmark the folder \"" + printable(path) + "\": " + ec.message());
        return std::nullopt;
    }
    const std::string text = canonical.string();
    // The bytes are stored without a closing zero, the form resolve() turns back into a path.
    return Bookmark(text.begin(), text.end());
}

} // namespace corbelle
