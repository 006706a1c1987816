/*
 * Counts how often the folder itself is opened. The constructor starts an inotify watch, and each
 * count drains the queued events into a running total, which is never reset.
 */
#include "support/FolderReads.hpp"

#include <sys/inotify.h>
#include <unistd.h>

namespace support {

FolderReads::FolderReads(std::string const& folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Close events are not counted, but one between two opens keeps inotify from merging the
    // identical open events.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_ONLYDIR) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderReads::~FolderReads() {
    if (fd_ >= 0) ::close(fd_);
}

int FolderReads::count() {
    if (fd_ < 0) return -1;
    alignas(inotify_event) char events[16384];
    for (;;) {
        ssize_t const n = ::read(fd_, events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            auto const* e = reinterpret_cast<inotify_event const*>(events + at);
            if (e->mask & IN_Q_OVERFLOW) lost_ = true;
            // An event of the watched folder itself carries no name.
            if ((e->mask & IN_OPEN) && e->len == 0) ++count_;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return lost_ ? -1 : count_;
}

}  // namespace support
