// Tests of the IPv4 address helpers, the interface and route lists (checked against
// `ip`, on this machine and in a private network namespace with known routes) and
// the host lookups (in a child reading its own hosts file through libnss-wrapper).
#include "libvelmora/utility/address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "support/HostsFileChild.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

namespace {

namespace u = libvelmora::utility;
using boost::asio::ip::address;
using boost::asio::ip::make_address;

// The address helpers are checked against fixed tables, while the live interface and route lists
// are checked against the output of `ip`: both sides are reduced to the same strings and compared
// as vectors, order included. Route parsing is also driven with hand-built netlink messages, so
// malformed input can be tried without touching the system. Two tests run themselves again in a
// prepared child process; the parent takes the first branch and returns, and the child goes on to
// the checks. Addresses held as plain integers are mostly in network byte order, as inet_addr
// returns them, but values from to_uint() are in host order.
std::uint32_t net(const char* dotted) { return ::inet_addr(dotted); }

int prefix_of(address const& mask) {
    return __builtin_popcount(mask.to_v4().to_uint());
}

// Splitting on runs of whitespace makes the column padding in the output of `ip` irrelevant.
std::vector<std::string> words(std::string const& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::vector<std::string> lines(std::string const& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// "name address/prefix" for each IPv4 address, as `ip -4 -o addr` lists them.
std::vector<std::string> ip_addresses() {
    std::vector<std::string> out;
    for (std::string const& l : lines(support::runCommand("ip -4 -o addr"))) {
        const std::vector<std::string> w = words(l);
        if (w.size() >= 4 && w[2] == "inet") out.push_back(w[1] + " " + w[3]);
    }
    return out;
}

// Must produce exactly the form of ip_addresses(), and keeps the list's order, so a comparison of
// the two also checks the order.
std::vector<std::string> our_addresses(std::vector<u::ip_interface> const& list) {
    std::vector<std::string> out;
    for (u::ip_interface const& i : list)
        out.push_back(std::string(i.name) + " " + i.interface_address.to_string() + "/" +
                      std::to_string(prefix_of(i.netmask)));
    return out;
}

// "destination/prefix via gateway dev name" for each route with a gateway, as
// `ip -4 route show table main` lists them.
std::vector<std::string> ip_gateway_routes() {
    std::vector<std::string> out;
    for (std::string const& l : lines(support::runCommand("ip -4 route show table main"))) {
        const std::vector<std::string> w = words(l);
        std::string dest, via, dev;
        // Stops one word before the last because each keyword is read together with the word after
        // it.
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i] == "via") via = w[i + 1];
            if (w[i] == "dev") dev = w[i + 1];
        }
        // Directly connected routes have no "via" and are dropped, matching what enum_routes is
        // expected to return.
        if (via.empty() || w.empty()) continue;
        dest = w[0] == "default" ? "0.0.0.0/0" : w[0];
        if (dest.find('/') == std::string::npos) dest += "/32";
        out.push_back(dest + " via " + via + " dev " + dev);
    }
    return out;
}

std::vector<std::string> our_routes(std::vector<u::ip_route> const& list) {
    std::vector<std::string> out;
    for (u::ip_route const& r : list)
        out.push_back(r.destination.to_string() + "/" + std::to_string(prefix_of(r.netmask)) + " via " +
                      r.gateway.to_string() + " dev " + r.name);
    return out;
}

// Reads the number after the word "mtu". The -1 for a link without one differs from the MTU 0 that
// parse_route gives for an unknown interface.
int link_mtu(std::string const& name) {
    const std::vector<std::string> w = words(support::runCommand("ip -o link show " + name));
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == "mtu") return std::stoi(w[i + 1]);
    return -1;
}

// ---- Text, classification, byte order ---------------------------------------------------

