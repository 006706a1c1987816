// What the peer-network service manager tells the rest of the engine about the NAT
// in front of this client, as its NAT detector found it.
#pragma once

#include <cstdint>

namespace libvelmora::p2p {

// The NAT type code the NAT detector reported (0 while nothing is known).
// Safe to call from any thread.
int get_nat_type();

// The client's public IPv4 address as the NAT detector saw it, in network byte order;
// 0 while none is known. Safe to call from any thread.
std::uint32_t get_nat_public_address();

}  // namespace libvelmora::p2p
