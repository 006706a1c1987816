// The asynchronous HTTP client: request composition, resolution, connection with
// endpoint fail-over, reading and parsing, redirects, gzip, deadlines and the rate
// limiter. See http_connection.hpp for the outcomes and the threading.
#include "libvelmora/utility/http_connection.hpp"

#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/gzip.hpp"
#include "libvelmora/utility/parse_url.hpp"
#include "libvelmora/utility/random.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace libvelmora::utility {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds min_read_timeout = 5s;
constexpr std::chrono::milliseconds quota_tick = 250ms;
constexpr int initial_receive_size = 4096;

// A byte that must never reach a request line: a control byte, a space or DEL.
bool splits_request(std::string const& s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        auto const c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7f;
    });
}

void cancel_quietly(engine_timer& t) {
    try {
        t.cancel();
    } catch (boost::system::system_error const&) {
    }
}

bool is_ipv4_any(boost::asio::ip::address const& a) {
    return a == boost::asio::ip::address(boost::asio::ip::address_v4::any());
}

}  // namespace

namespace detail {

receive_buffer::~receive_buffer() { std::free(m_data); }

void receive_buffer::resize(std::size_t n) {
    if (n > m_capacity) {
        void* grown = std::realloc(m_data, n);
        if (grown == nullptr) throw std::bad_alloc();
        m_data = static_cast<char*>(grown);
        m_capacity = n;
    }
    m_size = n;
}

}  // namespace detail

http_connection::http_connection(boost::asio::io_context& ios, resolver_interface& resolver,
                                 completion_handler const& handler, bool bottled,
                                 int max_bottled_buffer_size, connected_handler const& ch,
                                 endpoint_filter const& ef)
    : m_sock(ios),
      m_resolver(resolver),
      m_parser(0),
      m_handler(handler),
      m_connect_handler(ch),
      m_filter_handler(ef),
      m_timer(ios),
      m_read_timeout(5s),
      m_completion_timeout(5s),
      m_limiter_timer(ios),
      m_last_receive(engine_clock::now()),
      m_start_time(m_last_receive),
      m_bind_addr(boost::asio::ip::address_v4::any()),
      m_max_bottled_buffer_size(max_bottled_buffer_size),
      m_bottled(bottled) {}

http_connection::~http_connection() = default;

void http_connection::get(std::string const& url, std::chrono::nanoseconds timeout, int prio,
                          int handle_redirects, std::string const& user_agent,
                          boost::asio::ip::address const& bind_addr, int resolve_flags,
                          std::string const& auth_) {
    m_user_agent = user_agent;
    m_resolve_flags = resolve_flags;

    boost::system::error_code ec;
    auto [protocol, auth, hostname, port, path] = parse_url_components(url, ec);
    if (auth.empty()) auth = auth_;
    m_auth = auth;
    int const default_port = protocol == "https" ? 443 : 80;
    if (port == -1) port = default_port;

    if (ec) {
        post_callback(ec);
        return;
    }
    if (protocol != "http") {
        post_callback(errors::unsupported_url_protocol);
        return;
    }
    if (splits_request(hostname) || splits_request(path) || splits_request(user_agent)) {
        post_callback(errors::url_parse_error);
        return;
    }

    std::string request;
    request.reserve(128 + path.size() + hostname.size() + user_agent.size());
    request += "GET ";
    request += path;
    request += " HTTP/1.1\r\nHost: ";
    request += hostname;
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
    if (m_bottled) request += "Accept-Encoding: gzip\r\n";
    request += "Connection: close\r\n\r\n";

    request_buffer = std::move(request);
    m_url = url;
    start(hostname, port, timeout, prio, protocol == "https", handle_redirects, bind_addr, resolve_flags);
}