TEST(AddressText, PrintsAndParsesDottedQuads) {
    const char* texts[] = {"10.0.0.1", "192.168.1.10", "0.0.0.0", "127.0.0.1", "1.2.3.4"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(u::ip2string(net(t)), t);
        EXPECT_EQ(u::string2ip(t), net(t));
        // Widening char by char is enough here because the texts are plain ASCII.
        EXPECT_EQ(u::wstring2ip(std::wstring(t, t + std::strlen(t))), net(t));
        in_addr a{};
        a.s_addr = net(t);
        EXPECT_EQ(u::ip2string(a), t);
        EXPECT_EQ(u::ip2string(u::sock_addr(net(t), htons(80))), t);
        EXPECT_EQ(u::ip2wstring(net(t)), std::wstring(t, t + std::strlen(t)));
    }
    for (const char* bad : {"not an address", "1.2.3.4.5", "", "255.255.255.255"})
        EXPECT_EQ(u::string2ip(bad), 0xFFFFFFFFu) << bad;

    // Stricter than inet_addr, which takes short forms: "1.2.3" is refused here. IPv6 texts count
    // as addresses, host names do not.
    const std::pair<const char*, bool> ip_texts[] = {
        {"10.0.0.1", true}, {"::1", true}, {"fe80::1", true}, {"1.2.3", false}, {"host.test", false}, {"", false},
    };
    for (auto [t, ok] : ip_texts) EXPECT_EQ(u::is_ip_address(t), ok) << t;
}

TEST(AddressText, ClassifiesAddresses) {
    const std::pair<const char*, bool> local[] = {
        {"10.1.2.3", true},      {"172.16.0.0", true},  {"172.31.255.255", true}, {"172.32.0.0", false},
        {"172.15.255.255", false}, {"192.168.5.5", true}, {"192.169.0.1", false},   {"169.254.1.1", true},
        {"127.5.5.5", true},     {"8.8.8.8", false},    {"::1", false},           {"fe80::1", false},
    };
    for (auto [t, want] : local) EXPECT_EQ(u::is_local(make_address(t)), want) << t;

    EXPECT_TRUE(u::is_loopback(make_address("127.0.0.1")));
    EXPECT_FALSE(u::is_loopback(make_address("127.0.0.2")));
    EXPECT_FALSE(u::is_loopback(make_address("::1")));
    EXPECT_TRUE(u::is_any(make_address("0.0.0.0")));
    EXPECT_TRUE(u::is_any(address()));
    EXPECT_FALSE(u::is_any(make_address("::")));
    EXPECT_FALSE(u::is_teredo(make_address("2001::1")));
    EXPECT_FALSE(u::supports_ipv6());

    // Worth a packet: no "this network", multicast, reserved or broadcast address, no
    // port 0; loopback and private addresses are the caller's to judge.
    struct dialable_case {
        const char* address;
        std::uint16_t port;
        bool want;
    };
    // The first octet decides at the edges: 0 is refused, 1 and 223 pass, 224 and above are
    // refused. Port 0 fails even with a good address.
    const dialable_case dialable[] = {
        {"1.2.3.4", 6881, true},        {"127.0.0.1", 6881, true},    {"10.0.0.1", 1, true},
        {"223.255.255.255", 80, true},  {"1.2.3.4", 0, false},        {"0.0.0.0", 6881, false},
        {"0.1.2.3", 6881, false},       {"224.0.0.1", 6881, false},   {"239.255.255.250", 1900, false},
        {"240.0.0.1", 6881, false},     {"255.255.255.255", 6881, false},
    };
    // The address goes in as a host-order integer from to_uint(), unlike the network-order values
    // that ip2string takes.
    for (auto const& c : dialable)
        EXPECT_EQ(u::is_dialable(make_address(c.address).to_v4().to_uint(), c.port), c.want) << c.address << ":" << c.port;
    EXPECT_TRUE(u::is_own_machine_address(make_address("127.0.0.9").to_v4().to_uint()));
    EXPECT_FALSE(u::is_own_machine_address(make_address("192.0.2.200").to_v4().to_uint()));
}

