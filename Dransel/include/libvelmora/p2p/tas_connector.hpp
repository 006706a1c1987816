// The transports of the task tracker client: one non-blocking IPv4 socket per task
// context, TCP or UDP, with connect, send, receive and close, and a factory choosing
// the kind; readiness checks that never wait (`poll` with a zero time-out, which has
// no limit on descriptor numbers); and `g_error_code`, the code of the last failure.
//
// Everything here runs on the tas reactor thread; nothing blocks and nothing throws.
#pragma once

#include <cstdint>

namespace libvelmora::p2p {

// The code of the last failure met by any tas connector or task state (last writer
// wins). Codes of the connectors:
//   0x80020000 creating the socket failed
//   0x80030000 connect with a socket still open (it is closed, the connect goes on)
//   0x80040000 the connect attempt failed at once
//   0x80050000 making the socket non-blocking failed
//   0x80060000 send without a socket, without data or with length 0
//   0x80070000 the send call failed
//   0x80080000 send found the socket not writable or in error
//   0x80090000 recv without a socket or without a buffer
//   0x800a0000 the receive call failed (other than would-block)
//   0x800b0000 recv found the socket in error
extern std::uint32_t g_error_code;

// The transport of one task context.
class connector_base {
public:
    connector_base() = default;
    virtual ~connector_base() = default;
    connector_base(connector_base const&) = delete;
    connector_base& operator=(connector_base const&) = delete;

    // Does nothing; 0.
    virtual int open();
    // Closes a socket still open, opens a fresh non-blocking one of this kind and
    // starts connecting it to ip:port (host order). 0 when connected or under way
    // (a UDP connect only fixes the peer address), -1 on failure.
    virtual int connect(std::uint32_t ip, std::uint16_t port);
    // One non-blocking send: bytes sent (may be fewer than asked), 0 when the socket
    // is not writable now, -1 on failure.
    virtual int send(char const* data, int length);
    // One non-blocking receive of up to size bytes: bytes received, 0 when nothing is
    // there (also when the peer closed), -1 on failure. Over UDP one call takes one
    // datagram (cut to size).
    virtual int recv(char* buffer, int size);
    // Closes the socket if one is open; 0.
    virtual int close();
    // 0 TCP, 1 UDP, -1 in the base.
    virtual int get_type() const { return _type; }

    // Records the endpoint without opening anything.
    void set_endpoint(std::uint32_t ip, std::uint16_t port) {
        _ip = ip;
        _port = port;
    }
    int socket() const { return _sock; }
    std::uint32_t ip() const { return _ip; }
    std::uint16_t port() const { return _port; }

protected:
    explicit connector_base(int type) : _type(type) {}

    int _sock = -1;
    std::uint32_t _ip = 0;
    std::uint16_t _port = 0;
    int _type = -1;
};

// A stream socket with protocol TCP.
class connector_tcp : public connector_base {
public:
    connector_tcp() : connector_base(0) {}
    ~connector_tcp() override { close(); }
};

// A datagram socket with protocol UDP.
class connector_udp : public connector_base {
public:
    connector_udp() : connector_base(1) {}
    ~connector_udp() override { close(); }
};

class connector_factory {
public:
    // A new connector (owned by the caller) of kind 0 TCP or 1 UDP with ip and port
    // recorded (host order); null for any other kind.
    static connector_base* create_connector(std::uint32_t kind, std::uint32_t ip, std::uint16_t port);
};

// Readiness of a descriptor now (poll with a zero time-out).
class socket_util {
public:
    // 2 writable; 0 not writable now; -1 when poll fails or the socket is in error.
    static int can_write(int fd);
    // 1 readable (data or the peer's close); 0 nothing now; -1 when poll fails or the
    // socket is in error with nothing to read.
    static int can_read(int fd);
};

// True when the descriptor is readable now; error -1 when it is in error (or poll
// failed), else 0.
bool check_read(int fd, int& error);
// The same for writability.
bool check_write(int fd, int& error);
// Adds O_NONBLOCK to the descriptor's flags: 0, or -1 on failure.
int set_nonblock(int fd);

}  // namespace libvelmora::p2p
