// The engine folder's lock file (see engine_folder_lock.hpp).
#include "libvelmora/engine/engine_folder_lock.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace libvelmora::engine_folder_lock {

namespace {

std::mutex s_mutex;
int s_fd = -1;   // the descriptor that holds the lock, -1 when none

// The process id the holder wrote, or "" when the file holds none.
std::string holder_of(int fd) {
    char text[32] = {};
    ssize_t const n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return {};
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
    return pid;
}

}  // namespace

std::string folder() { return utility::user_profile_path() + "/kxkernel"; }

std::string lock_path() { return folder() + "/kxkernel.lock"; }

outcome take(std::string& message) {
    std::lock_guard lock(s_mutex);
    if (s_fd >= 0) return outcome::taken;
    int error = 0;
    utility::create_directory(utility::wadd_slash(utility::user_profile_pathw()) + L"//kxkernel//", error);
    std::string const path = lock_path();
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        message = "cannot open the engine folder's lock file " + path + ": " + std::strerror(errno);
        return outcome::unavailable;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int const cause = errno;
        if (cause == EWOULDBLOCK) {
            std::string const pid = holder_of(fd);
            message = "another engine runs on " + folder() + (pid.empty() ? std::string() : " (process " + pid + ")") +
                      "; two engines on one folder would spoil each other's downloads";
            ::close(fd);
            return outcome::held;
        }
        message = "cannot lock " + path + ": " + std::strerror(cause);
        ::close(fd);
        return outcome::unavailable;
    }
    // Ours: say who holds it. A failure here only loses the process id of the message.
    std::string const pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    s_fd = fd;
    return outcome::taken;
}

void release() {
    std::lock_guard lock(s_mutex);
    if (s_fd < 0) return;
    ::close(s_fd);   // drops the lock
    s_fd = -1;
}

bool holding() {
    std::lock_guard lock(s_mutex);
    return s_fd >= 0;
}

}  // namespace libvelmora::engine_folder_lock
