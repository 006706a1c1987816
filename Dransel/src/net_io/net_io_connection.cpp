// The socket-layer event record and the message packet.
#include "libvelmora/net_io/net_io_connection.hpp"

#include <utility>

namespace libvelmora::net_io {

void net_io_data::reset() {
    data.clear();
    result = 0;
    io_type = 0;
    data_len = 0;
    sock_type = 0;
}

net_io_packet::net_io_packet(peer::peer_node&& node) { msg = std::move(node); }

}  // namespace libvelmora::net_io
