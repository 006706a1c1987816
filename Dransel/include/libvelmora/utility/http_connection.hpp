// http_connection: the engine's own asynchronous HTTP/1.1 client. One object
// performs one request at a time: it resolves the host through a
// resolver_interface, connects to the resolved addresses one after another in
// random order, writes the request, reads the reply with http_parser, follows
// redirects, decodes gzip bodies, watches two deadlines and can limit its download
// rate. Only plain "http" is served (no TLS, no proxy).
//
// Two modes, chosen at construction:
// - buffered: the whole body is collected (up to the maximum buffer size), chunk
//   framing removed, a gzip body decoded, and the handler called once;
// - streaming: the handler is called with each piece of body as it arrives, passed
//   on as received (framing and coding untouched).
//
// Request written by get() (each line ends CR LF):
//   GET <path> HTTP/1.1
//   Host: <hostname>[:<port>]          port only when it differs from 80
//   User-Agent: <user agent>           only when one is given
//   Accept-Encoding: gzip              only in buffered mode
//   Connection: close
//   <empty line>
// Host name, path and user agent are refused (engine code 25) when they hold a
// control byte, a space or DEL, so nothing taken from a URL or a redirect location
// can add lines to the request. start() sends `request_buffer` unchanged.
//
// Redirects (3xx with a "location") are followed on the same object, without
// User-Agent, bind address or resolve flags. The whole chain shares the budget of
// the first call: each follow-up gets what remains, and a redirect reply that
// arrives when it is spent is delivered as the reply.
//
// Deadlines: a completion time-out (the caller's) and a read time-out (5 s, or a
// fifth of the completion time-out when longer), both counted from the connect.
// When one passes, the request moves to the next endpoint, if any, and is watched
// again from there; otherwise it ends with timed_out. Every delivery to the handler
// ends the watch (in streaming mode, the first piece). The deadline and limiter
// timers run on the process clock (engine_clock_timer.hpp), so tests drive them
// with a virtual clock.
//
// Outcomes in buffered mode (at most one handler call, except after a gzip error):
// complete reply -> no error and the body; server closed first -> eof and the body
// so far; bad URL -> its parse error; scheme other than "http" -> engine code 24;
// a control byte, space or DEL in host, path or user agent -> engine code 25;
// bind failure -> its error; resolution failure -> the resolver's error; no
// endpoint connects -> the last connect error; read/write failure -> that error;
// unparsable reply -> engine code 150; redirect without location -> engine code 151;
// reply above the maximum buffer size -> errc::file_too_large; deadline with no
// endpoint left -> timed_out; quota tick found the socket closed -> eof; gzip
// failure -> the gzip code with the undecoded body. An endpoint filter that empties
// the list, or close(), ends the request without a call. Failures found inside
// get() and start() are posted: the handler never runs inside them.
//
// Thread: everything runs on the thread of the io_context given at construction:
// get, start, close and rate_limit are called there, and the completion, connected
// and filter handlers, the deadline watchdog and the limiter's quota tick (every
// 250 ms while a rate limit is set) all run there. No locks. The object must be
// owned by a shared pointer before get() or start(); every pending operation holds
// a shared reference to it (the watchdog a weak one).
#pragma once

#include "libvelmora/utility/http_parser.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Declared here and defined by Asio and Boost.System: users that make a connection
// include what they use (io_context, addresses, endpoints, error codes), and the many
// files that only hold one see no Asio header.
namespace boost::asio {
class io_context;
}
namespace boost::asio::ip {
class address;
class tcp;
template <typename InternetProtocol>
class basic_endpoint;
}  // namespace boost::asio::ip
namespace boost::system {
class error_code;
}

namespace libvelmora::utility {

class http_connection;
class resolver_interface;
class socket_type;

// Called with (error, parser, data, size, connection); data is valid only during
// the call.
using http_handler = std::function<void(boost::system::error_code const&, http_parser const&,
                                        char const* data, int size, http_connection&)>;
// Called once the TCP connection is up, before the request is written.
using http_connect_handler = std::function<void(http_connection&)>;
// Called after resolution; may remove, add or reorder endpoints (each a
// boost::asio::ip::tcp::endpoint).
using http_filter_handler = std::function<void(
    http_connection&, std::vector<boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>>&)>;

class http_connection : public std::enable_shared_from_this<http_connection> {
public:
    using completion_handler = http_handler;
    using connected_handler = http_connect_handler;
    using endpoint_filter = http_filter_handler;

    http_connection(boost::asio::io_context& ios, resolver_interface& resolver,
                    completion_handler const& handler, bool bottled, int max_bottled_buffer_size,
                    connected_handler const& ch, endpoint_filter const& ef);
    virtual ~http_connection();
    http_connection(http_connection const&) = delete;
    http_connection& operator=(http_connection const&) = delete;

    // Fetches `url` with a GET request. An empty user agent sends no User-Agent
    // line; an IPv4-any bind address does not bind. The outcome reaches the handler.
    void get(std::string const& url, std::chrono::nanoseconds timeout, int prio, int handle_redirects,
             std::string const& user_agent, boost::asio::ip::address const& bind_addr,
             int resolve_flags, std::string const& auth);

    // Connects to host:port and sends `request_buffer` as it stands once the
    // connection is up (fill it in the connected handler). An open connection to the
    // same host, port, TLS flag and bind address is reused.
    void start(std::string const& hostname, int port, std::chrono::nanoseconds timeout, int prio,
               bool ssl, int handle_redirects, boost::asio::ip::address const& bind_addr,
               int resolve_flags);

    // Ends the connection; the completion handler is never called afterwards.
    void close(bool force = false);

    // Download limit in bytes per second (0: none), handed out in quarter-second
    // quotas. Ignored while the socket is not open.
    void rate_limit(int limit);

    // The connection's stream (libvelmora/utility/socket_type.hpp).
    socket_type const& socket() const;
    socket_type& socket();

    // The request start() sends; get() composes it.
    std::string request_buffer;

private:
    // The engine clock's time point (engine_clock_timer.hpp).
    using time_point = std::chrono::steady_clock::time_point;
    // Everything else the connection holds: its socket, timers, endpoints, parser and
    // the request's progress (http_connection.cpp).
    struct state;

    void on_resolve(boost::system::error_code const& e, std::vector<boost::asio::ip::address> const& addresses);
    void connect();
    void on_connect(boost::system::error_code const& e);
    void on_write(boost::system::error_code const& e);
    void on_read(boost::system::error_code const& e, std::size_t bytes_transferred);
    // Starts the next read, or waits for the next quota when the rate limit allows none.
    void read_more();
    void start_read(int amount);
    // Closes the socket, ignoring errors.
    void close_socket();
    void on_assign_bandwidth(boost::system::error_code const& e);
    void arm_deadline(time_point expiry);
    static void on_timeout(std::weak_ptr<http_connection> p, boost::system::error_code const& e);
    // The result step: every delivery to the completion handler goes through here.
    void callback(boost::system::error_code e, char* data = nullptr, int size = 0);
    void post_callback(boost::system::error_code const& e);

    std::unique_ptr<state> d;
};

// Puts a fresh TCP socket into `s` and returns true; the other arguments are not used.
bool instantiate_connection(boost::asio::io_context& ios, socket_type& s, void* user_data, bool, bool);

}  // namespace libvelmora::utility
