// The settable source of the engine's listening ports (see listen_port.hpp).
#include "libvelmora/bt_tracker/listen_port.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::bt::net_io {

namespace {

// Empty by default: the fixed ports of the table in the header.
utility::replaceable<listen_port_source> port_source{{"bt", "bt::net_io::set_listen_port_source"}, {}};

}  // namespace

void set_listen_port_source(listen_port_source source) { port_source.install(std::move(source)); }

std::uint16_t get_listen_port(int kind) {
    if (listen_port_source const source = port_source.get()) return source(kind);
    switch (kind) {
        case 0: return 9699;
        case 1: return 9881;
        case 2: return 9881;
        default: return 0;
    }
}

}  // namespace libvelmora::bt::net_io
