// The NAT facts getters and their settable source ("unknown" until one is set).
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {

namespace {

// Both sources as one record, so a getter never pairs an old and a new one.
struct nat_facts_source {
    nat_type_source type = nullptr;
    nat_public_address_source public_address = nullptr;
};

bool seam_is_set(nat_facts_source const& s) { return s.type != nullptr || s.public_address != nullptr; }

utility::replaceable<nat_facts_source> facts{{"p2p/nat_detector", "p2p::set_nat_facts_source"}, {}};

}  // namespace

int get_nat_type() {
    nat_type_source const source = facts.get().type;
    return source ? source() : 0;
}

std::uint32_t get_nat_public_address() {
    nat_public_address_source const source = facts.get().public_address;
    return source ? source() : 0;
}

void set_nat_facts_source(nat_type_source type, nat_public_address_source public_address) {
    facts.install({type, public_address});
}

}  // namespace libvelmora::p2p
