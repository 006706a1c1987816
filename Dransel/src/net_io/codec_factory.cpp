// The replaceable codec factory; peer::create_protocol by default.
#include "libvelmora/net_io/codec_factory.hpp"

#include <atomic>

namespace libvelmora::net_io {

namespace {
std::atomic<codec_factory> g_factory{nullptr};
}

peer::protocol_interface* create_codec(int protocol_type) {
    if (codec_factory f = g_factory.load()) return f(protocol_type);
    if (protocol_type < 0 || protocol_type > 2) return nullptr;
    return peer::create_protocol(static_cast<peer::protocol_type>(protocol_type));
}

codec_factory set_codec_factory(codec_factory f) { return g_factory.exchange(f); }

}  // namespace libvelmora::net_io
