// Whole-file replacement through a temporary file beside the target, then rename.
#include "libvelmora/utility/replacement_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_EXCHANGE
#include <sys/stat.h>
#include <unistd.h>

namespace libvelmora::utility {

namespace {

// The folder part of a path ("" when there is none, "/" for a file in the root).
std::string folder_of(std::string const& path) {
    auto const slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    // Without this case "/a.txt" would yield an empty string, which open() takes to mean that
    // there is no folder to make.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

replacement_file::replacement_file(std::string target) : target_(std::move(target)) {}

replacement_file::replacement_file(std::string target, std::string temp)
    : target_(std::move(target)), temp_(std::move(temp)), fixed_temp_(true) {}

// Any early return before a successful commit() ends here, so an abandoned replacement leaves the
// target as it was.
replacement_file::~replacement_file() {
    if (!committed_) discard();
}

bool replacement_file::open(bool make_folder) {
    if (fd_ >= 0 || closed_ || committed_) {
        errno = EINVAL;
        return false;
    }
    if (make_folder) {
        std::string const folder = folder_of(target_);
        // Makes the last folder level only: for "a/b/c.txt" it makes "a/b", and fails if "a" is
        // missing. An existing folder is fine.
        if (!folder.empty() && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (fixed_temp_) {
        int fd;
        do {
            // No O_EXCL here, unlike the generated names below: a file already under the fixed
            // name is emptied and reused.
            fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        fd_ = fd;
        own_temp_ = true;
        return true;
    }

    // Shared by all objects in the process, so two threads replacing the same target get different
    // names. Only uniqueness matters, hence the relaxed increment.
    static std::atomic<std::uint64_t> counter{0};
    // A name taken by another process (or left by a crashed run of the same pid) only
    // costs another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For target "a.cfg", pid 42 and counter 0 this gives "a.cfg.tmp-42-0", in the target's
        // own folder because rename() cannot cross file systems.
        std::string name = target_ + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        int fd;
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(name);
            own_temp_ = true;
            return true;
        }
        // Only a taken name is worth another try; other errors would most likely repeat.
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool replacement_file::set_mode(unsigned mode) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // fchmod() ignores the umask, which does narrow the 0666 given at open.
    return ::fchmod(fd_, static_cast<mode_t>(mode & 0777)) == 0;
}

bool replacement_file::write(char const* data, std::size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // A write may be partial: if 4 of 10 bytes go out, the next round starts at byte 4 with 6
    // left.
    while (size > 0) {
        ssize_t const n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool replacement_file::close(bool sync) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (sync && ::fdatasync(fd_) != 0) return false;
    int const fd = fd_;
    // Cleared before the call because Linux frees the descriptor even when close() reports an
    // error; a second close could hit another thread's file.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return false;
    closed_ = true;
    return true;
}

bool replacement_file::commit(bool sync, replace_by how) {
    if (!closed_ && !close(sync)) return false;
    if (committed_) {
        errno = EINVAL;
        return false;
    }
    if (how == replace_by::exchange) {
        // Only a regular file is exchanged; the old contents, now under the temporary
        // name, go at once.
        struct stat st {};
        // A missing target, a symlink (lstat() does not follow it) or a refused exchange falls
        // through to the plain rename.
        if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(temp_.c_str());
            committed_ = true;
            return true;
        }
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

void replacement_file::discard() {
    // Cleanup must not overwrite the errno of the failure that led here, since the destructor runs
    // before the caller can look at it.
    int const saved = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (own_temp_) ::unlink(temp_.c_str());
    own_temp_ = false;
    errno = saved;
}

bool replace_file_contents(std::string const& target, std::string const& bytes) {
    replacement_file file(target);
    // The first failing step ends the chain, and the destructor then removes the temporary file.
    return file.open(true) && file.write(bytes.data(), bytes.size()) && file.commit();
}

}  // namespace libvelmora::utility