void http_connection::start(std::string const& hostname, int port, std::chrono::nanoseconds timeout,
                            int prio, bool ssl, int handle_redirects,
                            boost::asio::ip::address const& bind_addr, int resolve_flags) {
    m_redirects = handle_redirects;
    m_resolve_flags = resolve_flags;
    m_completion_timeout = timeout;
    m_read_timeout = std::max(min_read_timeout, timeout / 5);

    boost::system::error_code ec;
    try {
        arm_deadline(engine_clock::now() + std::min(m_read_timeout, m_completion_timeout));
    } catch (boost::system::system_error const& e) {
        ec = e.code();
    }

    m_called = false;
    m_parser.reset();
    m_recvbuffer.clear();
    m_read_pos = 0;
    m_priority = prio;
    m_sent_request.clear();

    if (ec) {
        post_callback(ec);
        return;
    }

    if (m_sock.is_open() && m_hostname == hostname && m_port == static_cast<std::uint16_t>(port) &&
        m_ssl == ssl && m_bind_addr == bind_addr) {
        m_sent_request = request_buffer;
        boost::asio::async_write(m_sock, boost::asio::buffer(request_buffer),
                                 [self = shared_from_this()](boost::system::error_code const& e, std::size_t) {
                                     self->on_write(e);
                                 });
        return;
    }

    m_ssl = ssl;
    m_bind_addr = bind_addr;
    if (m_sock.is_open()) close_socket();
    instantiate_connection(m_sock.get_io_service(), m_sock, nullptr, false, false);
    if (!is_ipv4_any(m_bind_addr)) {
        m_sock.open(m_bind_addr.is_v4() ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6(), ec);
        if (!ec) m_sock.bind(boost::asio::ip::tcp::endpoint(m_bind_addr, 0), ec);
        if (ec) {
            post_callback(ec);
            return;
        }
    }

    m_endpoints.clear();
    m_next_ep = 0;
    m_resolver.async_resolve(hostname, m_resolve_flags,
                             [self = shared_from_this()](boost::system::error_code const& e,
                                                         std::vector<boost::asio::ip::address> const& a) {
                                 self->on_resolve(e, a);
                             });
    m_hostname = hostname;
    m_port = static_cast<std::uint16_t>(port);
}

void http_connection::on_resolve(boost::system::error_code const& e,
                                 std::vector<boost::asio::ip::address> const& addresses) {
    if (m_abort) return;
    if (e) {
        callback(e);
        return;
    }
    for (auto const& a : addresses) m_endpoints.emplace_back(a, m_port);

    if (m_filter_handler) m_filter_handler(*this, m_endpoints);
    if (m_endpoints.empty()) {
        close(false);
        return;
    }

    // Each endpoint is equally likely to be tried first.
    std::size_t const n = m_endpoints.size();
    for (std::size_t p = 0; p + 1 < n; ++p)
        std::swap(m_endpoints[p], m_endpoints[p + randint(static_cast<std::uint32_t>(n - p))]);

    connect();
}

void http_connection::connect() {
    if (m_next_ep >= static_cast<int>(m_endpoints.size())) return;
    boost::asio::ip::tcp::endpoint const target = m_endpoints[m_next_ep];
    ++m_next_ep;
    m_connecting = true;
    m_sock.async_connect(target, [self = shared_from_this()](boost::system::error_code const& e) {
        self->on_connect(e);
    });
}

void http_connection::on_connect(boost::system::error_code const& e) {
    m_connecting = false;
    m_last_receive = m_start_time = engine_clock::now();
    if (m_abort) return;

    if (!e) {
        if (m_connect_handler) m_connect_handler(*this);
        if (m_abort) return;
        m_sent_request = request_buffer;
        boost::asio::async_write(m_sock, boost::asio::buffer(request_buffer),
                                 [self = shared_from_this()](boost::system::error_code const& ec, std::size_t) {
                                     self->on_write(ec);
                                 });
        return;
    }
    if (m_next_ep < static_cast<int>(m_endpoints.size())) {
        close_socket();
        connect();
        return;
    }
    callback(e);
}

void http_connection::on_write(boost::system::error_code const& e) {
    if (e == boost::asio::error::operation_aborted) return;
    if (e) {
        callback(e);
        return;
    }
    if (m_abort) return;

    std::string().swap(request_buffer);
    m_recvbuffer.resize(initial_receive_size);
    read_more();
}

void http_connection::read_more() {
    int amount = static_cast<int>(m_recvbuffer.size()) - m_read_pos;
    if (m_rate_limit > 0 && amount > m_download_quota) {
        // A quota overdrawn by a read started before the limit was set counts as used up.
        if (m_download_quota <= 0) {
            if (!m_limiter_timer_active) on_assign_bandwidth(boost::system::error_code());
            return;
        }
        amount = m_download_quota;
    }
    start_read(amount);
}

