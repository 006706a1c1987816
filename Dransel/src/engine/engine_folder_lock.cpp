// The engine folder's lock (see engine_folder_lock.hpp).
#include "libvelmora/engine/engine_folder_lock.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace libvelmora::engine_folder_lock {

namespace {

std::mutex s_mutex;
int s_fd = -1;   // the folder's descriptor that holds the lock, -1 when none

// A folder replaced between its open and its lock is opened again this many times.
constexpr int k_open_attempts = 3;

// The process id the holder wrote, or "" when there is none to read. The file is read
// only when it is a regular file reached without a link (a FIFO put there cannot
// block the start).
std::string holder_pid() {
    int const fd = ::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    char text[32] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
    return pid;
}

// Puts this process's id in place of the holder file. A failure (a folder of that
// name, a full disk) only loses the process id of a refused start's message.
void write_holder_pid() {
    std::string const pid = std::to_string(::getpid()) + "\n";
    utility::replacement_file note(lock_path());
    if (note.open() && note.write(pid.data(), pid.size())) (void)note.commit(false);
}

bool same_folder(int fd, std::string const& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

std::string folder() { return utility::user_profile_path() + "/kxkernel"; }

std::string lock_path() { return folder() + "/kxkernel.lock"; }

outcome take(std::string& message) {
    std::lock_guard lock(s_mutex);
    if (s_fd >= 0) return outcome::taken;
    int error = 0;
    utility::create_directory(utility::wadd_slash(utility::user_profile_pathw()) + L"//kxkernel//", error);
    std::string const path = folder();
    for (int attempt = 0; attempt < k_open_attempts; ++attempt) {
        int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            message = "cannot open the engine folder " + path + ": " + std::strerror(errno);
            return outcome::unavailable;
        }
        int rc = 0;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int const cause = errno;
            ::close(fd);
            if (cause == EWOULDBLOCK) {
                std::string const pid = holder_pid();
                message = "another engine runs on " + path + (pid.empty() ? std::string() : " (process " + pid + ")") +
                          "; two engines on one folder would spoil each other's downloads";
                return outcome::held;
            }
            message = "cannot lock the engine folder " + path + ": " + std::strerror(cause);
            return outcome::unavailable;
        }
        // Locked: the lock guards the engine's files only if the path still leads to
        // this folder (it may have been moved away and made anew since the open).
        if (!same_folder(fd, path)) {
            ::close(fd);
            continue;
        }
        s_fd = fd;
        write_holder_pid();
        return outcome::taken;
    }
    message = "the engine folder " + path + " was replaced while it was being locked";
    return outcome::unavailable;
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
