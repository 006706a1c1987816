// The recent-documents file: read whole, written whole through a renamed temporary.
#include "ui/RecentDocuments.hpp"

#include "ui/Application.hpp"

#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ui {

namespace {
// Stores the list of recent documents as a text file: this header line, then one file URL per
// line, newest first. Nothing is cached: urls() reads the file at each call, and a new entry is a
// read, a change in memory and a full rewrite. Reading is all or nothing, so one bad line gives an
// empty list.
const char* const kHeader = "brivano-recent-documents 1";

bool validURL(const std::string& url) {
    if (url.rfind("file:///", 0) != 0) return false;
    // A line break inside a URL would split it into two entries. The unsigned type keeps UTF-8
    // bytes of 0x80 and above from comparing as negative and being refused.
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Creates the folder and its missing parents, private to the user.
void makeFolders(const std::string& folder) {
    // For "/a/b" this makes "/a", then "/a/b". Results are ignored, since existing folders fail
    // too; a real failure shows when the file is opened.
    for (std::size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0700);
}
} // namespace

RecentDocuments::RecentDocuments() : file_(Application::dataFolder() + "/recent-documents") {}
RecentDocuments::RecentDocuments(std::string file) : file_(std::move(file)) {}

std::vector<std::string> RecentDocuments::urls() const {
    std::ifstream in(file_);
    std::vector<std::string> list;
    std::string line;
    if (!in || !std::getline(in, line) || line != kHeader) return {};
    while (std::getline(in, line)) {
        // The count is tested before adding, so a full list is fine and one line more voids it.
        if (!validURL(line) || list.size() == kMaximumCount) return {};
        if (std::find(list.begin(), list.end(), line) != list.end()) return {};
        list.push_back(line);
    }
    return list;
}

void RecentDocuments::noteNewRecentDocumentURL(const std::string& url) {
    if (!validURL(url)) return;
    auto list = urls();
    // Removing the old entry first moves a known document to the front: noting c in a, b, c gives
    // c, a, b.
    list.erase(std::remove(list.begin(), list.end(), url), list.end());
    list.insert(list.begin(), url);
    if (list.size() > kMaximumCount) list.resize(kMaximumCount);
    write(list);
}

void RecentDocuments::clear() { write({}); }

void RecentDocuments::write(const std::vector<std::string>& urls) const {
    const auto slash = file_.rfind('/');
    if (slash != std::string::npos && slash > 0) makeFolders(file_.substr(0, slash));
    std::string text = std::string(kHeader) + "\n";
    for (const auto& u : urls) text += u + "\n";
    // In the same folder, as rename cannot cross file systems; the process id keeps two processes
    // off one temporary.
    const std::string temporary = file_ + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "platform_ui: cannot write %s (errno %d)\n", temporary.c_str(), errno);
        return;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop might never end.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        std::fprintf(stderr, "platform_ui: cannot replace %s (errno %d)\n", file_.c_str(), errno);
        ::unlink(temporary.c_str());
    }
}

std::string RecentDocuments::fileURL(const std::string& path) {
    if (path.empty() || path[0] != '/') return {};
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

std::string RecentDocuments::pathOf(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || !u.isLocalFile()) return {};
    return u.toLocalFile().toStdString();
}

} // namespace platform::ui
