// The one place network I/O gets its framing codecs from: create_codec (protocol type
// 0 own peers, 1 media server, 2 BitTorrent) answers peer::create_protocol unless a
// replacement factory is installed. Only tests set one (codecs of their own); the
// product always uses peer::create_protocol.
//
// Threads: a seam (utility/replaceable.hpp): install a factory before connections are
// made (a test's set-up); create_codec may be called from any thread.
#pragma once

#include "libvelmora/peer/protocol_interface.hpp"

namespace libvelmora::net_io {

using codec_factory = peer::protocol_interface* (*)(int protocol_type);

// A new codec of the type (the caller owns it), or null for an unknown type.
peer::protocol_interface* create_codec(int protocol_type);
// Installs `f` (null: back to peer::create_protocol); returns the previous factory
// (null when it was the default).
codec_factory set_codec_factory(codec_factory f);

}  // namespace libvelmora::net_io
