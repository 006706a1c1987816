// The HTTP pieces the proxy's synchronous and asynchronous paths share: the "/command"
// form body and its reply, the bounded body read, and the session set-up.
//
// "/command" request body (an HTML form, no Content-Type header):
//
//   data=<url_encode(JSON command text)>&token=<url_encode(token bytes)>
//
// Reply body of the engine: "resp=<url_encode(JSON reply text)>" (parse_para reads it).
//
// Threads: any; each call touches only its arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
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

}  // namespace libvelmora::proxy
