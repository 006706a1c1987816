// Test double of the peer-network service manager's NAT facts: a source of the engine's
// NAT getters that answers whatever the test set, 0 and 0 by default.
#include "support/P2pNatDouble.hpp"

#include <atomic>

#include "libvelmora/p2p_nat_facts/nat_facts.hpp"

namespace {

std::atomic<int> natType{0};
std::atomic<std::uint32_t> natPublicAddress{0};

int readNatType() { return natType.load(); }

std::uint32_t readNatPublicAddress() { return natPublicAddress.load(); }

// The double becomes the engine's source on first use; until then the engine answers
// "unknown", which is the double's default too.
void installSource() { libvelmora::p2p::set_nat_facts_source(&readNatType, &readNatPublicAddress); }

}  // namespace

namespace support {

void setNatType(int type) {
    natType.store(type);
    installSource();
}

void setNatPublicAddress(std::uint32_t address) {
    natPublicAddress.store(address);
    installSource();
}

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
