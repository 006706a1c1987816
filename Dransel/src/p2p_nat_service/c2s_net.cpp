// The key-to-content store, the non-blocking socket objects and the helpers.
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/random.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace libvelmora::p2p {

// Keeps configuration values by integer key and wraps one non-blocking socket behind calls that
// never wait for readiness. A socket is opened, bound to a free local port and connected to its
// server by initialize; after that post_send and post_recv return a byte count, 0 for nothing
// possible now, or -1 for failure. All socket methods share fd_, where -1 means closed, and
// server_, which open fills in before any connect.
ic2s_info g_agentd_info;
ic2s_info g_nat_detector_info;

void ic2s_info::insert_content(int key, int value) { integers_[key] = value; }

void ic2s_info::insert_content(int key, sockaddr_in const& addr) { addresses_[key] = addr; }

// Null data or a length of 0 or less stores an empty string, so a later lookup of the key still
// succeeds.
void ic2s_info::insert_content(int key, char const* data, int len) {
    texts_[key] = data != nullptr && len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

int ic2s_info::get_content_by_key(int key, int& out) const {
    auto const it = integers_.find(key);
    if (it == integers_.end()) return -1;
    out = it->second;
    return 0;
}

// Clears the output first, so on a missing key the caller holds an all-zero address. The integer
// and text lookups leave their output untouched in that case.
int ic2s_info::get_content_by_key(int key, sockaddr_in& out) const {
    std::memset(&out, 0, sizeof out);
    auto const it = addresses_.find(key);
    if (it == addresses_.end()) return -1;
    out = it->second;
    return 0;
}

// Copies at most len bytes and adds no terminator; a longer text is cut and 0 is still returned.
int ic2s_info::get_content_by_key(int key, char* out, int len) const {
    auto const it = texts_.find(key);
    if (it == texts_.end()) return -1;
    if (out != nullptr && len > 0) std::memcpy(out, it->second.data(), std::min<std::size_t>(len, it->second.size()));
    return 0;
}

namespace {

// Zero-time-out readiness of fd for `events`.
bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    // Errors and hang-ups count as ready, so the following send or recv runs and reports them
    // instead of the socket looking idle for good.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

// The broadcast address has the same value as INADDR_NONE, so a host that could not be parsed is
// refused too.
bool unusable_server(sockaddr_in const& server) {
    return server.sin_addr.s_addr == htonl(INADDR_ANY) || server.sin_addr.s_addr == htonl(INADDR_BROADCAST);
}

}  // namespace

ic2s_net_io::~ic2s_net_io() { disconnect(); }

// Resetting fd_ lets the destructor run after an explicit disconnect without closing the
// descriptor number twice.
int ic2s_net_io::disconnect() {
    if (fd_ >= 0) utility::close_socket(fd_);
    fd_ = -1;
    return 0;
}

int ic2s_net_io::open(int socket_kind, sockaddr_in const& server, bool nonblock) {
    if (fd_ >= 0) return 0;
    if (unusable_server(server)) return -1;
    fd_ = ::socket(AF_INET, socket_kind | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return -1;
    // Needs fd_ to be set already, since set_param binds that descriptor.
    if ((nonblock && set_nonblock(fd_) != 0) || set_param() != 0) {
        disconnect();
        return -1;
    }
    server_ = server;
    return 0;
}

int c2s_net_udp::initialize(sockaddr_in const& server, bool nonblock) {
    // Tested here as well as in open, which also returns 0 for an open socket; without it a second
    // call would connect again.
    if (fd_ >= 0) return 0;
    if (open(SOCK_DGRAM, server, nonblock) != 0) return -1;
    // Connected to its server: datagrams from any other sender are never read.
    if (::connect(fd_, reinterpret_cast<sockaddr const*>(&server_), sizeof server_) != 0) {
        disconnect();
        return -1;
    }
    return 0;
}

int c2s_net_tcp::initialize(sockaddr_in const& server, bool nonblock) {
    if (fd_ >= 0) return 0;
    if (open(SOCK_STREAM, server, nonblock) != 0) return -1;
    return post_connect();
}

int ic2s_net_io::post_send(char const* data, int len) {
    if (fd_ < 0 || data == nullptr) return -1;
    // While a TCP connection is still being made the socket is not writable, so early sends return
    // 0 and are tried again later.
    if (!ready(fd_, POLLOUT)) return 0;
    const auto size = static_cast<std::size_t>(std::max(len, 0));
    // Both kinds are connected to the server.
    const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(sent);
}

int ic2s_net_io::post_recv(char* buf, int size) {
    if (fd_ < 0 || buf == nullptr) return -1;
    if (!ready(fd_, POLLIN)) return 0;
    const ssize_t got = ::recv(fd_, buf, static_cast<std::size_t>(std::max(size, 0)), 0);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(got);
}

int ic2s_net_io::post_connect() {
    if (fd_ < 0) return -1;
    // A non-blocking connect normally reports EINPROGRESS, which counts as success here.
    if (::connect(fd_, reinterpret_cast<sockaddr const*>(&server_), sizeof server_) == 0 || errno == EINPROGRESS)
        return 0;
    disconnect();
    return -1;
}

int ic2s_net_io::set_nonblock(int fd) { return utility::set_socket_nonblock(fd); }

int ic2s_net_io::set_param() {
    // The shared generator is not re-seeded here: DHT tokens and ids draw from it too.
    return bind_local_port(fd_, static_cast<std::uint16_t>(10000 + utility::random() % 10000));
}

// Tries each port upwards from first_port and goes on only when one is in use; any other error
// would recur on the next port. The counter is wider than 16 bits so that it can pass 65535 and
// end the loop.
int bind_local_port(int fd, std::uint16_t first_port) {
    for (unsigned port = first_port; port <= 65535; ++port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr const*>(&local), sizeof local) == 0) return 0;
        if (errno != EADDRINUSE) return -1;
    }
    return -1;
}

// Takes the port in host byte order. An empty host leaves the address at 0, which open refuses;
// text that is not a dotted address is handed to host2ip.
sockaddr_in TaskManager::sock_addr(std::string const& host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (host.empty()) return a;
    a.sin_addr.s_addr = ::inet_addr(host.c_str());
    if (a.sin_addr.s_addr == INADDR_NONE) a.sin_addr.s_addr = utility::host2ip(host);
    return a;
}

void PRINT(char const* data, int len) {
    if (data == nullptr) return;
    for (int i = 0; i < len; ++i) {
        // The cast stops a negative char from being sign-extended and printed as ffffffff.
        std::printf("%02x ", static_cast<unsigned char>(data[i]));
        if ((i + 1) % 8 == 0) std::printf("\n");
    }
    std::printf("\n\n");
}

}  // namespace libvelmora::p2p
