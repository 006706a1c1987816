// The shared part of every local web server handler (request parameters, body, access
// token, Host check) and the handler of "/hello" and "/bye" itself.
//
// Parameters from the query string and a form body are stored into the request's own
// header collection with `set` (names match in any case; the body is parsed last).
//
// The handlers are plain classes: the factory hands each to the HTTP server inside a
// small adapter of its own (web_server_handler_factory.cpp), so this header, which the
// server's sources, tests and fuzz targets include, names Poco's types only by
// declaration.
//
// Threads: the HTTP server's worker threads; one object serves one request.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace Poco::Net {
class NameValueCollection;
class HTTPRequest;
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Poco::Net

namespace libvelmora::msg_pipe {
struct resp_msg;
}  // namespace libvelmora::msg_pipe

namespace libvelmora::web_server {

inline constexpr int log_module = 27;   // "[web server component]"
// The largest "/command" the interface layer sends is a manage or query command that
// lists a BitTorrent task's files: 10,000 files of 100-byte names make about 1 MB of
// names, at most about 3 MB once JSON-escaped and form-encoded. 8 MiB leaves room for
// well over twice that; nothing larger is read.
inline constexpr std::int64_t default_body_cap = 8 * 1024 * 1024;
inline constexpr std::int64_t default_reply_wait_ms = 60000;

class web_server_base_handler {
public:
    web_server_base_handler() = default;
    web_server_base_handler(web_server_base_handler const&) = delete;
    web_server_base_handler& operator=(web_server_base_handler const&) = delete;
    virtual ~web_server_base_handler() = default;

    // Serves "/hello" and "/bye"; the derived handlers serve their own paths.
    virtual void handleRequest(Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response);

    // Query string, then (POST with "Content-Length" only) the form body. 0, or -1 when
    // the body did not arrive whole or its stated length is above the cap (then it is
    // not read at all and `body_refused` is set).
    int parse_request(Poco::Net::HTTPServerRequest& request);
    // What parse_checked_request found.
    enum class checked_request { ok, bad_body, bad_token };
    // parse_request with the access-token check in the middle: the query string, then
    // the form body's "token" alone, then the check, and only for a valid token the
    // rest of the body, so a request without one costs no decoding of its values.
    checked_request parse_checked_request(Poco::Net::HTTPServerRequest& request);
    // name=value&... into `params`; values are URL-decoded, names are not. Stops at the
    // first empty name and at a tail without '='. The number stored. With `only`, just
    // the parameters of that name (in any case) are decoded and stored.
    static int parse_param(std::string_view text, Poco::Net::NameValueCollection& params,
                           std::string_view only = {});
    // Appends exactly `expected` bytes of the stream to `body`: 0, or -1 when the stream
    // ended early, failed, held more, or the request's deadline passed before the bytes
    // came (a client sending its body slowly holds a worker no longer than that).
    static int receive_request_body(std::istream& in, std::string& body, std::int64_t expected);
    // The largest body read: "web_body_cap" (deployment key), default_body_cap by default.
    static std::int64_t body_cap();
    // The record of taken tokens lives as long as the process: from the server's start
    // on, tokens made before the process began are refused (an earlier run may have
    // taken them). Called by the server's start.
    static void refuse_earlier_tokens();
    // The access-token check (setting 189 switches it). Logs the reason of a refusal.
    static bool is_token_valid(Poco::Net::HTTPRequest const& request);
    // "/bye": mode 0 sets the exit flag, mode 1 does nothing; 0, or -1 for others.
    static int handle_bye(Poco::Net::HTTPRequest const& request);

    // True when the Host header names 127.0.0.1 or localhost (any port).
    static bool host_allowed(Poco::Net::HTTPRequest const& request);
    // The URI with token values blanked and URLs scrubbed, for log lines.
    static std::string loggable(std::string const& text);
    // Answers status 400 with no body (keep-alive untouched).
    static void send_failure(Poco::Net::HTTPServerResponse& response);

protected:
    // Waits for the engine's reply to the request of `handler_id` (the caller owns it),
    // at most "web_reply_wait_ms" (deployment key, default_reply_wait_ms by default) on
    // the process clock. Null when the server stops or the wait ends first; the reply,
    // when it comes, is then dropped at filing.
    static std::unique_ptr<msg_pipe::resp_msg> await_reply(std::uint32_t handler_id);

    bool body_refused_ = false;     // the stated body length was above the cap

private:
    // The POST body of `request` ("Content-Length" only) into `body`: where the server's
    // gate read it, or else read into `copy`; empty for other requests. 0, or -1 as
    // parse_request.
    int read_body(Poco::Net::HTTPServerRequest& request, std::string& copy, std::string_view& body);

private:
    friend struct web_server_peer;

    // Forgets the tokens taken so far.
    static void reset_last_token();
};

}  // namespace libvelmora::web_server
