// The NAT facts getters and their settable source ("unknown" until one is set).
#include "libvelmora/p2p/nat_facts/nat_facts.hpp"

#include <atomic>

namespace libvelmora::p2p {

namespace {
std::atomic<nat_type_source> type_source{nullptr};
std::atomic<nat_public_address_source> address_source{nullptr};
}  // namespace

int get_nat_type() {
    nat_type_source const source = type_source.load();
    return source ? source() : 0;
}

std::uint32_t get_nat_public_address() {
    nat_public_address_source const source = address_source.load();
    return source ? source() : 0;
}

void set_nat_facts_source(nat_type_source type, nat_public_address_source public_address) {
    type_source.store(type);
    address_source.store(public_address);
}

}  // namespace libvelmora::p2p
