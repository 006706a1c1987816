// Shared pieces of the network I/O tests: the reactor started for one test, a port
// held by a plain socket, a subject observer that records what it receives, a transmit without socket for
// feeding events by hand, raw loopback sockets, and a bounded wait.
#pragma once

#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_tcp_transmit.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net_io_test {

using namespace libvelmora::net_io;

// Starts the process's reactor; releases it at the end of the scope.
struct reactor_run {
    reactor_run() { poco_socket_reactor::startup(); }
    ~reactor_run() { poco_socket_reactor::release(); }
};

// Binds (and for TCP listens on) 0.0.0.0:port for its lifetime; ok says whether it could.
struct held_port {
    int fd = -1;
    bool ok = false;
    held_port(std::uint16_t port, int type) {
        fd = ::socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (ok && type == SOCK_STREAM) ::listen(fd, 4);
    }
    held_port(held_port const&) = delete;
    held_port& operator=(held_port const&) = delete;
    ~held_port() { ::close(fd); }
};

// Waits (bounded) until pred holds; true when it did.
inline bool wait_for(std::function<bool()> const& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One received datagram as an observer saw it.
struct seen_datagram {
    std::string payload;
    std::uint32_t from_addr = 0;  // network order
    std::uint16_t from_port = 0;  // network order
    int error = 0;
    bool null_payload = false;
};

class recording_observer : public net_io_observer {
public:
    explicit recording_observer(int id) : id_(id) {}
    ~recording_observer() override { detach2sub(); }
    int get_observerid() const override { return id_; }
    using net_io_observer::on_recv;
    int on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t,
                int error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_datagram d;
        d.null_payload = payload == nullptr;
        if (payload != nullptr) d.payload.assign(payload, len);
        d.from_addr = from->sin_addr.s_addr;
        d.from_port = from->sin_port;
        d.error = error;
        seen_.push_back(d);
        return 0;
    }
    std::vector<seen_datagram> seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }

private:
    int id_;
    mutable std::mutex mutex_;
    std::vector<seen_datagram> seen_;
};

// A transmit without a socket: events are fed by hand; shutdowns are counted.
class bare_transmit : public net_io_tcp_transmit {
public:
    using net_io_tcp_transmit::net_io_tcp_transmit;
    void shutdown_socket() override { ++shutdowns; }
    int post_send_buffer() override { return 0; }
    int post_connect(sockaddr_in const&) override { return 0; }
    std::uint32_t get_public_ip() override { return 0x7F000001; }
    std::uint16_t get_public_port() override { return 6881; }
    int shutdowns = 0;
};

// A received-bytes event.
inline net_io_data* bytes_event(std::string const& bytes) {
    auto* e = new net_io_data;
    e->io_type = net_io_data::io_received;
    e->data = bytes;
    e->data_len = static_cast<std::uint32_t>(bytes.size());
    return e;
}

inline sockaddr_in loopback(std::uint16_t port, char const* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A UDP socket bound to 127.0.0.1 on a kernel-chosen port.
struct udp_peer {
    int fd = -1;
    std::uint16_t port = 0;
    udp_peer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        int big = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~udp_peer() { ::close(fd); }
    void send_to(std::uint16_t to, std::string const& bytes) const {
        sockaddr_in a = loopback(to);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram, or nullopt-like empty flag when none came within the limit.
    bool recv(std::string& out, int timeout_ms = 5000) const {
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) return false;
        out.assign(buf, static_cast<std::size_t>(n));
        return true;
    }
};

// A BitTorrent handshake with the info-hash and peer id given (20 bytes each).
inline std::string bt_handshake(std::string const& ih, std::string const& pid) {
    std::string h;
    h.push_back(19);
    h += "BitTorrent protocol";
    h += std::string(8, '\0');
    h += ih;
    h += pid;
    return h;
}

// A BitTorrent frame: 4-byte big-endian length, id, body.
inline std::string bt_frame(int id, std::string const& body) {
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(1 + body.size()));
    std::string f(reinterpret_cast<char const*>(&len), 4);
    f.push_back(static_cast<char>(id));
    return f + body;
}

}  // namespace net_io_test
