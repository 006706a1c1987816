// The checksum of the shared port's datagram header (layout in udp_header.hpp).
#include "libvelmora/net_io/udp_header.hpp"

#include <cstring>

namespace libvelmora::net_io {

namespace {
std::uint16_t complement_sum(unsigned char const* b) {
    std::uint16_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        const auto w = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(0xFFFF - w));
    }
    return sum;
}
}  // namespace

std::uint16_t udp_header::check_sum() {
    checksum = 0;
    checksum = complement_sum(bytes());
    return checksum;
}

bool udp_header::if_valid_pkt() const { return complement_sum(bytes()) == 0; }

}  // namespace libvelmora::net_io
