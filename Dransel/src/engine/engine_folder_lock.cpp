// The engine folder's lock (see engine_folder_lock.hpp).
#include "libvelmora/engine/engine_folder_lock.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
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

// The program name of process `pid` as the kernel keeps it ("" when it cannot be read):
// it tells a refused start which program holds the folder.
std::string program_of(std::string const& pid) {
    if (pid.empty()) return {};
    int const fd = ::open(("/proc/" + pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    char text[64] = {};
    ssize_t const n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string name;
    for (ssize_t i = 0; i < n && text[i] != '\n'; ++i)
        name += static_cast<unsigned char>(text[i]) < 0x20 ? '?' : text[i];
    return name;
}

// Why this user could save nothing in the locked folder `fd` at `path`: it, or the
// records' folder inside it, belongs to another user, or the user may not write in it;
// "" when the folder is usable.
std::string unusable_because(int fd, std::string const& path) {
    uid_t const me = ::geteuid();
    auto const owned_by_another = [me](std::string const& what, uid_t owner) {
        return what + " belongs to another user (uid " + std::to_string(owner) + ", this user is uid " +
               std::to_string(me) + "), so this engine could save nothing in it";
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot look at the engine folder " + path + ": " + std::strerror(errno);
    if (st.st_uid != me) return owned_by_another("the engine folder " + path, st.st_uid);
    // The records folder is judged by what its name leads to (a symbolic link is
    // followed, as every later write follows it), and by whether this user may write
    // in that; a missing one is made when the first record is saved.
    std::string const records = path + "/control";
    struct stat link {};
    if (::fstatat(fd, "control", &link, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::fstatat(fd, "control", &st, 0) != 0)
            return "cannot look at the engine folder's records folder " + records + ": " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode))
            return "the engine folder's records folder " + records +
                   " is not a folder, so this engine could save nothing in it";
        if (st.st_uid != me) return owned_by_another("the engine folder's records folder " + records, st.st_uid);
        if (::faccessat(fd, "control", W_OK | X_OK, AT_EACCESS) != 0)
            return "cannot write in the engine folder's records folder " + records + ": " + std::strerror(errno);
    }
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return "cannot write in the engine folder " + path + ": " + std::strerror(errno);
    return {};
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

outcome take(refusal& why) {
    std::lock_guard lock(s_mutex);
    why = refusal{};
    if (s_fd >= 0) return outcome::taken;
    int error = 0;
    // A folder that could not be made is reported by the error of making it (a
    // Documents folder this user may not write in), not by the open that follows.
    bool const made =
        utility::create_directory(utility::wadd_slash(utility::user_profile_pathw()) + L"//kxkernel//", error) == 0;
    std::string const path = folder();
    auto const refuse = [&why](outcome kind, std::string message) {
        why.kind = kind;
        why.message = std::move(message);
        return kind;
    };
    for (int attempt = 0; attempt < k_open_attempts; ++attempt) {
        int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno == ENOENT && !made)
                return refuse(outcome::unavailable, "cannot make the engine folder " + path + ": " + std::strerror(error));
            return refuse(outcome::unavailable, "cannot open the engine folder " + path + ": " + std::strerror(errno));
        }
        int rc = 0;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int const cause = errno;
            ::close(fd);
            if (cause == EWOULDBLOCK) {
                why.holder_pid = holder_pid();
                why.holder_program = program_of(why.holder_pid);
                std::string holder;
                if (!why.holder_pid.empty())
                    holder = " (process " + why.holder_pid +
                             (why.holder_program.empty() ? std::string() : ", " + why.holder_program) + ")";
                return refuse(outcome::held, "another engine runs on " + path + holder +
                                                 "; two engines on one folder would spoil each other's downloads");
            }
            return refuse(outcome::unavailable, "cannot lock the engine folder " + path + ": " + std::strerror(cause));
        }
        // Locked: the lock guards the engine's files only if the path still leads to
        // this folder (it may have been moved away and made anew since the open).
        if (!same_folder(fd, path)) {
            ::close(fd);
            continue;
        }
        if (std::string const cause = unusable_because(fd, path); !cause.empty()) {
            ::close(fd);
            return refuse(outcome::unavailable, cause);
        }
        struct stat held {};
        ::fstat(fd, &held);
        s_fd = fd;
        utility::engine_folder_guard::hold(path, held.st_dev, held.st_ino);
        write_holder_pid();
        return outcome::taken;
    }
    return refuse(outcome::unavailable, "the engine folder " + path + " was replaced while it was being locked");
}

void release() {
    std::lock_guard lock(s_mutex);
    if (s_fd < 0) return;
    utility::engine_folder_guard::drop();
    ::close(s_fd);   // drops the lock
    s_fd = -1;
}

bool holding() {
    std::lock_guard lock(s_mutex);
    return s_fd >= 0;
}

}  // namespace libvelmora::engine_folder_lock