TEST(AddressText, MatchesAddressesUnderMasks) {
    struct row {
        const char *a, *b, *mask;
        bool match;
    };
    const row rows[] = {
        {"192.168.1.20", "192.168.1.200", "255.255.255.0", true},
        {"192.168.1.20", "192.168.1.200", "255.255.255.128", false},
        {"10.0.0.1", "10.255.0.1", "255.0.0.0", true},
        {"10.0.0.1", "11.0.0.1", "0.0.0.0", true},
        {"::1", "192.168.1.200", "255.255.255.0", false},
        {"192.168.1.20", "::1", "255.255.255.0", false},
        {"192.168.1.20", "192.168.1.20", "ffff::", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(u::match_addr_mask(make_address(r.a), make_address(r.b), make_address(r.mask)), r.match)
            << r.a << " " << r.b << " " << r.mask;

    std::vector<u::ip_interface> list(2);
    list[0].interface_address = make_address("10.0.0.5");
    list[0].netmask = make_address("255.255.0.0");
    list[1].interface_address = make_address("192.0.2.1");
    list[1].netmask = make_address("255.255.255.0");
    EXPECT_TRUE(u::in_local_network(list, make_address("192.0.2.200")));
    EXPECT_TRUE(u::in_local_network(list, make_address("10.0.99.1")));
    EXPECT_FALSE(u::in_local_network(list, make_address("10.1.0.1")));
    EXPECT_FALSE(u::in_local_network({}, make_address("10.0.0.5")));
}

TEST(AddressText, SwapsSixtyFourBitByteOrder) {
    // The reversed bytes expected below hold only on a little-endian host, so the test stops here
    // on another one.
    ASSERT_TRUE(u::is_little_endian());
    const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    // The bytes 1 to 8 load as 0x0807060504030201; swapped, that is 0x0102030405060708, which is
    // stored as 8 down to 1.
    const std::uint64_t swapped = u::net_to_host_UInt64(v);
    unsigned char out[8];
    std::memcpy(out, &swapped, 8);
    const unsigned char want[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(out, want, 8), 0);
    EXPECT_EQ(u::host_to_net_UInt64(swapped), v);
    EXPECT_EQ(u::net_to_host_UInt64(0), 0u);
}

TEST(AddressText, ConvertsSocketAddresses) {
    const unsigned char bytes[4] = {192, 0, 2, 7};
    EXPECT_EQ(u::inaddr_to_address(bytes, 4), make_address("192.0.2.7"));
    EXPECT_EQ(u::inaddr_to_address(bytes, 16), make_address("192.0.2.7"));
    EXPECT_EQ(u::inaddr_to_address(bytes, 2), make_address("192.0.0.0"));
    EXPECT_EQ(u::inaddr_to_address(bytes, 0), make_address("0.0.0.0"));
    EXPECT_EQ(u::inaddr_to_address(bytes, -3), make_address("0.0.0.0"));

    // Address and port are both passed in network order and stored unchanged, hence htons here and
    // ntohs in the check.
    sockaddr_in v4 = u::sock_addr(net("198.51.100.9"), htons(1900));
    EXPECT_EQ(v4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4.sin_port), 1900);
    auto const* sa = reinterpret_cast<sockaddr const*>(&v4);
    // 16 is the size of sockaddr_in; the 28 expected further down for AF_INET6 is the size of
    // sockaddr_in6.
    EXPECT_EQ(u::sockaddr_len(sa), 16);
    EXPECT_EQ(u::sockaddr_to_address(sa), make_address("198.51.100.9"));

    // Another family: only an assumed IPv4 family reads the four bytes at offset 4.
    sockaddr_in other = v4;
    // Only the family changes and the address bytes stay, so the same bytes can be read again when
    // AF_INET is passed explicitly.
    other.sin_family = AF_INET6;
    auto const* so = reinterpret_cast<sockaddr const*>(&other);
    EXPECT_EQ(u::sockaddr_len(so), 28);
    EXPECT_EQ(u::sockaddr_to_address(so), address());
    EXPECT_EQ(u::sockaddr_to_address(so, AF_INET), make_address("198.51.100.9"));

    const sockaddr_in none = u::sock_addr();
    EXPECT_EQ(none.sin_addr.s_addr, 0u);
    EXPECT_EQ(none.sin_port, 0);
}

// A socket address built from network-order values connects to that address.
TEST(AddressText, BuiltSocketAddressConnects) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    // Port 0 makes the kernel pick a free port, which avoids clashes between test runs;
    // getsockname then writes the chosen port back into this same variable.
    sockaddr_in any = u::sock_addr(htonl(INADDR_LOOPBACK), 0);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t len = sizeof any;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&any), &len), 0);

    // The port from getsockname is already in network order, so it is passed on without htons.
    const sockaddr_in to = u::sock_addr(htonl(INADDR_LOOPBACK), any.sin_port);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // This succeeds without an accept call, because the kernel completes the handshake for a
    // listening socket by itself.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr const*>(&to), sizeof to), 0);
    EXPECT_EQ(u::set_socket_nonblock(client), 0);
    EXPECT_TRUE(::fcntl(client, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(u::close_socket(client), 0);
    EXPECT_EQ(u::close_socket(server), 0);
    // No descriptor is opened after the first close, so the number cannot have been reused.
    // close_socket still returns 0 for it, while set_socket_nonblock reports -1.
    EXPECT_EQ(u::close_socket(client), 0) << "also for a descriptor that is not open";
    EXPECT_EQ(u::set_socket_nonblock(client), -1);
}

// ---- Interfaces and routes on this machine ------------------------------------------------

TEST(NetInterfaces, ListsWhatIpListsWithLoopbackFirst) {
    boost::asio::io_context io;
    boost::system::error_code ec;
    const std::vector<u::ip_interface> list = u::enum_net_interfaces(io, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Compares the order as well, so the library has to list addresses in the sequence `ip` prints
    // them.
    EXPECT_EQ(our_addresses(list), ip_addresses());

    // Without this flag the checks in the loop would pass unnoticed on a list that has no loopback
    // entry.
    bool saw_lo = false;
    for (u::ip_interface const& i : list) {
        if (std::string(i.name) != "lo") continue;
        saw_lo = true;
        EXPECT_EQ(i.interface_address, make_address("127.0.0.1"));
        EXPECT_EQ(i.netmask, make_address("255.0.0.0"));
        EXPECT_EQ(i.mtu, link_mtu("lo"));
    }
    EXPECT_TRUE(saw_lo);
    EXPECT_TRUE(u::in_local_network(io, make_address("127.9.9.9"), ec));
    EXPECT_FALSE(ec);
}

TEST(NetRoutes, ListsTheGatewayRoutesIpLists) {
    boost::asio::io_context io;
    boost::system::error_code ec;
    const std::vector<u::ip_route> routes = u::enum_routes(io, ec);
    ASSERT_FALSE(ec) << ec.message();
    // On a machine without gateway routes both lists are empty and the comparison still holds; the
    // private-network test below covers known routes.
    EXPECT_EQ(our_routes(routes), ip_gateway_routes());
    for (u::ip_route const& r : routes) EXPECT_EQ(r.mtu, link_mtu(r.name)) << r.name;
}

// In a namespace of known interfaces and routes: a second address on one interface
// is listed again, routes without gateway and routes of other tables are left out,
// and each route carries its interface's MTU.
TEST(NetRoutes, ListsKnownRoutesInAPrivateNetwork) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(
            std::string(support::kLoopbackAndDummySetup) +
            " && ip link set vm0 mtu 1400 && ip addr add 10.9.0.1/16 dev vm0"
            " && ip route add default via 192.0.2.254"
            " && ip route add 198.51.100.0/24 via 192.0.2.254"
            " && ip route add 203.0.113.0/24 via 192.0.2.254 table 100");
    boost::asio::io_context io;
    boost::system::error_code ec;
    const std::vector<u::ip_interface> list = u::enum_net_interfaces(io, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(our_addresses(list),
              (std::vector<std::string>{"lo 127.0.0.1/8", "vm0 192.0.2.1/24", "vm0 10.9.0.1/16"}));
    // An ASSERT, because the next lines index the list and must not run on a shorter one.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].mtu, 1400);
    EXPECT_EQ(list[2].mtu, 1400);

    const std::vector<u::ip_route> routes = u::enum_routes(io, ec);
    ASSERT_FALSE(ec);
    std::vector<std::string> got = our_routes(routes);
    // Sorted so the fixed expectation does not depend on the order in which routes are reported;
    // the comparison with `ip` afterwards uses the unsorted list.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"0.0.0.0/0 via 192.0.2.254 dev vm0",
                                             "198.51.100.0/24 via 192.0.2.254 dev vm0"}));
    EXPECT_EQ(our_routes(routes), ip_gateway_routes());
    for (u::ip_route const& r : routes) EXPECT_EQ(r.mtu, 1400);

    EXPECT_TRUE(u::in_local_network(io, make_address("10.9.200.1"), ec));
    EXPECT_FALSE(u::in_local_network(io, make_address("198.51.100.1"), ec));
}

