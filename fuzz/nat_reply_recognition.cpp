// Fuzz target of the shared UDP port's acceptance test with the NAT detector's real
// routines installed (its scrambler's getlen and decrypt): a datagram of any bytes is
// taken as a detector reply only when its scrambled part restores to exactly 24 bytes;
// the body then carries the restored command in bytes 6-7.
//
// Input: one datagram (the first 1450 bytes are used, as the socket reads them).
// links: dransel_p2p_nat_service dransel_net_io
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_data.hpp"
#include "libvelmora/net_io/udp_header.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace net_io = libvelmora::net_io;
namespace p2p = libvelmora::p2p;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const installed = (net_io::set_nat_detector_routines(p2p::nat_reply_routines()), true);
    (void)installed;
    if (size < 16) return 0;
    const std::size_t n = std::min<std::size_t>(size, net_io::udp_recv_capacity + 16);
    net_io::net_io_udp_data record(net_io::udp_recv_capacity + 16);
    std::memcpy(record.header.bytes(), data, 16);
    record.data.assign(reinterpret_cast<char const*>(data) + 16, n - 16);
    record.data_len = static_cast<std::uint32_t>(n);
    const int stated = p2p::nat_detector::getlen(data);
    if (net_io::if_handle_udp_header(&record) != 0 || stated < 24 || stated > 31) return 0;
    // Taken as a detector reply: the same bytes restore whole.
    unsigned char copy[32] = {};
    std::memcpy(copy, data, std::min<std::size_t>(n, 24));
    if (p2p::nat_detector::decrypt(copy, stated) != 24) std::abort();
    if (record.header.flag != net_io::observer_nat_detector) std::abort();
    if (record.data.size() >= 8 && std::memcmp(record.data.data() + 6, copy + 8, 2) != 0) std::abort();
    return 0;
}
