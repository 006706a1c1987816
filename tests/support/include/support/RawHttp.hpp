// A raw HTTP client for tests and benchmarks on loopback sockets: connect with a
// receive time-out, send every byte, read until the peer closes, and a one-shot
// exchange built from those. Bytes go out exactly as given and come back unparsed, so
// tests can send malformed requests and look at the answer byte for byte. Blocking
// calls on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

// The receive time-out the functions below use unless told otherwise.
inline constexpr int rawHttpTimeoutSeconds = 10;

// A TCP connection to address:port (an IPv4 dotted address) with a receive time-out
// of `timeoutSeconds` (0: none, reads block until data or close); -1 when the connect
// failed.
int connectTcp(std::uint16_t port, const std::string& address = "127.0.0.1",
               int timeoutSeconds = rawHttpTimeoutSeconds);

// Writes all of `bytes` (no SIGPIPE when the peer has gone); false when the socket
// refused part of them.
bool sendAll(int fd, const std::string& bytes);

// Reads until the peer closes (or the receive time-out passes).
std::string readAll(int fd);

// Reads until at least `count` bytes have come in total (or the peer closes, or the
// receive time-out passes).
std::string readAtLeast(int fd, std::size_t count);

// Connects, sends `request` whole, reads the answer until the server closes, and
// closes; empty when nothing listens. The request should carry "Connection: close".
std::string rawRoundTrip(std::uint16_t port, const std::string& request,
                         const std::string& address = "127.0.0.1",
                         int timeoutSeconds = rawHttpTimeoutSeconds);

}  // namespace support
