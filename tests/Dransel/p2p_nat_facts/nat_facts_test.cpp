// The NAT facts getters: "unknown" without a source, the source's answers with one, and
// back to "unknown" when it is cleared.
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace libvelmora;

int type_three() { return 3; }
std::uint32_t address_ten() { return 0x0A000001u; }

TEST(NatFacts, AnswersFromTheSourceAndUnknownWithoutOne) {
    struct step {
        p2p::nat_type_source type;
        p2p::nat_public_address_source address;
        int want_type;
        std::uint32_t want_address;
    };
    step const steps[] = {
        {nullptr, nullptr, 0, 0},                        // nothing set: unknown
        {&type_three, &address_ten, 3, 0x0A000001u},    // the source answers
        {&type_three, nullptr, 3, 0},                    // each answer on its own
        {nullptr, &address_ten, 0, 0x0A000001u},
        {nullptr, nullptr, 0, 0},                        // cleared: unknown again
    };
    for (step const& s : steps) {
        p2p::set_nat_facts_source(s.type, s.address);
        EXPECT_EQ(p2p::get_nat_type(), s.want_type);
        EXPECT_EQ(p2p::get_nat_public_address(), s.want_address);
    }
}

}  // namespace