// ---- One route message -----------------------------------------------------------------------

// A netlink route message assembled attribute by attribute.
class route_message {
public:
    route_message(std::uint16_t type, std::uint8_t family, std::uint8_t dst_len) {
        auto* h = header();
        // The length starts at the netlink header plus rtmsg, 16 + 12 = 28 bytes, and attr() grows
        // it. Fields not set here are zero because the storage is zeroed.
        h->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        h->nlmsg_type = type;
        auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
        rt->rtm_family = family;
        rt->rtm_dst_len = dst_len;
        rt->rtm_table = RT_TABLE_MAIN;
    }
    route_message& attr(std::uint16_t type, void const* value, std::size_t size) {
        auto* h = header();
        // Each attribute starts at the aligned end of the message so far, which is why nlmsg_len
        // must be right before every call. A 4-byte value takes 4 bytes of attribute header plus 4
        // of data, so the first one moves the length from 28 to 36.
        auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(h) + NLMSG_ALIGN(h->nlmsg_len));
        a->rta_type = type;
        a->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(a), value, size);
        h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(a->rta_len);
        return *this;
    }
    route_message& ipv4(std::uint16_t type, const char* dotted) {
        const std::uint32_t v = net(dotted);
        return attr(type, &v, 4);
    }
    // Taking the address of the parameter is fine, since attr() copies the value before it
    // returns.
    route_message& oif(std::uint32_t index) { return attr(RTA_OIF, &index, 4); }
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(m_storage); }