void http_connection::start_read(int amount) {
    // One read at a time: a quota tick that comes while a read is outstanding leaves
    // the new quota to the reads that follow it.
    if (m_reading) return;
    m_reading = true;
    m_sock.async_read_some(boost::asio::buffer(m_recvbuffer.data() + m_read_pos, static_cast<std::size_t>(amount)),
                           [self = shared_from_this()](boost::system::error_code const& e, std::size_t n) {
                               self->on_read(e, n);
                           });
}

void http_connection::close_socket() {
    boost::system::error_code ignored;
    m_sock.close(ignored);
    // A read on the closed socket ends with operation_aborted and is not waited for.
    m_reading = false;
}

void http_connection::on_read(boost::system::error_code const& e, std::size_t bytes_transferred) {
    if (e != boost::asio::error::operation_aborted) m_reading = false;
    int const n = static_cast<int>(bytes_transferred);
    if (m_rate_limit != 0) m_download_quota -= n;

    if (e == boost::asio::error::operation_aborted || m_abort) return;

    if (e == boost::asio::error::eof || e == boost::asio::error::shut_down) {
        if (m_bottled && m_parser.header_finished()) {
            callback(boost::asio::error::eof, m_recvbuffer.data() + m_parser.body_start(),
                     m_parser.get_body().left());
        } else {
            callback(boost::asio::error::eof);
        }
        return;
    }
    if (e) {
        callback(e);
        return;
    }

    m_read_pos += n;

    if (m_bottled || !m_parser.header_finished()) {
        bool parse_error = false;
        m_parser.incoming(buffer::const_interval(m_recvbuffer.data(), m_recvbuffer.data() + m_read_pos),
                          parse_error);
        if (parse_error) {
            callback(errors::http_parse_error);
            return;
        }

        // A redirect is followed while the budget lasts; a chain shares the budget of
        // its first request, so a loop ends.
        if (m_redirects > 0 && m_parser.header_finished()) {
            if (is_redirect(m_parser.status_code())) {
                std::string const& location = m_parser.header("location");
                if (location.empty()) {
                    callback(errors::http_missing_location);
                    return;
                }
                close_socket();
                std::string const url = resolve_redirect_location(m_url, location);
                get(url, m_completion_timeout, m_priority, m_redirects - 1, std::string(),
                    boost::asio::ip::address_v4::any(), 0, std::string());
                return;
            }
            m_redirects = 0;
        }

        if (!m_bottled && m_parser.header_finished()) {
            // The header has just ended: hand out the body bytes that came with it.
            // The header bytes themselves are consumed either way.
            int const body_start = m_parser.body_start();
            if (m_read_pos > body_start)
                callback(boost::system::error_code(), m_recvbuffer.data() + body_start, m_read_pos - body_start);
            m_read_pos = 0;
            m_last_receive = engine_clock::now();
        }

        if (m_bottled && m_parser.finished()) {
            cancel_quietly(m_timer);
            callback(boost::system::error_code(), m_recvbuffer.data() + m_parser.body_start(),
                     m_parser.get_body().left());
        }
    } else {
        callback(boost::system::error_code(), m_recvbuffer.data(), m_read_pos);
        m_read_pos = 0;
        m_last_receive = engine_clock::now();
    }
    if (m_abort) return;

    if (static_cast<int>(m_recvbuffer.size()) == m_read_pos) {
        std::int64_t const grown = std::min<std::int64_t>(std::int64_t(m_read_pos) * 2, m_max_bottled_buffer_size);
        if (grown > static_cast<std::int64_t>(m_recvbuffer.size())) m_recvbuffer.resize(static_cast<std::size_t>(grown));
    }
    if (m_read_pos >= m_max_bottled_buffer_size) {
        callback(boost::system::errc::make_error_code(boost::system::errc::file_too_large));
        return;
    }
    read_more();
}

void http_connection::callback(boost::system::error_code e, char* data, int size) {
    if (m_bottled && m_called) return;

    std::vector<char> inflated;
    if (m_bottled && data != nullptr && m_parser.header_finished()) {
        size = m_parser.collapse_chunk_headers(data, size);

        std::string const& encoding = m_parser.header("content-encoding");
        if ((encoding == "gzip" || encoding == "x-gzip") && size > 0) {
            boost::system::error_code ec;
            inflate_gzip(data, size, inflated, m_max_bottled_buffer_size, ec);
            if (ec) {
                // Not a delivery: a later end of stream or time-out may still report.
                if (m_handler) {
                    completion_handler const h = m_handler;
                    h(ec, m_parser, data, size, *this);
                }
                return;
            }
            data = inflated.empty() ? nullptr : inflated.data();
            size = static_cast<int>(inflated.size());
        }
        if (m_parser.finished()) e.clear();
    }

    m_called = true;
    cancel_quietly(m_timer);
    if (m_handler) {
        // A copy: the handler may close the connection, which clears m_handler.
        completion_handler const h = m_handler;
        h(e, m_parser, data, size, *this);
    }
}

