// The asynchronous HTTP client: request composition, resolution, connection with
// endpoint fail-over, reading and parsing, redirects, gzip, deadlines and the rate
// limiter. See http_connection.hpp for the outcomes and the threading.
#include "libvelmora/utility/http_connection.hpp"

#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/gzip.hpp"
#include "libvelmora/utility/parse_url.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility/resolver_interface.hpp"
#include "libvelmora/utility/socket_type.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace libvelmora::utility {

namespace {

using namespace std::chrono_literals;

// Lower bound for the silence a request may show: start takes the larger of this and a fifth of
// the caller's timeout.
constexpr std::chrono::nanoseconds min_read_timeout = 5s;
// Four ticks make a second, which is why on_assign_bandwidth grants a quarter of the rate limit at
// a time. The two have to change together.
constexpr std::chrono::milliseconds quota_tick = 250ms;
constexpr int initial_receive_size = 4096;

// A byte that must never reach a request line: a control byte, a space or DEL.
bool splits_request(std::string const& s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        // Plain char may be signed; without the cast a byte from 0x80 up would be negative and
        // count as a control byte.
        auto const c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7f;
    });
}

void cancel_quietly(engine_timer& t) {
    try {
        t.cancel();
    } catch (boost::system::system_error const&) {
        // Cancelling on the way to closing: a timer that fails it has no wait left
        // that could still fire into the closed connection's handler.
    }
}

// The IPv4 wildcard stands for "no local address asked for". The IPv6 wildcard does not compare
// equal to it, so start treats that one as an explicit address and binds to it.
bool is_ipv4_any(boost::asio::ip::address const& a) {
    return a == boost::asio::ip::address(boost::asio::ip::address_v4::any());
}

}  // namespace

