// A statistics request's HTTP client: one client session bound to one host and port,
// closed with the object, so each request is one TCP connection. The session itself is
// made on the first send, on the reporter's worker: making one costs about ten
// microseconds, which the reporting thread does not pay.
//
// Threads: made on any thread; send_data runs on the reporter's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

namespace libvelmora::reporter {

// Time-out of connecting, sending and receiving, in microseconds (3 s).
inline constexpr std::int64_t report_send_timeout = 3000000;

class http_base {
public:
    // No network traffic here: the name is resolved and the connection made on the
    // first send.
    http_base(std::string host, std::uint16_t port);
    virtual ~http_base();

    http_base(http_base const&) = delete;
    http_base& operator=(http_base const&) = delete;

    // Sends one GET request for the target `data` (`length` bytes), HTTP/1.1, no body;
    // the reply is never read. 0 once the request is written, -1 when the host cannot
    // be resolved or reached, the time-out passes or the connection breaks.
    int send_data(char const* data, std::uint32_t length);

private:
    std::string host_;
    std::uint16_t port_;
    std::unique_ptr<Poco::Net::HTTPClientSession> session_;
};

}  // namespace libvelmora::reporter
