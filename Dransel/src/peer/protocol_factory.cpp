// create_protocol: the codec for a link kind.
#include "libvelmora/peer/bt_protocol.hpp"
#include "libvelmora/peer/p2m_protocol.hpp"
#include "libvelmora/peer/p2p_protocol.hpp"
#include "libvelmora/peer/protocol_interface.hpp"

namespace libvelmora::peer {

// Maps a link kind to a newly allocated codec that the caller owns; a value outside the three
// kinds yields null, so check the result before use.
protocol_interface* create_protocol(protocol_type kind) {
    switch (kind) {
    case protocol_p2p: return new p2p_protocol();
    case protocol_p2m: return new p2m_protocol();
    case protocol_bt: return new bt_protocol();
    }
    return nullptr;
}

}  // namespace libvelmora::peer
