// Whole-file reads and the write-temporary-then-rename replacement.
#include "base/FileIO.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    // write may take only part of the bytes, so each turn continues after those already accepted.
    // EINTR means nothing was written and the same range is tried again.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> readRegularFile(const std::string& path, bool followLinks, bool* missing,
                                           std::size_t maxBytes) {
    if (missing) *missing = false;
    // O_NONBLOCK: opening a FIFO does not wait for a writer (it is refused below); a
    // regular file's reads are not changed by it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // True only when open itself reports ENOENT; every later refusal leaves the false set at
        // the start.
        if (missing) *missing = errno == ENOENT;
        return std::nullopt;
    }
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so the file examined is the very
    // one read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    // Reads until end of file instead of trusting st_size, which does not give the content's
    // length for /proc and sysfs files. With maxBytes 100000 the first read asks for 65536 bytes
    // and, if that is filled, the next for 34464.
    while (out.size() < maxBytes) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, and the caller should see why the read failed.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes) {
    std::string pattern = path + ".XXXXXX";
    // mkostemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated
    // buffer. Sharing the target's folder keeps the later rename within one file system.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0) return false;
    const std::string temp(name.data());
    // The data must reach the disk before the rename; otherwise a power loss could leave the new
    // name on incomplete content.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0              ? std::string("/")
                                                      : path.substr(0, slash);
    // Syncing the folder makes the rename itself durable. A failure here is not reported, because
    // path already holds the new bytes.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace platform
