// The machine facts of dransel-host, read from the interface list and HOME.
#include "machine_facts.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>

namespace dransel_host {

// Takes two passes because an interface's IPv4 address and its MAC address come as separate
// entries, tied only by the name; the link-layer entry may stand before or after the IPv4 one.
machine_address pick_machine_address(std::vector<interface_entry> const& entries) {
    machine_address out;
    std::string chosen;
    for (auto const& e : entries) {
        if (!e.has_ipv4 || e.loopback || !e.up) continue;
        out.ipv4 = e.ipv4;
        chosen = e.name;
        break;
    }
    if (chosen.empty()) return out;
    for (auto const& e : entries) {
        if (e.name != chosen || e.mac.size() != 6) continue;
        // Twelve digits and a terminator: each snprintf writes two digits and a zero that the next
        // one overwrites. Without the unsigned cast a byte such as 9C could be sign-extended and
        // print as FF.
        char text[13];
        for (int i = 0; i < 6; ++i)
            std::snprintf(text + 2 * i, 3, "%02X", static_cast<unsigned char>(e.mac[static_cast<std::size_t>(i)]));
        out.mac.assign(text, 12);
        break;
    }
    return out;
}

std::vector<interface_entry> read_interfaces() {
    std::vector<interface_entry> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list an interface with no address at all.
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
        interface_entry e;
        e.name = it->ifa_name;
        e.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        e.up = (it->ifa_flags & IFF_UP) != 0;
        if (it->ifa_addr->sa_family == AF_INET) {
            auto const* sa = reinterpret_cast<sockaddr_in const*>(it->ifa_addr);
            e.has_ipv4 = true;
            e.ipv4 = ntohl(sa->sin_addr.s_addr);
        } else if (it->ifa_addr->sa_family == AF_PACKET) {
            auto const* ll = reinterpret_cast<sockaddr_ll const*>(it->ifa_addr);
            // With another address length the entry is still added, but its empty mac makes the
            // pick skip it.
            if (ll->sll_halen == 6) e.mac.assign(reinterpret_cast<char const*>(ll->sll_addr), 6);
        } else {
            continue;
        }
        out.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    return out;
}

std::string last_path_component(std::string const& home) {
    std::size_t end = home.size();
    while (end > 0 && home[end - 1] == '/') --end;
    // For "/home/ann/" end is 9, the slash is found at 5, and substr(6, 3) gives "ann". The test
    // for 0 keeps end - 1 from wrapping round.
    std::size_t const begin = home.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0) return {};
    return begin == std::string::npos ? home.substr(0, end) : home.substr(begin + 1, end - begin - 1);
}

}  // namespace dransel_host
