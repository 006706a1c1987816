// The stream socket variant: construction of the held socket and the forwarded
// synchronous operations.
#include "libvelmora/utility/socket_type.hpp"

namespace libvelmora::utility {

// Pairs an optional TCP socket with a kind number, and forwards each operation to the socket when
// one is held. construct() and destruct() change both together, so the kind reads uninitialized
// once the socket is dropped. The table is indexed by that kind.
char const* const socket_type::names[10] = {"uninitialized", "TCP", "Socks5", "HTTP", "uTP",
                                            "",              "",    "",       "",     ""};

void socket_type::construct(int kind, void* user_data) {
    // Drops any earlier socket first, so a repeated call starts afresh. Only tcp_socket creates a
    // socket; another kind is merely recorded.
    destruct();
    if (kind == tcp_socket) m_socket.emplace(m_io_service);
    m_type = kind;
}

void socket_type::destruct() {
    m_socket.reset();
    m_type = uninitialized;
}

char const* socket_type::type_name() const {
    // Kinds outside the table (nothing makes them) read as empty names.
    if (m_type < 0 || m_type >= 10) return "";
    return names[m_type];
}

void socket_type::open(protocol_type const& p, boost::system::error_code& ec) {
    // Without a socket this does nothing and leaves ec as the caller passed it.
    if (m_socket) m_socket->open(p, ec);
}

void socket_type::close(boost::system::error_code& ec) {
    if (m_socket) m_socket->close(ec);
}

void socket_type::bind(endpoint_type const& endpoint, boost::system::error_code& ec) {
    if (m_socket) m_socket->bind(endpoint, ec);
}

socket_type::endpoint_type socket_type::local_endpoint(boost::system::error_code& ec) const {
    if (m_socket) return m_socket->local_endpoint(ec);
    return endpoint_type();
}

socket_type::endpoint_type socket_type::remote_endpoint(boost::system::error_code& ec) const {
    if (m_socket) return m_socket->remote_endpoint(ec);
    return endpoint_type();
}

std::size_t socket_type::available(boost::system::error_code& ec) const {
    if (m_socket) return m_socket->available(ec);
    // Unlike the endpoint getters, this reports the absent socket as an error, so 0 is not
    // mistaken for an empty receive buffer.
    ec = boost::asio::error::bad_descriptor;
    return 0;
}

// Closes before returning and discards any error; holder is not used in the body.
void async_shutdown(socket_type& s, std::shared_ptr<void> /*holder*/) {
    boost::system::error_code ignored;
    s.close(ignored);
}

}  // namespace libvelmora::utility