void http_connection::post_callback(boost::system::error_code const& e) {
    boost::asio::post(m_sock.get_io_service(), [self = shared_from_this(), e] { self->callback(e); });
}

void http_connection::arm_deadline(time_point expiry) {
    m_timer.expires_at(expiry);
    m_timer.async_wait([weak = weak_from_this()](boost::system::error_code const& e) { on_timeout(weak, e); });
}

void http_connection::on_timeout(std::weak_ptr<http_connection> p, boost::system::error_code const& e) {
    std::shared_ptr<http_connection> c = p.lock();
    if (!c || e == boost::asio::error::operation_aborted || c->m_abort) return;

    time_point const now = engine_clock::now();
    if (c->m_start_time + c->m_completion_timeout <= now || c->m_last_receive + c->m_read_timeout <= now) {
        if (c->m_next_ep < static_cast<int>(c->m_endpoints.size())) {
            c->close_socket();
            // The next endpoint gets the whole request again, from a clean reply state,
            // and is watched from this moment on.
            if (!c->m_sent_request.empty()) c->request_buffer = c->m_sent_request;
            c->m_parser.reset();
            c->m_read_pos = 0;
            c->m_start_time = c->m_last_receive = now;
            try {
                c->arm_deadline(now + std::min(c->m_read_timeout, c->m_completion_timeout));
            } catch (boost::system::system_error const& err) {
                c->callback(err.code());
                return;
            }
            // A connect in flight fails on the closed socket and moves on by itself.
            if (!c->m_connecting) c->connect();
            return;
        }
        c->callback(boost::asio::error::timed_out);
        return;
    }

    if (!c->m_sock.is_open()) return;
    try {
        c->arm_deadline(std::min(c->m_last_receive + c->m_read_timeout, c->m_start_time + c->m_completion_timeout));
    } catch (boost::system::system_error const& err) {
        c->callback(err.code());
    }
}

void http_connection::close(bool force) {
    if (m_abort) return;
    if (force) {
        close_socket();
    } else {
        async_shutdown(m_sock, weak_from_this().lock());
        m_reading = false;
    }
    cancel_quietly(m_timer);
    cancel_quietly(m_limiter_timer);

    m_hostname.clear();
    m_port = 0;
    m_handler = nullptr;
    m_abort = true;
}

void http_connection::rate_limit(int limit) {
    if (!m_sock.is_open()) return;
    if (!m_limiter_timer_active) {
        m_limiter_timer_active = true;
        m_limiter_timer.expires_after(quota_tick);
        m_limiter_timer.async_wait(
            [self = shared_from_this()](boost::system::error_code const& e) { self->on_assign_bandwidth(e); });
    }
    m_rate_limit = limit;
}

void http_connection::on_assign_bandwidth(boost::system::error_code const& e) {
    if ((e == boost::asio::error::operation_aborted && m_limiter_timer_active) || !m_sock.is_open()) {
        callback(boost::asio::error::eof);
        return;
    }
    m_limiter_timer_active = false;
    if (e) return;
    if (m_download_quota > 0) return;

    m_download_quota = m_rate_limit / 4;
    int const amount = std::min(static_cast<int>(m_recvbuffer.size()) - m_read_pos, m_download_quota);
    if (!m_sock.is_open()) return;
    start_read(amount);

    m_limiter_timer_active = true;
    m_limiter_timer.expires_after(quota_tick);
    m_limiter_timer.async_wait(
        [self = shared_from_this()](boost::system::error_code const& ec) { self->on_assign_bandwidth(ec); });
}

bool instantiate_connection(boost::asio::io_context& ios, socket_type& s, void* user_data, bool, bool) {
    s.instantiate<boost::asio::ip::tcp::socket>(ios, user_data);
    return true;
}

}  // namespace libvelmora::utility
