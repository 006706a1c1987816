// What dransel-host tells the engine about the machine: the first non-loopback IPv4
// address, the MAC address of the same interface and the last component of HOME.
//
// Threads: any; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dransel_host {

// One address of one interface, as the interface list gives it.
struct interface_entry {
    std::string name;
    bool loopback = false;
    bool up = false;
    // Set for an IPv4 entry: the address in host order (first octet most significant).
    bool has_ipv4 = false;
    std::uint32_t ipv4 = 0;
    // Set for a link-layer entry: the 6 address bytes.
    std::string mac;
};

struct machine_address {
    std::uint32_t ipv4 = 0;   // 0 when the machine has no such address
    std::string mac;          // 12 upper-case hexadecimal digits, empty when unknown
};

// The first IPv4 entry of an interface that is up and not loopback, in list order, and
// the MAC address of that interface (from any of its entries).
machine_address pick_machine_address(std::vector<interface_entry> const& entries);

// The machine's interface list (getifaddrs); empty when it cannot be read.
std::vector<interface_entry> read_interfaces();

// The last non-empty path component of `home` ("/home/ann/" gives "ann"); empty for
// an empty or root-only path.
std::string last_path_component(std::string const& home);

}  // namespace dransel_host