private:
    // The alignment lets the buffer be accessed as nlmsghdr, rtmsg and rtattr. All attributes
    // together have to fit in these 512 bytes, as attr() does not check.
    alignas(8) unsigned char m_storage[512] = {};
};

TEST(NetRoutes, ParsesOneRouteMessage) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    // The index of a real interface is needed because the parsed name and MTU are compared with
    // those of lo.
    const std::uint32_t lo = ::if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    u::ip_route rt;

    route_message full(RTM_NEWROUTE, AF_INET, 24);
    full.ipv4(RTA_DST, "198.51.100.0").ipv4(RTA_GATEWAY, "127.0.0.9").oif(lo);
    ASSERT_TRUE(u::parse_route(s, full.header(), &rt));
    EXPECT_EQ(rt.destination, make_address("198.51.100.0"));
    EXPECT_EQ(rt.netmask, make_address("255.255.255.0"));
    EXPECT_EQ(rt.gateway, make_address("127.0.0.9"));
    EXPECT_STREQ(rt.name, "lo");
    EXPECT_EQ(rt.mtu, link_mtu("lo"));

    // The default route has no destination attribute.
    route_message def(RTM_NEWROUTE, AF_INET, 0);
    def.ipv4(RTA_GATEWAY, "192.0.2.254").oif(lo);
    ASSERT_TRUE(u::parse_route(s, def.header(), &rt));
    EXPECT_EQ(rt.destination, make_address("0.0.0.0"));
    EXPECT_EQ(rt.netmask, make_address("0.0.0.0"));

    // An interface that does not exist: the route stays, with no name and MTU 0.
    route_message gone(RTM_NEWROUTE, AF_INET, 32);
    gone.ipv4(RTA_DST, "203.0.113.5").ipv4(RTA_GATEWAY, "192.0.2.254").oif(987654);
    ASSERT_TRUE(u::parse_route(s, gone.header(), &rt));
    EXPECT_STREQ(rt.name, "");
    EXPECT_EQ(rt.mtu, 0);

    // No gateway, another message kind, another family, a bad prefix, a cut attribute.
    route_message no_gateway(RTM_NEWROUTE, AF_INET, 24);
    no_gateway.ipv4(RTA_DST, "198.51.100.0").oif(lo);
    EXPECT_FALSE(u::parse_route(s, no_gateway.header(), &rt));
    route_message other_kind(RTM_NEWADDR, AF_INET, 24);
    // The gateway is valid, so a refusal cannot be put down to a missing one; the bad prefix case
    // below does the same.
    other_kind.ipv4(RTA_GATEWAY, "192.0.2.254");
    EXPECT_FALSE(u::parse_route(s, other_kind.header(), &rt));
    route_message v6(RTM_NEWROUTE, AF_INET6, 64);
    const unsigned char gw6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    v6.attr(RTA_GATEWAY, gw6, 16);
    EXPECT_FALSE(u::parse_route(s, v6.header(), &rt));
    // An IPv4 prefix has at most 32 bits, so 40 must be refused.
    route_message bad_prefix(RTM_NEWROUTE, AF_INET, 40);
    bad_prefix.ipv4(RTA_GATEWAY, "192.0.2.254");
    EXPECT_FALSE(u::parse_route(s, bad_prefix.header(), &rt));
    route_message short_gateway(RTM_NEWROUTE, AF_INET, 24);
    const std::uint16_t two = 0x0102;
    short_gateway.attr(RTA_GATEWAY, &two, 2);
    EXPECT_FALSE(u::parse_route(s, short_gateway.header(), &rt));
    // Taking 4 off the length leaves 32 bytes, while the attribute starting at 28 still claims 8,
    // so it no longer fits.
    route_message cut(RTM_NEWROUTE, AF_INET, 24);
    cut.ipv4(RTA_GATEWAY, "192.0.2.254");
    cut.header()->nlmsg_len -= 4;   // the gateway's value runs past the message
    EXPECT_FALSE(u::parse_route(s, cut.header(), &rt));
    ::close(s);
}

