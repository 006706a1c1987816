// The machine's IPv4 interfaces (getifaddrs) and routes (a netlink route dump).
//
// Netlink route message, as the kernel sends it in reply to RTM_GETROUTE with
// NLM_F_DUMP (all fields in host byte order unless said otherwise, 4-byte aligned):
//
//   nlmsghdr (16 bytes)  u32 length of the whole message, header included
//                        u16 type (RTM_NEWROUTE 24; NLMSG_DONE 3 and NLMSG_ERROR 2
//                            end or fail the dump), u16 flags, u32 sequence, u32 port
//   rtmsg    (12 bytes)  u8 family (AF_INET 2), u8 destination prefix length,
//                        u8 source prefix length, u8 TOS, u8 table (RT_TABLE_MAIN
//                        254; 252 means "see RTA_TABLE"), u8 protocol, u8 scope,
//                        u8 type, u32 flags
//   attributes           each: u16 length (header included), u16 type, value,
//                        padded to 4 bytes. Read here: RTA_DST 1 (4-byte address,
//                        network order; absent for the default route), RTA_GATEWAY 5
//                        (4-byte address), RTA_OIF 4 (u32 interface index),
//                        RTA_TABLE 15 (u32 table id).
#include "libvelmora/utility/address.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace libvelmora::utility {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::system::error_code;

void set_errno(error_code& ec) { ec.assign(errno, boost::system::system_category()); }

// Closes a descriptor when the scope ends.
struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// The interface's MTU through SIOCGIFMTU on socket s; false when the request fails
// (the MTU is then 0).
bool interface_mtu(int s, char const* name, std::int32_t& mtu) {
    ifreq req{};
    std::memcpy(req.ifr_name, name, ::strnlen(name, IFNAMSIZ - 1));   // at most 15 characters
    const bool ok = ::ioctl(s, SIOCGIFMTU, &req) == 0;
    mtu = ok ? req.ifr_mtu : 0;
    return ok;
}

void copy_name(char (&to)[64], char const* from) {
    const std::size_t n = ::strnlen(from, sizeof to - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// The attributes of one route message that matter here.
struct route_attributes {
    bool valid = false;        // an IPv4 RTM_NEWROUTE whose attributes fit the message
    std::uint8_t prefix = 0;
    std::uint32_t table = 0;
    bool has_dst = false, has_gateway = false, has_oif = false;
    std::uint32_t dst = 0, gateway = 0, oif = 0;   // addresses in network order
};

route_attributes read_route(nlmsghdr const* msg) {
    route_attributes r;
    if (msg->nlmsg_type != RTM_NEWROUTE || msg->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return r;
    auto const* rt = static_cast<rtmsg const*>(NLMSG_DATA(msg));
    if (rt->rtm_family != AF_INET || rt->rtm_dst_len > 32) return r;
    r.prefix = rt->rtm_dst_len;
    r.table = rt->rtm_table;
    int left = static_cast<int>(RTM_PAYLOAD(msg));
    for (auto const* a = RTM_RTA(rt); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const std::size_t size = RTA_PAYLOAD(a);
        void const* value = RTA_DATA(a);
        switch (a->rta_type) {
            case RTA_DST:
                if (size != 4) return r;
                std::memcpy(&r.dst, value, 4);
                r.has_dst = true;
                break;
            case RTA_GATEWAY:
                if (size != 4) return r;
                std::memcpy(&r.gateway, value, 4);
                r.has_gateway = true;
                break;
            case RTA_OIF:
                if (size != 4) return r;
                std::memcpy(&r.oif, value, 4);
                r.has_oif = true;
                break;
            case RTA_TABLE:
                if (size != 4) return r;
                std::memcpy(&r.table, value, 4);
                break;
            default: break;
        }
    }
    r.valid = true;
    return r;
}

// NLMSG_OK with the signed count kept signed: the whole message lies within `left`.
bool message_fits(nlmsghdr const* msg, int left) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && msg->nlmsg_len >= sizeof(nlmsghdr) &&
           msg->nlmsg_len <= static_cast<unsigned>(left);
}

address_v4 prefix_to_netmask(std::uint8_t prefix) {
    return address_v4(prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix));
}

}  // namespace

