// IPv4 address helpers: printing, parsing, building socket addresses, host lookups,
// classification, 64-bit byte order, a few descriptor helpers, and the lists of the
// machine's network interfaces and routes. The engine works on IPv4 only: IPv6 is
// reported as unsupported and never produced here.
//
// 32-bit addresses and ports are in network byte order, as the socket calls use them.
// No state is shared; every function may run on any thread. Host lookups and the
// enumerations block their caller (lookups for as long as the resolver takes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

struct nlmsghdr;
struct sockaddr;

namespace boost::asio {
class io_context;
}

namespace libvelmora::utility {

// ---- Printing and parsing ---------------------------------------------------------

// Dotted-decimal text ("192.168.1.10"). The sockaddr_in form prints its address only.
std::string ip2string(std::uint32_t addr);
std::string ip2string(in_addr addr);
std::string ip2string(sockaddr_in const& addr);
std::wstring ip2wstring(std::uint32_t addr);
std::wstring ip2wstring(in_addr addr);
std::wstring ip2wstring(sockaddr_in const& addr);

// inet_addr rules; 0xFFFFFFFF when the text is not an address (and for
// "255.255.255.255").
std::uint32_t string2ip(std::string const& text);
std::uint32_t wstring2ip(std::wstring const& text);

// True for an IPv6 address text or a dotted-quad IPv4 address.
bool is_ip_address(char const* text);

// ---- Socket addresses and lookups ------------------------------------------------------

// AF_INET socket address with the address and port stored as given (network order).
sockaddr_in sock_addr(std::uint32_t addr, std::uint16_t port);
// The host's first IPv4 address (getaddrinfo), 0.0.0.0 when the lookup fails; the port
// as given.
sockaddr_in sock_addr(std::string const& host, std::uint16_t port);
// 0.0.0.0, port 0.
sockaddr_in sock_addr();

// First IPv4 address of the host, or 0 when the lookup fails.
std::uint32_t host2ip(std::string const& host);
// Why a lookup gave no address: the resolver knows no IPv4 address for the name, or
// the resolver itself failed (a system error, out of memory).
enum class lookup_result { found, not_found, failed };
// The host's first IPv4 address (network order) into `addr` when found.
lookup_result lookup_host2ip(std::string const& host, std::uint32_t& addr);
// Appends every IPv4 address of the host, in the resolver's order, to `ips` (not
// cleared) and returns their number; 0 for an empty host (no lookup) or a failure.
int host2ips(std::string const& host, std::vector<std::uint32_t>& ips);

// ---- Classification ------------------------------------------------------------------------

// IPv4 in 10/8, 172.16/12, 192.168/16, 169.254/16 or 127/8.
bool is_local(boost::asio::ip::address const& addr);
// Exactly 127.0.0.1.
bool is_loopback(boost::asio::ip::address const& addr);
// IPv4 0.0.0.0.
bool is_any(boost::asio::ip::address const& addr);
bool is_teredo(boost::asio::ip::address const& addr);   // always false

// Whether an endpoint that a stranger named (a tracker's or the DHT's list, a peer
// exchange, a DHT reply's nodes) can be worth a packet at all: not "this network"
// (0.0.0.0/8), not multicast, reserved or the broadcast address (224.0.0.0 and
// above), and not port 0. Address and port in HOST byte order. Loopback and the
// machine's own endpoints are the caller's policy.
bool is_dialable(std::uint32_t host_order_ip, std::uint16_t port);
// Whether a host-order IPv4 address leads to this machine: loopback (127.0.0.0/8) or
// an address of one of its interfaces (read at each call).
bool is_own_machine_address(std::uint32_t host_order_ip);
bool supports_ipv6();                                     // always false

// ---- Byte order and descriptors ---------------------------------------------------------

bool is_little_endian();
// Reverse the 8 bytes on a little-endian processor (the same operation both ways).
std::uint64_t net_to_host_UInt64(std::uint64_t v);
std::uint64_t host_to_net_UInt64(std::uint64_t v);
// close(); always 0.
int close_socket(int fd);
// Adds O_NONBLOCK: 0, or -1 when the flags cannot be written.
int set_socket_nonblock(int fd);

// ---- Socket-address conversion ----------------------------------------------------------

// IPv4 address from the first min(len, 4) bytes (missing bytes 0); 0.0.0.0 for len <= 0.
boost::asio::ip::address inaddr_to_address(void const* bytes, int len);
// 16 when the address family is AF_INET, else 28 (an IPv6 socket address).
int sockaddr_len(sockaddr const* sa);
// The IPv4 address at offset 4 when the family is AF_INET or `assumed_family` is
// AF_INET (2); else the unspecified address. -1 assumes nothing.
boost::asio::ip::address sockaddr_to_address(sockaddr const* sa, int assumed_family = -1);

// ---- Interfaces and routes -------------------------------------------------------------------

struct ip_interface {
    boost::asio::ip::address interface_address;
    boost::asio::ip::address netmask;
    char name[64] = {};   // NUL-terminated
    std::int32_t mtu = 0;
};

struct ip_route {
    boost::asio::ip::address destination;
    boost::asio::ip::address netmask;
    boost::asio::ip::address gateway;   // always IPv4
    char name[64] = {};                 // interface of the route, NUL-terminated
    std::int32_t mtu = 0;               // that interface's MTU; 0 when unreadable
};

// One entry per IPv4 interface address (an interface with two addresses appears
// twice), in the system's order (getifaddrs), with MTU (SIOCGIFMTU) and netmask. On
// a failure ec is set and the interfaces found so far are returned. The io_context
// is not used.
std::vector<ip_interface> enum_net_interfaces(boost::asio::io_context& ios, boost::system::error_code& ec);

// The IPv4 routes of the main routing table that have an IPv4 gateway, from a
// netlink route dump. On a failure ec is set and no routes are returned.
std::vector<ip_route> enum_routes(boost::asio::io_context& ios, boost::system::error_code& ec);

// Fills `rt` from one netlink route message (RTM_NEWROUTE, IPv4): destination (0.0.0.0
// when absent) and prefix length as address and netmask, gateway, the output
// interface's name, and that interface's MTU asked on socket `s` (0 when it cannot be
// read). False for any other message, a cut message, or a route without an IPv4
// gateway.
bool parse_route(int s, nlmsghdr const* msg, ip_route* rt);

// (a AND mask) == (b AND mask) on IPv4 values; false when the families differ or any
// of them is IPv6.
bool match_addr_mask(boost::asio::ip::address const& a, boost::asio::ip::address const& b,
                     boost::asio::ip::address const& mask);
// Whether `addr` lies in the subnet of one of the interfaces.
bool in_local_network(std::vector<ip_interface> const& net, boost::asio::ip::address const& addr);
bool in_local_network(boost::asio::io_context& ios, boost::asio::ip::address const& addr,
                      boost::system::error_code& ec);

}  // namespace libvelmora::utility
