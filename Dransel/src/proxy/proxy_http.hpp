// The HTTP pieces the proxy's synchronous and asynchronous paths share: the "/command"
// form body and its reply, the bounded body read, the session set-up, and the stop that
// ends the exchanges under way.
//
// "/command" request body (an HTML form, no Content-Type header):
//
//   data=<url_encode(JSON command text)>&token=<url_encode(token bytes)>
//
// Reply body of the engine: "resp=<url_encode(JSON reply text)>" (parse_para reads it).
//
// Threads: any; each call touches only its arguments, except exchange_stop, whose calls
// may come from any thread (its own mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
class StreamSocket;
}

namespace libvelmora::proxy {

// The proxy's failure lines: "[rpc component]", one a minute per cause (dump_failure).
inline constexpr int proxy_log_module = 8;

// The form body of one command, with a fresh token carrying `service_word`.
std::string command_body(std::string const& json, std::string const& service_word);

// The JSON reply a "/command" reply body carries: the decoded "resp" value, or nothing
// when the body has no "resp".
std::optional<std::string> command_reply(std::string body);

// Reads the reply stream into `body` (8192 bytes at a time) until `expected` bytes came,
// the stream ended, or it went bad (a read error or the session's time-out). 0 when
// exactly `expected` bytes came and the stream is not bad, else -1.
int receive_http_body(std::istream& in, std::string& body, std::int64_t expected);

// Reads the rest of the stream into `body`. False when the stream went bad.
bool read_to_end(std::istream& in, std::string& body);

// Applies the proxy's session time-out to connecting, sending and receiving.
void apply_session_timeout(Poco::Net::HTTPClientSession& session);

// The proxy's session time-out as set by set_session_timeout (60 s by default).
std::chrono::milliseconds session_timeout();

// The connections of the exchanges under way, so that a stop ends them at once instead of
// leaving them to wait out the session time-out on an engine that does not answer. An
// exchange enters with its connected socket before it sends and leaves when it is done;
// `stop` shuts every entered connection down (a send or receive blocked on it returns at
// once, and the exchange fails) and refuses every later entry. Each connection is held
// by a duplicate of its descriptor, so the stop never touches a descriptor that the
// exchange's own thread may be closing.
class exchange_stop {
public:
    exchange_stop() = default;
    ~exchange_stop();
    exchange_stop(exchange_stop const&) = delete;
    exchange_stop& operator=(exchange_stop const&) = delete;

    void stop();
    bool stopped() const;

    // One exchange's stay: admitted() is false when the stop came first (or the
    // descriptor could not be duplicated), and the exchange must not start.
    class entry {
    public:
        entry(exchange_stop& owner, Poco::Net::StreamSocket const& socket);
        ~entry();
        entry(entry const&) = delete;
        entry& operator=(entry const&) = delete;
        bool admitted() const { return ticket_ >= 0; }

    private:
        exchange_stop& owner_;
        int ticket_ = -1;
    };

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    int next_ticket_ = 0;
    std::map<int, int> descriptors_;  // ticket -> duplicate of the connection's descriptor
};

}  // namespace libvelmora::proxy
