// The NAT facts of the peer-network service manager, for a build without the peer
// network: nothing is known, so the type is 0 and there is no public address. The
// peer network's service manager replaces these definitions when it is built in.
#include "libvelmora/p2p/p2p_nat.hpp"

namespace libvelmora::p2p {

int get_nat_type() { return 0; }

std::uint32_t get_nat_public_address() { return 0; }

}  // namespace libvelmora::p2p
