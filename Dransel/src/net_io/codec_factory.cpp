// The replaceable codec factory; peer::create_protocol by default.
#include "libvelmora/net_io/codec_factory.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::net_io {

namespace {

// Makes protocol codecs through a factory that can be replaced; the default one serves types 0 to
// 2 and gives null for others, such as 3.
peer::protocol_interface* peer_codec(int protocol_type) {
    // Tested before the cast, so no out-of-range number becomes a protocol_type.
    if (protocol_type < 0 || protocol_type > 2) return nullptr;
    return peer::create_protocol(static_cast<peer::protocol_type>(protocol_type));
}

utility::replaceable<codec_factory> g_factory{{"net_io", "net_io::set_codec_factory", utility::seam_use::test_only},
                                              &peer_codec};

}  // namespace

peer::protocol_interface* create_codec(int protocol_type) { return g_factory.get()(protocol_type); }

codec_factory set_codec_factory(codec_factory f) { return g_factory.install(f); }

}  // namespace libvelmora::net_io
