// What the peer network tells the rest of the engine about the NAT in front of this
// client, as its NAT detector found it: two getters and the source they read, a seam
// (utility/replaceable.hpp) of the NAT detector's subsystem. The NAT detector is not
// built yet, so the source keeps its default and the answers are "unknown" (type 0, no
// public address); tests set a source of their own (support::ScopedNat).
#pragma once

#include <cstdint>

namespace libvelmora::p2p {

// The NAT type code the NAT detector reported (0 while nothing is known).
// Safe to call from any thread.
int get_nat_type();

// The client's public IPv4 address as the NAT detector saw it, in network byte order;
// 0 while none is known. Safe to call from any thread.
std::uint32_t get_nat_public_address();

// Where the getters take their answers from. Each function is called on the thread
// that calls the getter, so it must be safe on any thread.
using nat_type_source = int (*)();
using nat_public_address_source = std::uint32_t (*)();

// Installs the source of both answers (one record); a null pointer puts that answer
// back to "unknown". Safe to call from any thread; a getter running at the same time
// answers from either the old or the new source.
void set_nat_facts_source(nat_type_source type, nat_public_address_source public_address);

}  // namespace libvelmora::p2p
