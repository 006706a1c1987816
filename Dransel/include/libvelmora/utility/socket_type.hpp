// A stream socket of one of several kinds behind one interface. Only the plain TCP
// kind (1) ever holds a socket; the other kinds exist as numbers with names, and
// every operation on them does nothing (asynchronous handlers are never called).
// The variant is also a stream for Boost.Asio's composed write (async_write).
//
// Thread: no locks; a variant is used on the thread of its io_context, like the
// connection that owns it.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace libvelmora::utility {

class socket_type {
public:
    using endpoint_type = boost::asio::ip::tcp::endpoint;
    using protocol_type = boost::asio::ip::tcp;
    using executor_type = boost::asio::io_context::executor_type;

    // Kinds of stream; only `tcp_socket` can hold a socket.
    enum kind_t { uninitialized = 0, tcp_socket = 1, socks5_socket = 2, http_socket = 3, utp_socket = 4 };

    explicit socket_type(boost::asio::io_context& ios) : m_io_service(ios) {}
    ~socket_type() = default;
    socket_type(socket_type const&) = delete;
    socket_type& operator=(socket_type const&) = delete;

    // Destroys the held socket (closing it), then for kind 1 makes a fresh TCP socket on
    // the variant's io_context. The kind is set to `kind` in every case (0 to 9).
    void construct(int kind, void* user_data);
    // Destroys the held socket; the kind becomes 0.
    void destruct();
    // construct(kind of S, user_data); only the TCP stream socket type is a kind. The
    // io_context argument is not used: sockets live on the variant's io_context.
    template <class S>
    void instantiate(boost::asio::io_context& ios, void* user_data = nullptr);

    int type() const { return m_type; }
    // names[type()]: "uninitialized", "TCP", "Socks5", "HTTP", "uTP", then empty.
    char const* type_name() const;
    boost::asio::io_context& get_io_service() const { return m_io_service; }
    executor_type get_executor() { return m_io_service.get_executor(); }

    bool is_open() const { return m_socket && m_socket->is_open(); }
    void open(protocol_type const& p, boost::system::error_code& ec);
    void close(boost::system::error_code& ec);
    void bind(endpoint_type const& endpoint, boost::system::error_code& ec);
    // The default endpoint (0.0.0.0 port 0) without a socket.
    endpoint_type local_endpoint(boost::system::error_code& ec) const;
    endpoint_type remote_endpoint(boost::system::error_code& ec) const;
    // Bytes readable without blocking; 0 with bad_descriptor when no socket is held.
    std::size_t available(boost::system::error_code& ec) const;

    template <class Handler>
    void async_connect(endpoint_type const& endpoint, Handler&& handler) {
        if (m_socket) m_socket->async_connect(endpoint, std::forward<Handler>(handler));
    }
    template <class MutableBuffers, class Handler>
    void async_read_some(MutableBuffers const& buffers, Handler&& handler) {
        if (m_socket) m_socket->async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <class ConstBuffers, class Handler>
    void async_write_some(ConstBuffers const& buffers, Handler&& handler) {
        if (m_socket) m_socket->async_write_some(buffers, std::forward<Handler>(handler));
    }

    // Names of the kinds, indexed by kind.
    static char const* const names[10];

private:
    boost::asio::io_context& m_io_service;
    int m_type = uninitialized;
    std::optional<boost::asio::ip::tcp::socket> m_socket;  // present exactly when m_type is 1
};

template <>
inline void socket_type::instantiate<boost::asio::ip::tcp::socket>(boost::asio::io_context&,
                                                                  void* user_data) {
    construct(tcp_socket, user_data);
}

// Closes the socket at once, ignoring the error. `holder` is not used beyond the call.
void async_shutdown(socket_type& s, std::shared_ptr<void> holder);

}  // namespace libvelmora::utility