std::vector<ip_interface> enum_net_interfaces(boost::asio::io_context&, error_code& ec) {
    std::vector<ip_interface> out;
    fd_guard s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        set_errno(ec);
        return out;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        set_errno(ec);
        return out;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, ::freeifaddrs);
    for (ifaddrs const* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        ip_interface iface;
        iface.interface_address = sockaddr_to_address(i->ifa_addr);
        copy_name(iface.name, i->ifa_name);
        if (!interface_mtu(s.fd, i->ifa_name, iface.mtu)) {
            set_errno(ec);
            return out;
        }
        if (i->ifa_netmask != nullptr) iface.netmask = sockaddr_to_address(i->ifa_netmask, AF_INET);
        out.push_back(iface);
    }
    return out;
}

bool is_own_machine_address(std::uint32_t ip) {
    if ((ip >> 24) == 127) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, ::freeifaddrs);
    for (ifaddrs const* i = list; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<sockaddr_in const*>(i->ifa_addr)->sin_addr.s_addr) == ip)
            return true;
    return false;
}

bool parse_route(int s, nlmsghdr const* msg, ip_route* rt) {
    const route_attributes r = read_route(msg);
    if (!r.valid || !r.has_gateway) return false;
    rt->destination = inaddr_to_address(&r.dst, r.has_dst ? 4 : 0);
    rt->netmask = prefix_to_netmask(r.prefix);
    rt->gateway = inaddr_to_address(&r.gateway, 4);
    char name[IF_NAMESIZE] = {};
    if (!r.has_oif || ::if_indextoname(r.oif, name) == nullptr) name[0] = '\0';
    copy_name(rt->name, name);
    interface_mtu(s, name, rt->mtu);
    return true;
}

std::vector<ip_route> enum_routes(boost::asio::io_context&, error_code& ec) {
    std::vector<ip_route> routes;
    fd_guard nl{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (nl.fd < 0) {
        set_errno(ec);
        return routes;
    }
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    const std::uint32_t sequence = 1;   // one request per socket
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        set_errno(ec);
        return routes;
    }
    fd_guard s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        set_errno(ec);
        return routes;
    }

    // Large enough for any one dump part the kernel sends (it sizes them by the
    // reader's buffer, at most 32 KiB); a cut part is reported rather than misread.
    constexpr std::size_t buffer_size = 64 * 1024;
    std::unique_ptr<nlmsghdr[]> storage(new (std::nothrow) nlmsghdr[buffer_size / sizeof(nlmsghdr)]);
    if (!storage) {
        ec.assign(ENOMEM, boost::system::system_category());
        return routes;
    }
    char* buffer = reinterpret_cast<char*>(storage.get());
    for (;;) {
        iovec iov{buffer, buffer_size};
        sockaddr_nl from{};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(nl.fd, &m, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno(ec);
            routes.clear();
            return routes;
        }
        if (m.msg_flags & MSG_TRUNC) {
            ec.assign(EMSGSIZE, boost::system::system_category());
            routes.clear();
            return routes;
        }
        if (n == 0) break;
        int left = static_cast<int>(n);
        for (auto const* msg = reinterpret_cast<nlmsghdr const*>(buffer); message_fits(msg, left);
             msg = NLMSG_NEXT(msg, left)) {
            if (from.nl_pid != 0 || msg->nlmsg_seq != sequence) continue;   // not our dump
            if (msg->nlmsg_type == NLMSG_DONE) return routes;
            if (msg->nlmsg_type == NLMSG_ERROR) {
                int error = EPROTO;
                if (msg->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                    error = -static_cast<nlmsgerr const*>(NLMSG_DATA(msg))->error;
                if (error == 0) continue;   // an acknowledgement, not a failure
                ec.assign(error, boost::system::system_category());
                routes.clear();
                return routes;
            }
            if (read_route(msg).table != RT_TABLE_MAIN) continue;
            ip_route rt;
            if (parse_route(s.fd, msg, &rt)) routes.push_back(rt);
        }
    }
    return routes;
}

}  // namespace libvelmora::utility
