// The engine folder's guard (see engine_folder_guard.hpp).
#include "libvelmora/utility/engine_folder_guard.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

namespace libvelmora::utility::engine_folder_guard {

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto k_look_interval = std::chrono::milliseconds(500);

// Guards the plain fields below; the two atomics are also read without it, by intact_lately.
std::mutex s_mutex;
bool s_held = false;
std::string s_path;
dev_t s_device = 0;
ino_t s_inode = 0;
// Stays set until hold() or drop(), so a folder moved back into place does not bring writing back.
bool s_lost = false;
// The answer of the last look and when it was taken, for intact_lately.
std::atomic<bool> s_last_answer{true};
std::atomic<std::int64_t> s_last_look{0};

std::int64_t now_ticks() { return clock_type::now().time_since_epoch().count(); }

// Under s_mutex.
bool look() {
    if (!s_held) return true;
    if (s_lost) return false;
    struct stat named {};
    // The path must still lead to the same device and inode. Another folder put under the old name
    // fails the comparison, and so does a stat that returns an error.
    if (::stat(s_path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) && named.st_dev == s_device &&
        named.st_ino == s_inode)
        return true;
    s_lost = true;
    std::fprintf(stderr,
                 "kxkernel: stopped writing: the engine folder %s is no longer the folder this engine locked "
                 "(moved, replaced or removed); its downloads stop and nothing more is saved until it starts "
                 "again\n",
                 s_path.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace

void hold(std::string path, dev_t device, ino_t inode) {
    std::lock_guard lock(s_mutex);
    s_held = true;
    s_path = std::move(path);
    s_device = device;
    s_inode = inode;
    s_lost = false;
    s_last_answer.store(true);
    // A look time of zero reads as long ago, so the next intact_lately normally goes on to a real
    // look.
    s_last_look.store(0);
}

void drop() {
    std::lock_guard lock(s_mutex);
    s_held = false;
    s_path.clear();
    s_lost = false;
    s_last_answer.store(true);
    s_last_look.store(0);
}

bool intact() {
    std::lock_guard lock(s_mutex);
    bool const answer = look();
    s_last_answer.store(answer);
    // Stored after the answer, because intact_lately loads the time first: a time it finds fresh
    // then comes with the answer of that look or of a newer one.
    s_last_look.store(now_ticks());
    return answer;
}

bool intact_lately() {
    auto const interval = std::chrono::duration_cast<clock_type::duration>(k_look_interval).count();
    if (now_ticks() - s_last_look.load() < interval) return s_last_answer.load();
    return intact();
}

}  // namespace libvelmora::utility::engine_folder_guard
