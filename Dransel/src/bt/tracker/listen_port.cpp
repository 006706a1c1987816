// The settable source of the engine's listening ports (see listen_port.hpp).
#include "libvelmora/bt/tracker/listen_port.hpp"

#include <mutex>

namespace libvelmora::bt::net_io {

namespace {

std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}

listen_port_source& installed_source() {
    static listen_port_source s;
    return s;
}

}  // namespace

void set_listen_port_source(listen_port_source source) {
    std::lock_guard lock(source_mutex());
    installed_source() = std::move(source);
}

std::uint16_t get_listen_port(int kind) {
    listen_port_source source;
    {
        std::lock_guard lock(source_mutex());
        // Copied under the lock but called outside it, so a source can take its time, or install
        // another source, without deadlocking on this non-recursive mutex.
        source = installed_source();
    }
    // An installed source answers for every kind; the fixed ports below serve only while none is
    // set.
    if (source) return source(kind);
    switch (kind) {
        case 0: return 9699;
        case 1: return 9881;
        case 2: return 9881;
        default: return 0;
    }
}

}  // namespace libvelmora::bt::net_io
