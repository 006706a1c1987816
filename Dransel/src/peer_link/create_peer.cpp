// The peer maker: the peer object for an established connection, by peer type.
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/peer_link/peer_common.hpp"
#include "libvelmora/peer_link/zel_peer.hpp"

namespace libvelmora::peer {

peer_interface* create_peer(peer_mode_type mode, connection_ptr connection,
                            downloader::downloader_interface_for_peer* task, utility::peer_link_node const& node) {
    switch (node.peer_type) {
    case utility::peer_link_node::type_zel_peer:
    case utility::peer_link_node::type_media_server: return new zel_peer(mode, std::move(connection), task, node);
    case utility::peer_link_node::type_bt_peer: return new bt_peer(mode, std::move(connection), task, node);
    default: return nullptr;
    }
}

}  // namespace libvelmora::peer
