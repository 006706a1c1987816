// The raw loopback HTTP client: plain blocking BSD sockets.
#include "support/RawHttp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace support {

int connectTcp(std::uint16_t port, const std::string& address, int timeoutSeconds) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton takes numeric dotted addresses only, so a name such as "localhost" ends here with
    // -1, before a socket exists that would need closing.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    // Set after the connect, so it bounds each later recv and not the connect itself; a value of 0
    // means recv waits without limit.
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // would by default end the whole test program.
        ssize_t const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t const n = ::recv(fd, buf, sizeof buf, 0);
        // 0 is the peer's close, a negative value an error or the receive timeout; the caller gets
        // what arrived until then and cannot tell them apart.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// May return more than `count`, as each recv takes whatever is queued, and less when the peer
// closes or the timeout passes first.
std::string readAtLeast(int fd, std::size_t count) {
    std::string out;
    char buf[65536];
    while (out.size() < count) {
        ssize_t const n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string rawRoundTrip(std::uint16_t port, const std::string& request, const std::string& address,
                         int timeoutSeconds) {
    int const fd = connectTcp(port, address, timeoutSeconds);
    if (fd < 0) return {};
    sendAll(fd, request);
    std::string out = readAll(fd);
    ::close(fd);
    return out;
}

}  // namespace support
