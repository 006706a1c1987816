// The application's list of recently opened documents, as file URLs
// ("file:///home/a/My%20Movies/c.mkv"): newest first, each URL once, at most ten.
// Kept in "recent-documents" in Application::dataFolder() and read afresh on each
// call, so every screen sees the same list. The file is written whole to a temporary
// file and renamed over the old one. Its layout:
//
//   line 1    "brivano-recent-documents 1"
//   line 2..  one file URL per line ("file://" and an absolute path, no control
//             characters), newest first, at most ten lines
//
// A file that breaks this layout counts as an empty list (and is replaced by the next
// write); a missing one too.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ui {

class RecentDocuments {
public:
    static constexpr std::size_t kMaximumCount = 10;

    // The application's list (in Application::dataFolder()).
    RecentDocuments();

    std::vector<std::string> urls() const;
    // Puts `url` first (moving it there when it was in the list) and drops the oldest
    // beyond the maximum. A URL that is not a file URL is ignored.
    void noteNewRecentDocumentURL(const std::string& url);
    void clear();

    // The file URL of an absolute path, and back (percent escapes decoded); empty when
    // the input is not one.
    static std::string fileURL(const std::string& path);
    static std::string pathOf(const std::string& url);

private:
    friend struct platform_ui_peer;

    // A list kept in `file`.
    explicit RecentDocuments(std::string file);
    void write(const std::vector<std::string>& urls) const;
    std::string file_;
};

} // namespace platform::ui
