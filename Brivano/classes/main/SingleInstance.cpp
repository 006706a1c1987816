// The lock file, the listening socket and the bounded reading of hand-over messages.
#include "Brivano/classes/main/SingleInstance.hpp"

#include "base/MainQueue.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// False when the path and its closing NUL do not fit sun_path: with Linux's 108 bytes, 107
// characters is the longest path accepted.
bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The receiver has a working folder of its own, so relative names are resolved on the sending
// side. If getcwd fails the path goes out unchanged, and the listener's acceptablePath() refuses
// it for not starting with a slash. An empty path becomes the working folder itself, which is
// refused as no regular file.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// A file of the user's own disk that the user can read, named by an absolute path: what
// the open panel offers. The file must be regular, open for reading and give its first
// byte (or be empty); the kernel's and devices' view files (/proc, /sys: a
// "/proc/self/mem" names this very process's memory, readable but no document) are no
// documents, whatever their mode says.
bool acceptablePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // Nothing but a regular file is opened (opening a device can act on it).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    // O_NONBLOCK keeps the listener from hanging if the name has become a FIFO since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    struct statfs fs {};
    // Checked again on the descriptor, because the name may point to another file by now; from
    // here on only the opened file counts.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fstatfs(fd, &fs) == 0 &&
              fs.f_type != PROC_SUPER_MAGIC && fs.f_type != SYSFS_MAGIC;
    if (ok) {
        char byte = 0;
        ssize_t n = -1;
        do {
            n = ::pread(fd, &byte, 1, 0);
        } while (n < 0 && errno == EINTR);
        // Zero bytes read is an empty file, which is accepted; only a failed read refuses.
        ok = n >= 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

std::string SingleInstance::runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    const std::string folder = "/tmp/brivano-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // The mkdir's result is not looked at, since the folder may exist already; this check decides.
    // lstat does not follow a symbolic link, so a link under that name is refused. Any group or
    // other permission bit refuses too: 0750 & 077 leaves 050.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        std::fprintf(stderr, "brivano: %s is not a private folder of this user; running without a single instance\n",
                     folder.c_str());
        // With an empty folder both becomePrimary() and handOver() answer false at once.
        return {};
    }
    return folder;
}

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The thread goes first: serve() polls both descriptors and the wake hook writes to wakeFd_,
    // so neither may be closed before the stop.
    listener_.stop();
    // Only the instance that listened removes the socket file; one that failed to get the lock
    // must leave the running instance's socket alone. The lock is still held here, so no successor
    // can have bound the same path yet.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath().c_str());
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (lockFd_ >= 0) ::close(lockFd_); // releases the lock
}

bool SingleInstance::becomePrimary(Handler handler) {
    if (folder_.empty()) return false;
    // The flock belongs to the open file description, so without O_CLOEXEC a program started from
    // here could keep the lock after this process has ended.
    lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Read before the close, which may change errno. Other errors are faults, not a sign of a
        // running instance.
        heldByAnother_ = errno == EWOULDBLOCK;
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    // We hold the lock: a socket left there belongs to no running instance.
    sockaddr_un address;
    if (!fillAddress(socketPath(), address)) return false;
    ::unlink(socketPath().c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    // The mask closes the socket file to others from the moment bind creates it, before the chmod
    // runs. It applies to the whole process, so it is put back straight after.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::chmod(socketPath().c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
        std::fprintf(stderr, "brivano: cannot listen on %s (errno %d)\n", socketPath().c_str(), errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Set before the thread starts, because takeOne() reads it there without a lock.
    handler_ = std::move(handler);
    // The stop wakes the listener's poll.
    listener_.setWakeHook([this] {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    });
    listener_.start([this] { serve(); });
    return true;
}

void SingleInstance::serve() {
    while (!listener_.stopRequested()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // No timeout: an idle listener sleeps until a connection or the stop's write to the
        // eventfd.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop wins over a waiting connection.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are served one after another; the others wait in the listen queue meanwhile.
        takeOne(fd);
        ::close(fd);
    }
}

void SingleInstance::takeOne(int fd) {
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        std::fprintf(stderr, "brivano: dropped a hand-over from another user (uid %u)\n", unsigned(peer.uid));
        return;
    }
    std::string message;
    // One deadline for the whole message, so a sender that trickles single bytes cannot hold the
    // listener longer.
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::fprintf(stderr, "brivano: dropped a hand-over that did not end in time\n");
            return;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out goes round to the deadline check, which logs and drops.
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // The sender's shutdown of its writing side marks the end of the message.
        if (n == 0) break;
        // Tested before appending, so the message never outgrows the limit; exactly 65536 bytes
        // still pass.
        if (message.size() + std::size_t(n) > kMaxMessage) {
            std::fprintf(stderr, "brivano: dropped a hand-over longer than %zu bytes\n", kMaxMessage);
            return;
        }
        message.append(buffer, std::size_t(n));
    }
    std::vector<std::string> paths;
    std::size_t start = 0, count = 0;
    // "/a", NUL, "/b", NUL is cut at 2 and 5, and start ends at 6, the size. An empty message
    // skips the loop and reaches the handler with no paths.
    while (start < message.size()) {
        const auto end = message.find('\0', start);
        if (end == std::string::npos) {
            std::fprintf(stderr, "brivano: dropped an unterminated path in a hand-over\n");
            break;
        }
        std::string path = message.substr(start, end - start);
        start = end + 1;
        // Refused paths count as well; the 65th ends the loop, and those accepted before it are
        // kept.
        if (++count > kMaxPaths) {
            std::fprintf(stderr, "brivano: dropped the paths beyond %zu in a hand-over\n", kMaxPaths);
            break;
        }
        if (acceptablePath(path))
            paths.push_back(std::move(path));
        else
            std::fprintf(stderr, "brivano: dropped a handed-over path that is not a file the user can read\n");
    }
    // Tell the sender the message was taken, then hand it to the main queue.
    (void)!::write(fd, "ok\n", 3);
    // A copy, so the queued call does not reach into this object, which may be gone when it runs.
    Handler handler = handler_;
    platform::mainQueue().async([handler, paths = std::move(paths)]() mutable { handler(std::move(paths)); });
}

bool SingleInstance::handOver(const std::vector<std::string>& paths, std::chrono::milliseconds wait) const {
    if (folder_.empty()) return false;
    sockaddr_un address;
    if (!fillAddress(socketPath(), address)) return false;
    std::string message;
    for (const auto& p : paths) {
        message += absolute(p);
        message.push_back('\0');
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::size_t done = 0;
            bool ok = true;
            // With no paths nothing is sent, and the shutdown alone makes the reactivating
            // message.
            while (ok && done < message.size()) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the process.
                const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                ok = n > 0;
                if (ok) done += std::size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            char reply[3] = {};
            pollfd p{fd, POLLIN, 0};
            // Waits 5000 + 1000 ms, a second beyond the listener's own read limit; a dropped
            // message closes the connection without the three bytes "ok\n" and so counts as not
            // taken.
            ok = ok && ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(kReadLimit).count()) + 1000) > 0 &&
                 ::read(fd, reply, sizeof reply) == 3;
            ::close(fd);
            return ok;
        }
        ::close(fd);
        // Tested after the attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The running instance is still starting (it holds the lock, the socket comes next).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
