// Settable stand-in for the peer-network service manager's NAT facts: the first set
// installs it as the source of libvelmora::p2p::get_nat_type and get_nat_public_address
// (p2p_nat_facts). Values are process-wide atomics; tests set them and put them back
// (ScopedNat) so other tests see the defaults (0, 0).
#pragma once

#include <cstdint>

namespace support {

void setNatType(int type);
// In network byte order, as get_nat_public_address answers it.
void setNatPublicAddress(std::uint32_t address);

// Sets both values for a scope and restores the previous ones at its end.
class ScopedNat {
public:
    ScopedNat(int type, std::uint32_t address);
    ~ScopedNat();
    ScopedNat(const ScopedNat&) = delete;
    ScopedNat& operator=(const ScopedNat&) = delete;

private:
    int oldType_;
    std::uint32_t oldAddress_;
};

}  // namespace support
