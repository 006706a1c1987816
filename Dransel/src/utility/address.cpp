// IPv4 address text, socket addresses, host lookups, classification, byte order and
// descriptor helpers.
#include "libvelmora/utility/address.hpp"

#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libvelmora/utility/conversions.hpp"

namespace libvelmora::utility {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;

// Lets unique_ptr release the whole linked list with one freeaddrinfo call. unique_ptr does not
// call a deleter for null, so a failed lookup frees nothing.
struct addrinfo_deleter {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
using addrinfo_list = std::unique_ptr<addrinfo, addrinfo_deleter>;

// getaddrinfo for IPv4 with one socket type, so each address comes once. Null when
// the lookup fails, with getaddrinfo's code in `error` when asked. Thread-safe, unlike
// gethostbyname.
addrinfo_list lookup_ipv4(std::string const& host, int* error = nullptr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // The null service leaves the port in each result at 0. Callers of this helper take only the
    // address and add their own port.
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (error != nullptr) *error = r;
    if (r != 0) return nullptr;
    return addrinfo_list(result);
}

// The result is in network byte order, just as the resolver stored it. The entry must be an IPv4
// one, which the AF_INET hint ensures for lists from lookup_ipv4.
std::uint32_t ipv4_of(addrinfo const* ai) {
    return reinterpret_cast<sockaddr_in const*>(ai->ai_addr)->sin_addr.s_addr;
}

}  // namespace

// ---- Printing and parsing ---------------------------------------------------------

std::string ip2string(std::uint32_t addr) {
    // `addr` is in network byte order: its first byte in memory is the first number of the text.
    in_addr a{};
    a.s_addr = addr;
    return ip2string(a);
}

std::string ip2string(in_addr addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

std::string ip2string(sockaddr_in const& addr) { return ip2string(addr.sin_addr); }

std::wstring ip2wstring(std::uint32_t addr) { return string2wstring(ip2string(addr)); }
std::wstring ip2wstring(in_addr addr) { return string2wstring(ip2string(addr)); }
std::wstring ip2wstring(sockaddr_in const& addr) { return string2wstring(ip2string(addr)); }

std::uint32_t string2ip(std::string const& text) { return ::inet_addr(text.c_str()); }
std::uint32_t wstring2ip(std::wstring const& text) { return string2ip(wstring2string(text)); }

// Accepts IPv6 text as well as IPv4, so true does not mean that string2ip can read the text.
bool is_ip_address(char const* text) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(text, ec);
    return !ec;
}

// ---- Socket addresses and lookups ------------------------------------------------------

sockaddr_in sock_addr(std::uint32_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Address and port are stored as given, so both must already be in network byte order.
    sa.sin_port = port;
    sa.sin_addr.s_addr = addr;
    return sa;
}

sockaddr_in sock_addr(std::string const& host, std::uint16_t port) {
    const addrinfo_list list = lookup_ipv4(host);
    // A failed lookup is not reported apart: it yields address 0 with the port still set.
    return sock_addr(list ? ipv4_of(list.get()) : 0, port);
}

sockaddr_in sock_addr() { return sock_addr(0, 0); }

std::uint32_t host2ip(std::string const& host) {
    const addrinfo_list list = lookup_ipv4(host);
    return list ? ipv4_of(list.get()) : 0;
}

// `addr` is written only when the result is `found`; otherwise it keeps the caller's value.
lookup_result lookup_host2ip(std::string const& host, std::uint32_t& addr) {
    int error = 0;
    const addrinfo_list list = lookup_ipv4(host, &error);
    if (list) {
        addr = ipv4_of(list.get());
        return lookup_result::found;
    }
    // A system error or lack of memory says nothing about the host, so these two are kept apart as
    // `failed`. Every other code becomes `not_found`.
    return error == EAI_SYSTEM || error == EAI_MEMORY ? lookup_result::failed : lookup_result::not_found;
}

// Appends to `ips` without clearing it, and returns how many this call added, not the size of the
// vector.
int host2ips(std::string const& host, std::vector<std::uint32_t>& ips) {
    if (host.empty()) return 0;
    const addrinfo_list list = lookup_ipv4(host);
    int count = 0;
    for (addrinfo const* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
        ips.push_back(ipv4_of(ai));
        ++count;
    }
    return count;
}

// ---- Classification ------------------------------------------------------------------------

bool is_local(address const& addr) {
    if (!addr.is_v4()) return false;
    const std::uint32_t a = addr.to_v4().to_uint();
    return (a >> 24) == 10             // 10.0.0.0/8
           || (a >> 20) == 0xAC1       // 172.16.0.0/12
           || (a >> 16) == 0xC0A8      // 192.168.0.0/16
           || (a >> 16) == 0xA9FE      // 169.254.0.0/16
           || (a >> 24) == 127;        // 127.0.0.0/8
}

bool is_loopback(address const& addr) {
    return addr.is_v4() && addr.to_v4() == address_v4::loopback();
}

bool is_any(address const& addr) { return addr.is_v4() && addr.to_v4() == address_v4::any(); }

bool is_teredo(address const&) { return false; }

bool is_dialable(std::uint32_t ip, std::uint16_t port) {
    return port != 0 && (ip >> 24) != 0 && ip < 0xE0000000u;
}

bool supports_ipv6() { return false; }

// ---- Byte order and descriptors ---------------------------------------------------------

bool is_little_endian() {
    const std::uint16_t probe = 1;
    unsigned char first;
    // Copies the byte at the lowest address: it is 1 when the low-order byte comes first.
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

std::uint64_t net_to_host_UInt64(std::uint64_t v) { return is_little_endian() ? __builtin_bswap64(v) : v; }
// Swapping bytes is its own inverse, so one function serves both directions.
std::uint64_t host_to_net_UInt64(std::uint64_t v) { return net_to_host_UInt64(v); }

int close_socket(int fd) {
    ::close(fd);
    // The result of the close is dropped, so callers get 0 in every case.
    return 0;
}

int set_socket_nonblock(int fd) {
    // The current flags are read first and written back with the new bit, since F_SETFL replaces
    // the whole set.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

// ---- Socket-address conversion ----------------------------------------------------------

address inaddr_to_address(void const* bytes, int len) {
    address_v4::bytes_type b{};
    // Copies at most 4 bytes in network order. A shorter input leaves the remaining bytes 0, and a
    // length of 0 or less gives 0.0.0.0.
    if (len > 0) std::memcpy(b.data(), bytes, static_cast<std::size_t>(len < 4 ? len : 4));
    return address_v4(b);
}

int sockaddr_len(sockaddr const* sa) {
    // Any family other than AF_INET gets the IPv6 size.
    return sa->sa_family == AF_INET ? static_cast<int>(sizeof(sockaddr_in))
                                    : static_cast<int>(sizeof(sockaddr_in6));
}

address sockaddr_to_address(sockaddr const* sa, int assumed_family) {
    // The assumed family also lets a structure through whose own family field is not AF_INET. The
    // length passed on is larger than an address, and inaddr_to_address cuts it to 4 bytes.
    if (sa->sa_family == AF_INET || assumed_family == AF_INET)
        return inaddr_to_address(reinterpret_cast<char const*>(sa) + offsetof(sockaddr_in, sin_addr),
                                 sockaddr_len(sa) - 2);
    return address();
}

// ---- Subnets -------------------------------------------------------------------------------

bool match_addr_mask(address const& a, address const& b, address const& mask) {
    if (!a.is_v4() || !b.is_v4() || !mask.is_v4()) return false;
    const std::uint32_t m = mask.to_v4().to_uint();
    return (a.to_v4().to_uint() & m) == (b.to_v4().to_uint() & m);
}

bool in_local_network(std::vector<ip_interface> const& net, address const& addr) {
    for (ip_interface const& i : net)
        if (match_addr_mask(addr, i.interface_address, i.netmask)) return true;
    return false;
}

bool in_local_network(boost::asio::io_context& ios, address const& addr, boost::system::error_code& ec) {
    const std::vector<ip_interface> net = enum_net_interfaces(ios, ec);
    // When the interfaces cannot be listed the answer is false, so callers must look at `ec` to
    // tell this from an address outside the networks.
    if (ec) return false;
    return in_local_network(net, addr);
}

}  // namespace libvelmora::utility
