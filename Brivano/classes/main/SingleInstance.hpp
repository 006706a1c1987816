// One running brivano per user: the Linux form of the system handing files to a running
// application and of reactivating it. The first instance holds a lock file and listens
// on a Unix socket in $XDG_RUNTIME_DIR (or a private /tmp/brivano-<uid> folder); a
// later `brivano [files]` sends the files' absolute paths there and exits.
//
// Message: the paths, each followed by a NUL byte, then the end of the stream; nothing
// (no paths) only reactivates. The listener takes a connection only from a process of
// the same user (SO_PEERCRED), reads at most kMaxMessage bytes and kMaxPaths paths
// within kReadLimit, keeps only absolute paths of regular files the user can read (on
// a disk: none of /proc or /sys), and drops and logs the rest. The socket is mode 0600; a stale one (no lock holder) is replaced.
//
// Threads: the listener runs on a thread of its own ("single-instance") and hands each
// message to the main queue; the object is made and destroyed on the main thread.
#pragma once

#include "base/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class SingleInstance {
public:
    static constexpr std::size_t kMaxMessage = 64 * 1024;
    static constexpr std::size_t kMaxPaths = 64;
    static constexpr std::chrono::seconds kReadLimit{5};

    using Handler = std::function<void(std::vector<std::string> paths)>;

    // The folder of the socket and lock file: $XDG_RUNTIME_DIR when absolute, else a
    // private /tmp/brivano-<uid> (made 0700; refused unless it is ours and private).
    // Empty when there is none.
    static std::string runtimeFolder();

    explicit SingleInstance(std::string folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens: true when this is now the running instance; each
    // accepted message then reaches `handler` on the main queue.
    bool becomePrimary(Handler handler);
    // After a becomePrimary that answered false: whether that was because another
    // process holds the lock (an instance runs), rather than a folder or socket fault.
    bool heldByAnother() const { return heldByAnother_; }
    // Sends `paths` (made absolute against the working folder) to the running
    // instance; true when it took them. Waits up to `wait` for a starting instance.
    bool handOver(const std::vector<std::string>& paths, std::chrono::milliseconds wait) const;

    std::string socketPath() const { return folder_ + "/brivano.socket"; }
    std::string lockPath() const { return folder_ + "/brivano.lock"; }

private:
    void serve();
    void takeOne(int fd);

    std::string folder_;
    int lockFd_ = -1;
    bool heldByAnother_ = false;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    Handler handler_;
    platform::WorkerThread listener_{"single-instance"};
};
