// The machine facts dransel-host starts the engine with.
#include "machine_facts.hpp"

#include <gtest/gtest.h>

namespace {

using dransel_host::interface_entry;

// Holds an address without setting a MAC, so a row gives an interface both by pairing this with a
// link() entry of the same name. The first octet sits in the high byte: 0x7F000001 is 127.0.0.1.
interface_entry v4(std::string name, std::uint32_t ip, bool loopback = false, bool up = true) {
    interface_entry e;
    e.name = std::move(name);
    e.has_ipv4 = true;
    e.ipv4 = ip;
    e.loopback = loopback;
    e.up = up;
    return e;
}

// Takes the MAC as raw bytes, not hex text, and sets no address. The entry is up in every row.
interface_entry link(std::string name, std::string mac, bool loopback = false) {
    interface_entry e;
    e.name = std::move(name);
    e.mac = std::move(mac);
    e.loopback = loopback;
    e.up = true;
    return e;
}

TEST(engine_host_facts, FirstNonLoopbackAddressAndItsOwnMac) {
    // The explicit length matters: without it the string would end at the zero second byte and
    // hold one byte.
    std::string const mac_a("\x02\x00\x5e\x10\x00\x01", 6);
    std::string const mac_b("\xaa\xbb\xcc\xdd\xee\xff", 6);
    struct row {
        char const* what;
        std::vector<interface_entry> list;
        std::uint32_t ip;
        char const* mac;
    } const rows[] = {
        {"loopback skipped, MAC listed before the address",
         {link("lo", std::string(6, '\0'), true), v4("lo", 0x7F000001, true), link("eth0", mac_b),
          v4("eth0", 0xC0A80102)},
         0xC0A80102, "AABBCCDDEEFF"},
        {"the MAC of the chosen interface, not the first one",
         {link("eth1", mac_a), link("eth0", mac_b), v4("eth0", 0x0A000005), v4("eth1", 0x0A000006)},
         0x0A000005, "AABBCCDDEEFF"},
        {"an interface that is down is passed over",
         {v4("eth0", 0x0A000001, false, false), v4("wlan0", 0x0A000002), link("wlan0", mac_a)},
         0x0A000002, "02005E100001"},
        {"no link-layer entry: no MAC", {v4("tun0", 0x0A080001)}, 0x0A080001, ""},
        {"only loopback: nothing", {v4("lo", 0x7F000001, true)}, 0, ""},
        {"empty list", {}, 0, ""},
    };
    for (auto const& r : rows) {
        auto const got = dransel_host::pick_machine_address(r.list);
        EXPECT_EQ(got.ipv4, r.ip) << r.what;
        EXPECT_EQ(got.mac, r.mac) << r.what;
    }
}

// Trailing slashes are ignored however many there are, and a path without any component gives an
// empty name.
TEST(engine_host_facts, LastComponentOfHome) {
    struct row {
        char const* home;
        char const* name;
    } const rows[] = {
        {"/home/ann", "ann"}, {"/home/ann/", "ann"}, {"/home/ann//", "ann"}, {"ann", "ann"},
        {"/", ""},            {"", ""},              {"/root", "root"},
    };
    for (auto const& r : rows) EXPECT_EQ(dransel_host::last_path_component(r.home), r.name) << r.home;
}

TEST(engine_host_facts, ReadsThisMachinesInterfaces) {
    // Every Linux machine has a loopback interface with 127.0.0.1.
    bool saw_loopback = false;
    for (auto const& e : dransel_host::read_interfaces())
        if (e.has_ipv4 && e.ipv4 == 0x7F000001) saw_loopback = e.loopback;
    EXPECT_TRUE(saw_loopback);
}

}  // namespace
