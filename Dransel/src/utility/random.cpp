// The shared Mersenne-twister generator and the kernel random byte source.
#include "libvelmora/utility/random.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace libvelmora::utility {

namespace {

// Reads n bytes from /dev/urandom; used only when the kernel lacks getrandom(2).
bool read_urandom(unsigned char* out, std::size_t n) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    while (n > 0) {
        ssize_t got = ::read(fd, out, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) {
            ok = false;
            break;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    ::close(fd);
    return ok;
}

// The generator and its lock. Built on first use; the seed fills all 624 words of
// the twister's state, so its output is not limited to 2^32 possible streams.
struct shared_generator {
    std::mutex lock;
    std::mt19937 engine;
    std::uniform_int_distribution<std::uint32_t> spread{
        0, std::numeric_limits<std::uint32_t>::max()};

    shared_generator() {
        std::array<std::uint32_t, std::mt19937::state_size> words{};
        secure_random_bytes(words.data(), sizeof(words));
        std::seed_seq seq(words.begin(), words.end());
        engine.seed(seq);
    }
};

shared_generator& generator() {
    static shared_generator g;
    return g;
}

}  // namespace

void secure_random_bytes(void* out, std::size_t n) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS && read_urandom(p, n)) return;
            std::abort();
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

std::uint32_t random() noexcept {
    shared_generator& g = generator();
    std::lock_guard<std::mutex> hold(g.lock);
    return g.spread(g.engine);
}

std::uint32_t randint(std::uint32_t n) noexcept { return random() % n; }

}  // namespace libvelmora::utility
