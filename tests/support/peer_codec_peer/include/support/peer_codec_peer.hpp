// The view of the own protocol's handshake check that the peer codecs' tests and the
// connected peers' tests share: the reset of its kept setting.
#pragma once

#include "libvelmora/peer/p2p_protocol.hpp"

namespace libvelmora::peer {

struct peer_codec_peer {
    // Forgets the kept `enable_zelhandshake_check`, so the next use reads the setting again.
    static void reset_handshake_check() { zel_handshake_check::reset(); }
};

}  // namespace libvelmora::peer