namespace detail {

// The connection's receive buffer: a byte area that keeps its contents when it
// grows. Bytes past the old size are left uninitialised, and the C library may
// grow a large area by remapping its pages instead of copying them (realloc), so a
// body of many megabytes is not copied and zero-filled at every doubling.
class receive_buffer {
public:
    receive_buffer() = default;
    ~receive_buffer() { std::free(m_data); }
    // The area is owned through a raw pointer and freed by the destructor; a copy would free it
    // twice.
    receive_buffer(receive_buffer const&) = delete;
    receive_buffer& operator=(receive_buffer const&) = delete;

    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    // Throws std::bad_alloc when the area cannot grow.
    void resize(std::size_t n) {
        // The capacity never shrinks, so a smaller size or clear() keeps the area for the next
        // reply. When realloc fails the old block stays valid and m_data still owns it, so the
        // exception leaves the contents intact. A successful growth may move the area, which makes
        // earlier pointers from data() stale.
        if (n > m_capacity) {
            void* grown = std::realloc(m_data, n);
            if (grown == nullptr) throw std::bad_alloc();
            m_data = static_cast<char*>(grown);
            m_capacity = n;
        }
        m_size = n;
    }
    void clear() { m_size = 0; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace detail

// Everything a request needs between its asynchronous steps. One object serves the connection's
// whole life: start resets the reply fields for each request, while the socket and the host name
// stay so that an open connection can be used again.
struct http_connection::state {
    state(boost::asio::io_context& ios, resolver_interface& resolver_, completion_handler const& handler_,
          bool bottled_, int max_bottled_buffer_size_, connected_handler const& ch, endpoint_filter const& ef)
        : sock(ios),
          resolver(resolver_),
          parser(0),
          handler(handler_),
          connect_handler(ch),
          filter_handler(ef),
          timer(ios),
          read_timeout(5s),
          completion_timeout(5s),
          limiter_timer(ios),
          last_receive(engine_clock::now()),
          start_time(last_receive),
          bind_addr(boost::asio::ip::address_v4::any()),
          max_bottled_buffer_size(max_bottled_buffer_size_),
          bottled(bottled_) {}

    detail::receive_buffer recvbuffer;
    std::string hostname;
    std::string url;
    std::string user_agent;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    // Index of the next endpoint not yet tried, so the one in use is next_ep - 1. When it equals
    // the number of endpoints there is nothing left to fall back on, and a failure or time-out
    // goes to the handler.
    int next_ep = 0;
    socket_type sock;
    resolver_interface& resolver;
    http_parser parser;
    completion_handler handler;
    connected_handler connect_handler;
    endpoint_filter filter_handler;
    engine_timer timer;
    // Longest time without progress, counted from last_receive; completion_timeout counts from
    // start_time. Both starting points are set again for each endpoint, so the limits hold per
    // attempt and not for the request as a whole.
    std::chrono::nanoseconds read_timeout;
    std::chrono::nanoseconds completion_timeout;
    engine_timer limiter_timer;
    time_point last_receive;
    // Has to stay declared after last_receive, because the constructor initialises it from that
    // member and members are initialised in declaration order.
    time_point start_time;
    boost::asio::ip::address bind_addr;
    std::string auth;
    // The request as last written, so that an attempt moved to the next endpoint by
    // the watchdog sends it again (request_buffer is emptied once written).
    std::string sent_request;
    // Number of valid bytes in recvbuffer and the offset of the next read. A bottled reply piles
    // up from offset 0; otherwise it returns to 0 after each piece handed out.
    int read_pos = 0;
    int redirects = 5;
    int max_bottled_buffer_size;
    int rate_limit = 0;
    // Bytes that may still be read before the next grant. It can go below zero when a read larger
    // than the grant was already running.
    int download_quota = 0;
    int priority = 0;
    int resolve_flags = 0;
    std::uint16_t port = 0;
    // When set, the reply is collected and delivered once as a whole; when clear, body bytes go to
    // the handler as they arrive.
    bool bottled;
    bool called = false;
    bool limiter_timer_active = false;
    bool ssl = false;
    // Set by close and not cleared again here. Handlers that are still queued when the connection
    // closes test it and return early.
    bool abort = false;
    bool connecting = false;
    // A read is outstanding (at most one runs at a time).
    bool reading = false;
};

http_connection::http_connection(boost::asio::io_context& ios, resolver_interface& resolver,
                                 completion_handler const& handler, bool bottled,
                                 int max_bottled_buffer_size, connected_handler const& ch,
                                 endpoint_filter const& ef)
    : d(std::make_unique<state>(ios, resolver, handler, bottled, max_bottled_buffer_size, ch, ef)) {}

// Defined here, where state is a complete type, because deleting it through `d` needs the full
// definition.
http_connection::~http_connection() = default;

socket_type const& http_connection::socket() const { return d->sock; }
socket_type& http_connection::socket() { return d->sock; }

// Turns the URL into request text and passes it to start; on_read comes back here to follow a
// redirect. URL errors are posted, so the handler does not run before this call has returned.
void http_connection::get(std::string const& url, std::chrono::nanoseconds timeout, int prio,
                          int handle_redirects, std::string const& user_agent,
                          boost::asio::ip::address const& bind_addr, int resolve_flags,
                          std::string const& auth_) {
    d->user_agent = user_agent;
    d->resolve_flags = resolve_flags;

    boost::system::error_code ec;
    auto [protocol, auth, hostname, port, path] = parse_url_components(url, ec);
    // Credentials inside the URL win over the argument.
    if (auth.empty()) auth = auth_;
    d->auth = auth;
    int const default_port = protocol == "https" ? 443 : 80;
    // A port of -1 means that the URL names none.
    if (port == -1) port = default_port;

    if (ec) {
        post_callback(ec);
        return;
    }
    if (protocol != "http") {
        post_callback(errors::unsupported_url_protocol);
        return;
    }
    // These strings are copied into the request unescaped. A line break in one of them would begin
    // a header line of its own, and a space in the path would end the request target early.
    if (splits_request(hostname) || splits_request(path) || splits_request(user_agent)) {
        post_callback(errors::url_parse_error);
        return;
    }

    std::string request;
    request.reserve(128 + path.size() + hostname.size() + user_agent.size());
    request += "GET ";
    request += path.empty() ? std::string("/") : path;   // a URL without a path names the root
    request += " HTTP/1.1\r\nHost: ";
    request += hostname;
    // The Host line names the port only when it differs from the scheme's default: port 8080 gives
    // "name:8080", port 80 gives just "name".
    if (port != default_port) {
        request += ':';
        request += std::to_string(port);
    }
    request += "\r\n";
    if (!user_agent.empty()) {
        request += "User-Agent: ";
        request += user_agent;
        request += "\r\n";
    }
    // Offered only for bottled replies, since callback inflates a complete body and pieces are
    // passed on as received.
    if (d->bottled) request += "Accept-Encoding: gzip\r\n";
    request += "Connection: close\r\n\r\n";

    request_buffer = std::move(request);
    // Kept as the base against which on_read resolves a relative redirect location.
    d->url = url;
    start(hostname, port, timeout, prio, protocol == "https", handle_redirects, bind_addr, resolve_flags);
}

// Arms the deadline and resets the reply state, then either writes on the open socket or goes
// through on_resolve, connect and on_connect. Both ways meet in on_write. The request text must
// already be in request_buffer.
void http_connection::start(std::string const& hostname, int port, std::chrono::nanoseconds timeout,
                            int prio, bool ssl, int handle_redirects,
                            boost::asio::ip::address const& bind_addr, int resolve_flags) {
    d->redirects = handle_redirects;
    d->resolve_flags = resolve_flags;
    d->completion_timeout = timeout;
    // A timeout of 60 s allows 12 s of silence; one of 10 s would allow 2 s and is raised to 5 s.
    d->read_timeout = std::max(min_read_timeout, timeout / 5);

    // A failure to arm the timer is held here and posted only after the reset below, so that
    // callback meets a fresh parser and a cleared `called`.
    boost::system::error_code ec;
    try {
        arm_deadline(engine_clock::now() + std::min(d->read_timeout, d->completion_timeout));
    } catch (boost::system::system_error const& e) {
        ec = e.code();
    }

    // In bottled mode callback drops everything once this is true, so a second request on the same
    // connection would end without a report if it stayed set.
    d->called = false;
    d->parser.reset();
    d->recvbuffer.clear();
    d->read_pos = 0;
    d->priority = prio;
    d->sent_request.clear();

    if (ec) {
        post_callback(ec);
        return;
    }

    // The open socket is used again only when host, port, ssl and local address all match; a
    // different value in any of them leads to a new connection.
    if (d->sock.is_open() && d->hostname == hostname && d->port == static_cast<std::uint16_t>(port) &&
        d->ssl == ssl && d->bind_addr == bind_addr) {
        d->sent_request = request_buffer;
        // async_write refers to request_buffer without copying it, so the string must stay
        // untouched until on_write runs. The captured pointer keeps the connection alive until
        // then.
        boost::asio::async_write(d->sock, boost::asio::buffer(request_buffer),
                                 [self = shared_from_this()](boost::system::error_code const& e, std::size_t) {
                                     self->on_write(e);
                                 });
        return;
    }

    d->ssl = ssl;
    d->bind_addr = bind_addr;
    if (d->sock.is_open()) close_socket();
    instantiate_connection(d->sock.get_io_service(), d->sock, nullptr, false, false);
    // Binding needs an open socket of the address's own family; port 0 lets the system pick the
    // port. Without a local address the socket stays closed here and async_connect opens it in the
    // family of its target.
    if (!is_ipv4_any(d->bind_addr)) {
        d->sock.open(d->bind_addr.is_v4() ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6(), ec);
        if (!ec) d->sock.bind(boost::asio::ip::tcp::endpoint(d->bind_addr, 0), ec);
        if (ec) {
            post_callback(ec);
            return;
        }
    }

    // With an empty list and index 0, a deadline that passes during name resolution finds no
    // endpoint to move to and reports timed_out.
    d->endpoints.clear();
    d->next_ep = 0;
    d->resolver.async_resolve(hostname, d->resolve_flags,
                             [self = shared_from_this()](boost::system::error_code const& e,
                                                         std::vector<boost::asio::ip::address> const& a) {
                                 self->on_resolve(e, a);
                             });
    // Remembered for the reuse test of a later start; on_resolve also joins the port to each
    // address.
    d->hostname = hostname;
    d->port = static_cast<std::uint16_t>(port);
}

void http_connection::on_resolve(boost::system::error_code const& e,
                                 std::vector<boost::asio::ip::address> const& addresses) {
    if (d->abort) return;
    if (e) {
        callback(e);
        return;
    }
    for (auto const& a : addresses) d->endpoints.emplace_back(a, d->port);

    if (d->filter_handler) d->filter_handler(*this, d->endpoints);
    if (d->endpoints.empty()) {
        close(false);
        return;
    }

    // Each endpoint is equally likely to be tried first.
    std::size_t const n = d->endpoints.size();
    // Position p takes one of the n - p entries not yet placed, itself included. For three
    // endpoints the first draw is among 3 and the second among 2; the last entry needs no draw.
    for (std::size_t p = 0; p + 1 < n; ++p)
        std::swap(d->endpoints[p], d->endpoints[p + randint(static_cast<std::uint32_t>(n - p))]);

    connect();
}

void http_connection::connect() {
    if (d->next_ep >= static_cast<int>(d->endpoints.size())) return;
    boost::asio::ip::tcp::endpoint const target = d->endpoints[d->next_ep];
    // Advanced before the outcome is known, so that on_connect and on_timeout both see the
    // endpoint as used up.
    ++d->next_ep;
    d->connecting = true;
    d->sock.async_connect(target, [self = shared_from_this()](boost::system::error_code const& e) {
        self->on_connect(e);
    });
}

// Also runs with operation_aborted when on_timeout closed the socket during the connect. With two
// endpoints next_ep is then 1, which is below 2, so the failure branch goes on to the second one.
void http_connection::on_connect(boost::system::error_code const& e) {
    d->connecting = false;
    // Time spent connecting does not count against the reply. The timer keeps its old expiry: when
    // it fires, on_timeout sees that time is left and arms it for the rest.
    d->last_receive = d->start_time = engine_clock::now();
    if (d->abort) return;

    if (!e) {
        // The handler may close the connection, hence the second test of abort. request_buffer is
        // read only after it returns, so the text it holds at that moment is what goes out.
        if (d->connect_handler) d->connect_handler(*this);
        if (d->abort) return;
        d->sent_request = request_buffer;
        boost::asio::async_write(d->sock, boost::asio::buffer(request_buffer),
                                 [self = shared_from_this()](boost::system::error_code const& ec, std::size_t) {
                                     self->on_write(ec);
                                 });
        return;
    }
    if (d->next_ep < static_cast<int>(d->endpoints.size())) {
        close_socket();
        connect();
        return;
    }
    callback(e);
}

void http_connection::on_write(boost::system::error_code const& e) {
    // The socket was closed on this side, by close or by a move to the next endpoint, and whoever
    // did that has taken over.
    if (e == boost::asio::error::operation_aborted) return;
    if (e) {
        callback(e);
        return;
    }
    if (d->abort) return;

    // Swapping with an empty string releases the memory, which clear() need not do. The copy in
    // sent_request remains for a fail-over.
    std::string().swap(request_buffer);
    d->recvbuffer.resize(initial_receive_size);
    read_more();
}

// Asks for the free space behind read_pos, cut down to the quota when a limit is set: 4096 bytes
// free with a quota of 1000 reads 1000. With no quota left the next tick resumes reading, or a
// direct call to on_assign_bandwidth does if no tick is pending.
void http_connection::read_more() {
    int amount = static_cast<int>(d->recvbuffer.size()) - d->read_pos;
    if (d->rate_limit > 0 && amount > d->download_quota) {
        // A quota overdrawn by a read started before the limit was set counts as used up.
        if (d->download_quota <= 0) {
            if (!d->limiter_timer_active) on_assign_bandwidth(boost::system::error_code());
            return;
        }
        amount = d->download_quota;
    }
    start_read(amount);
}

void http_connection::start_read(int amount) {
    // One read at a time: a quota tick that comes while a read is outstanding leaves
    // the new quota to the reads that follow it.
    if (d->reading) return;
    d->reading = true;
    // The area must not move while the read is outstanding, so on_read grows it only after the
    // read has ended.
    d->sock.async_read_some(boost::asio::buffer(d->recvbuffer.data() + d->read_pos, static_cast<std::size_t>(amount)),
                           [self = shared_from_this()](boost::system::error_code const& e, std::size_t n) {
                               self->on_read(e, n);
                           });
}

void http_connection::close_socket() {
    boost::system::error_code ignored;
    d->sock.close(ignored);
    // A read on the closed socket ends with operation_aborted and is not waited for.
    d->reading = false;
}

void http_connection::on_read(boost::system::error_code const& e, std::size_t bytes_transferred) {
    // An aborted read belongs to a socket that has been closed. By now a read on the next
    // connection may be running, and clearing the flag would let a second one start beside it.
    if (e != boost::asio::error::operation_aborted) d->reading = false;
    int const n = static_cast<int>(bytes_transferred);
    if (d->rate_limit != 0) d->download_quota -= n;

    if (e == boost::asio::error::operation_aborted || d->abort) return;

    // A bottled reply whose header is complete is delivered with the body collected so far, and
    // callback drops the eof if the parser counts the reply as finished. A streamed reply ends
    // with a bare eof, its bytes having been handed out already.
    if (e == boost::asio::error::eof || e == boost::asio::error::shut_down) {
        if (d->bottled && d->parser.header_finished()) {
            callback(boost::asio::error::eof, d->recvbuffer.data() + d->parser.body_start(),
                     d->parser.get_body().left());
        } else {
            callback(boost::asio::error::eof);
        }
        return;
    }
    if (e) {
        callback(e);
        return;
    }

    d->read_pos += n;

    // Bottled replies are parsed from the start of the buffer on each read, so all bytes since the
    // status line must stay in place. In streaming mode parsing stops once the header is complete.
    if (d->bottled || !d->parser.header_finished()) {
        bool parse_error = false;
        d->parser.incoming(buffer::const_interval(d->recvbuffer.data(), d->recvbuffer.data() + d->read_pos),
                          parse_error);
        if (parse_error) {
            callback(errors::http_parse_error);
            return;
        }

        // A redirect is followed while the budget lasts; a chain shares the budget of
        // its first request, so a loop ends.
        if (d->redirects > 0 && d->parser.header_finished()) {
            if (is_redirect(d->parser.status_code())) {
                std::string const& location = d->parser.header("location");
                if (location.empty()) {
                    callback(errors::http_missing_location);
                    return;
                }
                // Closing first makes the reuse test in start fail even for the same host; the
                // request had announced "Connection: close".
                close_socket();
                // Built as a separate string because `location` refers into the parser, which
                // start resets, and get overwrites d->url.
                std::string const url = resolve_redirect_location(d->url, location);
                get(url, d->completion_timeout, d->priority, d->redirects - 1, std::string(),
                    boost::asio::ip::address_v4::any(), 0, std::string());
                return;
            }
            // This header is no redirect, so later reads of the same reply skip the check.
            d->redirects = 0;
        }

        if (!d->bottled && d->parser.header_finished()) {
            // The header has just ended: hand out the body bytes that came with it.
            // The header bytes themselves are consumed either way.
            int const body_start = d->parser.body_start();
            // With a header of 300 bytes and 1000 bytes read, 700 body bytes are handed out. The
            // next read then overwrites the buffer from offset 0.
            if (d->read_pos > body_start)
                callback(boost::system::error_code(), d->recvbuffer.data() + body_start, d->read_pos - body_start);
            d->read_pos = 0;
            d->last_receive = engine_clock::now();
        }

        if (d->bottled && d->parser.finished()) {
            cancel_quietly(d->timer);
            callback(boost::system::error_code(), d->recvbuffer.data() + d->parser.body_start(),
                     d->parser.get_body().left());
        }
    } else {
        callback(boost::system::error_code(), d->recvbuffer.data(), d->read_pos);
        d->read_pos = 0;
        d->last_receive = engine_clock::now();
    }
    if (d->abort) return;

    // Doubles a full buffer up to the maximum: with a maximum of 10000 it goes 4096, 8192, 10000.
    // Full at 10000 it cannot grow, and the test below ends the request. The 64-bit product keeps
    // the doubling from overflowing int.
    if (static_cast<int>(d->recvbuffer.size()) == d->read_pos) {
        std::int64_t const grown = std::min<std::int64_t>(std::int64_t(d->read_pos) * 2, d->max_bottled_buffer_size);
        if (grown > static_cast<std::int64_t>(d->recvbuffer.size())) d->recvbuffer.resize(static_cast<std::size_t>(grown));
    }
    if (d->read_pos >= d->max_bottled_buffer_size) {
        callback(boost::system::errc::make_error_code(boost::system::errc::file_too_large));
        return;
    }
    read_more();
}

// Results reach the handler through here. A bottled body first loses its chunk headers and is then
// inflated, since the gzip data runs across chunk borders. `data` points into recvbuffer or a
// local vector, so the handler must copy whatever it wants to keep.
void http_connection::callback(boost::system::error_code e, char* data, int size) {
    if (d->bottled && d->called) return;

    std::vector<char> inflated;
    if (d->bottled && data != nullptr && d->parser.header_finished()) {
        size = d->parser.collapse_chunk_headers(data, size);

        std::string const& encoding = d->parser.header("content-encoding");
        if ((encoding == "gzip" || encoding == "x-gzip") && size > 0) {
            boost::system::error_code ec;
            inflate_gzip(data, size, inflated, d->max_bottled_buffer_size, ec);
            if (ec) {
                // Not a delivery: a later end of stream or time-out may still report.
                if (d->handler) {
                    completion_handler const h = d->handler;
                    h(ec, d->parser, data, size, *this);
                }
                return;
            }
            data = inflated.empty() ? nullptr : inflated.data();
            size = static_cast<int>(inflated.size());
        }
        // An end of stream after a complete reply is the normal end and is reported as success.
        if (d->parser.finished()) e.clear();
    }

    // Set before the handler runs: a handler that starts another request has start clear it, and
    // setting it afterwards would silence that request's result.
    d->called = true;
    cancel_quietly(d->timer);
    if (d->handler) {
        // A copy: the handler may close the connection, which clears d->handler.
        completion_handler const h = d->handler;
        h(e, d->parser, data, size, *this);
    }
}

// Lets the caller return before its handler runs. The lambda holds its own copy of the error and
// keeps the connection alive until it has run.
void http_connection::post_callback(boost::system::error_code const& e) {
    boost::asio::post(d->sock.get_io_service(), [self = shared_from_this(), e] { self->callback(e); });
}

void http_connection::arm_deadline(time_point expiry) {
    // The header names the time point without the clock's header; they must stay one type.
    static_assert(std::is_same_v<time_point, engine_clock::time_point>);
    d->timer.expires_at(expiry);
    // Holds only a weak pointer, so a pending deadline does not keep an otherwise unused
    // connection alive.
    d->timer.async_wait([weak = weak_from_this()](boost::system::error_code const& e) { on_timeout(weak, e); });
}

// The watchdog. On expiry it moves to the next endpoint or reports timed_out; if bytes came in
// meanwhile it arms itself again. With 12 s of allowed silence and the last receipt at 5 s, a wait
// that ends at 12 s is extended to 17 s.
void http_connection::on_timeout(std::weak_ptr<http_connection> p, boost::system::error_code const& e) {
    std::shared_ptr<http_connection> c = p.lock();
    if (!c || e == boost::asio::error::operation_aborted || c->d->abort) return;

    time_point const now = engine_clock::now();
    if (c->d->start_time + c->d->completion_timeout <= now || c->d->last_receive + c->d->read_timeout <= now) {
        if (c->d->next_ep < static_cast<int>(c->d->endpoints.size())) {
            c->close_socket();
            // The next endpoint gets the whole request again, from a clean reply state,
            // and is watched from this moment on.
            if (!c->d->sent_request.empty()) c->request_buffer = c->d->sent_request;
            c->d->parser.reset();
            c->d->read_pos = 0;
            c->d->start_time = c->d->last_receive = now;
            try {
                c->arm_deadline(now + std::min(c->d->read_timeout, c->d->completion_timeout));
            } catch (boost::system::system_error const& err) {
                c->callback(err.code());
                return;
            }
            // A connect in flight fails on the closed socket and moves on by itself.
            if (!c->d->connecting) c->connect();
            return;
        }
        c->callback(boost::asio::error::timed_out);
        return;
    }

    if (!c->d->sock.is_open()) return;
    try {
        c->arm_deadline(std::min(c->d->last_receive + c->d->read_timeout, c->d->start_time + c->d->completion_timeout));
    } catch (boost::system::system_error const& err) {
        c->callback(err.code());
    }
}

// Final for the connection; a second call does nothing. `force` closes the socket at once,
// otherwise async_shutdown takes it over.
void http_connection::close(bool force) {
    if (d->abort) return;
    if (force) {
        close_socket();
    } else {
        // weak_from_this().lock() gives a null pointer when no shared owner is left, where
        // shared_from_this() would throw.
        async_shutdown(d->sock, weak_from_this().lock());
        d->reading = false;
    }
    cancel_quietly(d->timer);
    cancel_quietly(d->limiter_timer);

    // Without a host name the reuse test in start cannot match this connection.
    d->hostname.clear();
    d->port = 0;
    // The cancelled limiter wait still calls callback with eof; with the handler gone it reaches
    // nobody. This also releases whatever the handler had captured.
    d->handler = nullptr;
    d->abort = true;
}

// The limit is in bytes per second. A limit given while the socket is closed is dropped, not kept
// for later.
void http_connection::rate_limit(int limit) {
    if (!d->sock.is_open()) return;
    if (!d->limiter_timer_active) {
        d->limiter_timer_active = true;
        d->limiter_timer.expires_after(quota_tick);
        d->limiter_timer.async_wait(
            [self = shared_from_this()](boost::system::error_code const& e) { self->on_assign_bandwidth(e); });
    }
    d->rate_limit = limit;
}

// Grants the next share of bandwidth and restarts reading. It runs on each tick, and directly from
// read_more when the quota is used up and no tick is pending.
void http_connection::on_assign_bandwidth(boost::system::error_code const& e) {
    if ((e == boost::asio::error::operation_aborted && d->limiter_timer_active) || !d->sock.is_open()) {
        callback(boost::asio::error::eof);
        return;
    }
    d->limiter_timer_active = false;
    if (e) return;
    // Quota is left, so no new tick is armed; read_more calls in again once it is spent.
    if (d->download_quota > 0) return;

    // A limit of 10000 grants 2500 bytes per tick. Assigned rather than added, so an overdrawn
    // quota is written off and not carried over.
    d->download_quota = d->rate_limit / 4;
    int const amount = std::min(static_cast<int>(d->recvbuffer.size()) - d->read_pos, d->download_quota);
    if (!d->sock.is_open()) return;
    start_read(amount);

    d->limiter_timer_active = true;
    d->limiter_timer.expires_after(quota_tick);
    d->limiter_timer.async_wait(
        [self = shared_from_this()](boost::system::error_code const& ec) { self->on_assign_bandwidth(ec); });
}

bool instantiate_connection(boost::asio::io_context& ios, socket_type& s, void* user_data, bool, bool) {
    s.instantiate<boost::asio::ip::tcp::socket>(ios, user_data);
    return true;
}

}  // namespace libvelmora::utility
