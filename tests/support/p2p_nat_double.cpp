// Test double of the peer-network service manager's NAT getters: answers whatever
// the test set, 0 and 0 by default.
#include "support/P2pNatDouble.hpp"

#include <atomic>

#include "libvelmora/p2p/p2p_nat.hpp"

namespace {
std::atomic<int> natType{0};
std::atomic<std::uint32_t> natPublicAddress{0};
}  // namespace

namespace libvelmora::p2p {

int get_nat_type() { return natType.load(); }

std::uint32_t get_nat_public_address() { return natPublicAddress.load(); }

}  // namespace libvelmora::p2p

namespace support {

void setNatType(int type) { natType.store(type); }

void setNatPublicAddress(std::uint32_t address) { natPublicAddress.store(address); }

ScopedNat::ScopedNat(int type, std::uint32_t address)
    : oldType_(natType.load()), oldAddress_(natPublicAddress.load()) {
    setNatType(type);
    setNatPublicAddress(address);
}

ScopedNat::~ScopedNat() {
    setNatType(oldType_);
    setNatPublicAddress(oldAddress_);
}

}  // namespace support
