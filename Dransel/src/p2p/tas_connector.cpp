// The task tracker client's transports and readiness checks (see tas_connector.hpp).
#include "libvelmora/p2p/tas_connector.hpp"

#include "libvelmora/utility/address.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace libvelmora::p2p {

// Written by the connectors on failure and never cleared in this file, so it holds the latest
// failure of whichever connector wrote last. Read it straight after the failing call, as
// tas_context_base::notify does.
std::uint32_t g_error_code = 0;

namespace {

// revents of one zero-wait poll for `events`; -1 when poll fails.
int poll_now(int fd, short events) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return r == 0 ? 0 : p.revents;
}

// poll reports both without being asked. POLLHUP stays out because check_read counts it as
// readable.
constexpr int error_events = POLLERR | POLLNVAL;

}  // namespace

int connector_base::open() { return 0; }

// Takes ip and port in host byte order. A return of 0 means the connection is made or still under
// way; a later can_write of 2 or -1 shows how it ended.
int connector_base::connect(std::uint32_t ip, std::uint16_t port) {
    _ip = ip;
    _port = port;
    // Reconnecting is allowed: the old socket is closed and the code recorded, yet the call goes
    // on and may still return 0.
    if (_sock != -1) {
        g_error_code = 0x80030000;
        close();
    }
    const bool udp = _type == 1;
    _sock = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (_sock < 0) {
        _sock = -1;
        g_error_code = 0x80020000;
        return -1;
    }
    // Must come before ::connect, or a TCP connect would block the thread until the peer answers.
    if (set_nonblock(_sock) != 0) {
        close();
        g_error_code = 0x80050000;
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    if (::connect(_sock, reinterpret_cast<sockaddr const*>(&to), sizeof to) == 0 || errno == EINPROGRESS) return 0;
    g_error_code = 0x80040000;
    return -1;
}

// Returns the bytes taken, which may be fewer than length, 0 when the socket isn't writable yet,
// and -1 on failure.
int connector_base::send(char const* data, int length) {
    if (_sock == -1 || data == nullptr || length <= 0) {
        g_error_code = 0x80060000;
        return -1;
    }
    const int ready = socket_util::can_write(_sock);
    if (ready != 2) {
        g_error_code = 0x80080000;
        return ready;
    }
    // MSG_NOSIGNAL turns a write to a closed TCP peer into an error return; without it SIGPIPE
    // could end the process.
    const ssize_t n = ::send(_sock, data, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        g_error_code = 0x80070000;
        return -1;
    }
    return static_cast<int>(n);
}

int connector_base::recv(char* buffer, int size) {
    if (_sock == -1 || buffer == nullptr) {
        g_error_code = 0x80090000;
        return -1;
    }
    int error = 0;
    if (check_read(_sock, error)) {
        const ssize_t n = ::recv(_sock, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        // The data can be gone between the poll and this read, so these count as nothing to read,
        // not as a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        g_error_code = 0x800a0000;
        return -1;
    }
    if (error != 0) {
        g_error_code = 0x800b0000;
        return -1;
    }
    return 0;
}

// Setting _sock back to -1 makes a second close harmless.
int connector_base::close() {
    if (_sock != -1) {
        utility::close_socket(_sock);
        _sock = -1;
    }
    return 0;
}

// The caller owns the result and must handle null, which any kind but 0 and 1 gives.
connector_base* connector_factory::create_connector(std::uint32_t kind, std::uint32_t ip, std::uint16_t port) {
    connector_base* c = nullptr;
    if (kind == 0) c = new connector_tcp;
    else if (kind == 1) c = new connector_udp;
    else return nullptr;
    // Recorded only: the socket opens with connect.
    c->set_endpoint(ip, port);
    return c;
}

// 2 means writable, 0 not yet, -1 a failed socket; connector_base::send passes the last two on
// unchanged.
int socket_util::can_write(int fd) {
    int error = 0;
    return check_write(fd, error) ? 2 : error;
}

int socket_util::can_read(int fd) {
    int error = 0;
    return check_read(fd, error) ? 1 : error;
}

bool check_read(int fd, int& error) {
    const int revents = poll_now(fd, POLLIN);
    error = 0;
    if (revents < 0) {
        error = -1;
        return false;
    }
    // Data first: a reply followed by a reset is still read.
    if ((revents & (POLLIN | POLLHUP)) != 0) return true;
    // Reached only without POLLIN or POLLHUP: POLLIN with POLLERR has already returned true with
    // error 0.
    if ((revents & error_events) != 0) error = -1;
    return false;
}

bool check_write(int fd, int& error) {
    const int revents = poll_now(fd, POLLOUT);
    error = 0;
    if (revents < 0 || (revents & error_events) != 0) {
        error = -1;
        return false;
    }
    return (revents & POLLOUT) != 0;
}

int set_nonblock(int fd) { return utility::set_socket_nonblock(fd); }

}  // namespace libvelmora::p2p