// ---- Host lookups ----------------------------------------------------------------------------

TEST(AddressLookup, ResolvesThroughTheSystemResolver) {
    // The parent writes the hosts file, runs this test again in a child that reads it, and
    // requires exit code 0. The checks below the branch run in the child only.
    if (!support::inHostsFileChild()) {
        support::TempDir dir;
        support::writeFile(dir.file("hosts"),
                           "192.0.2.11 three.test\n"
                           "192.0.2.12 three.test\n"
                           "192.0.2.13 three.test\n"
                           "198.51.100.7 one.test\n");
        EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
        return;
    }
    // The list starts with one entry to show that host2ips appends and returns the number added: 3
    // found, 4 in the list. The failed lookups after it return 0 and leave the list alone.
    std::vector<std::uint32_t> ips = {net("10.0.0.1")};
    EXPECT_EQ(u::host2ips("three.test", ips), 3);
    EXPECT_EQ(ips, (std::vector<std::uint32_t>{net("10.0.0.1"), net("192.0.2.11"), net("192.0.2.12"),
                                               net("192.0.2.13")}));
    EXPECT_EQ(u::host2ips("", ips), 0);
    EXPECT_EQ(u::host2ips(support::longHostName("missing"), ips), 0);
    EXPECT_EQ(ips.size(), 4u);

    EXPECT_EQ(u::host2ip("one.test"), net("198.51.100.7"));
    // With several addresses for a name, the first one is returned.
    EXPECT_EQ(u::host2ip("three.test"), net("192.0.2.11"));
    // Failure is reported as 0, and sock_addr likewise leaves a zero address for a name it cannot
    // resolve, so callers have to test for it.
    EXPECT_EQ(u::host2ip(support::longHostName("missing")), 0u);
    const sockaddr_in sa = u::sock_addr("one.test", htons(6881));
    EXPECT_EQ(sa.sin_addr.s_addr, net("198.51.100.7"));
    EXPECT_EQ(ntohs(sa.sin_port), 6881);
    EXPECT_EQ(u::sock_addr(support::longHostName("missing"), htons(1)).sin_addr.s_addr, 0u);
    EXPECT_EQ(u::host2ip("127.0.0.1"), net("127.0.0.1")) << "a dotted address needs no lookup";

    // The lookup that tells a missing name from a failed resolver.
    std::uint32_t found = 7;
    EXPECT_EQ(u::lookup_host2ip("three.test", found), u::lookup_result::found);
    EXPECT_EQ(found, net("192.0.2.11"));
    found = 7;
    EXPECT_EQ(u::lookup_host2ip(support::longHostName("missing"), found), u::lookup_result::not_found);
    EXPECT_EQ(found, 7u) << "nothing is written when nothing is found";
}

}  // namespace
