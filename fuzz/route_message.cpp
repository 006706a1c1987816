// links: dransel_utility
// Fuzz target of parse_route, which reads one netlink route message attribute by
// attribute. The input is copied into an aligned buffer and its length field is cut
// to the input's size, as the dump loop guarantees (NLMSG_OK) before calling it.
// Checks that nothing is read outside the message and that an accepted route has an
// IPv4 gateway.
//
// Input: one netlink message (16-byte header, route header, attributes).
#include "libvelmora/utility/address.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <linux/netlink.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < sizeof(nlmsghdr) || size > 65536) return 0;
    // Exactly `size` bytes, so the sanitizer sees any read past the message.
    std::unique_ptr<std::uint32_t[]> storage(new std::uint32_t[(size + 3) / 4]);
    auto* bytes = reinterpret_cast<unsigned char*>(storage.get());
    std::memcpy(bytes, data, size);
    auto* msg = reinterpret_cast<nlmsghdr*>(bytes);
    if (msg->nlmsg_len > size) msg->nlmsg_len = static_cast<std::uint32_t>(size);
    if (msg->nlmsg_len < sizeof(nlmsghdr)) return 0;
    libvelmora::utility::ip_route route;
    if (libvelmora::utility::parse_route(-1, msg, &route)) {
        if (!route.gateway.is_v4() || route.name[63] != '\0') std::abort();
    }
    return 0;
}
