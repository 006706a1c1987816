// Whole-file replacement through a temporary file beside the target, then rename.
#include "libvelmora/utility/replacement_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libvelmora::utility {

namespace {

// The folder part of a path ("" when there is none, "/" for a file in the root).
std::string folder_of(std::string const& path) {
    auto const slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

replacement_file::replacement_file(std::string target) : target_(std::move(target)) {}

replacement_file::~replacement_file() {
    if (!committed_) discard();
}

bool replacement_file::open(bool make_folder) {
    if (fd_ >= 0 || committed_) {
        errno = EINVAL;
        return false;
    }
    if (make_folder) {
        std::string const folder = folder_of(target_);
        if (!folder.empty() && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }

    static std::atomic<std::uint64_t> counter{0};
    // A name taken by another process (or left by a crashed run of the same pid) only
    // costs another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target_ + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        int fd;
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool replacement_file::write(char const* data, std::size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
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

bool replacement_file::commit(bool sync) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (sync && ::fdatasync(fd_) != 0) return false;
    int const fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

void replacement_file::discard() {
    int const saved = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
}

bool replace_file_contents(std::string const& target, std::string const& bytes) {
    replacement_file file(target);
    return file.open(true) && file.write(bytes.data(), bytes.size()) && file.commit();
}

}  // namespace libvelmora::utility
