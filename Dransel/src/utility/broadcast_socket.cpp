// The multicast socket set.
#include "libvelmora/utility/broadcast_socket.hpp"

#include <boost/asio/ip/multicast.hpp>

#include "libvelmora/utility/address.hpp"

namespace libvelmora::utility {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::udp;
using boost::system::error_code;

}  // namespace

// ---- socket_entry -------------------------------------------------------------------

bool broadcast_socket::socket_entry::can_broadcast() const {
    if (!broadcast || netmask == address_v4() || !socket) return false;
    error_code ec;
    const udp::endpoint local = socket->local_endpoint(ec);
    return !ec && local.address().is_v4();
}

address_v4 broadcast_socket::socket_entry::broadcast_address() const {
    error_code ec;
    const udp::endpoint local = socket->local_endpoint(ec);
    return address_v4(local.address().to_v4().to_uint() | ~netmask.to_uint());
}

// Closes the socket but keeps the pointer, so a pending receive still completes, with an error.
// The close error is ignored.
void broadcast_socket::socket_entry::close() {
    if (!socket) return;
    error_code ec;
    socket->close(ec);
}

// ---- broadcast_socket -----------------------------------------------------------------

broadcast_socket::broadcast_socket(udp::endpoint const& multicast_endpoint)
    : m_multicast_endpoint(multicast_endpoint) {}

broadcast_socket::~broadcast_socket() {
    close();
    // close() releases the handler only when no receive is outstanding; this drops it in the other
    // case too.
    m_on_receive = nullptr;
}

void broadcast_socket::open(receive_handler_t handler, boost::asio::io_context& ios, error_code& ec,
                            bool loopback) {
    // The handler must be in place before the first receive starts, because on_receive treats a
    // missing handler as a reason to stop.
    m_on_receive = std::move(handler);
    const std::vector<ip_interface> interfaces = enum_net_interfaces(ios, ec);
    // One socket on the wildcard address comes first, then a multicast and a unicast socket for
    // each interface that fits.
    open_multicast_socket(ios, address_v4::any(), loopback, ec);
    const bool group_v4 = m_multicast_endpoint.address().is_v4();
    for (ip_interface const& i : interfaces) {
        // An interface of the other IP version cannot join this group.
        if (i.interface_address.is_v4() != group_v4) continue;
        if (!loopback && is_loopback(i.interface_address)) continue;
        // Each interface starts afresh, so a failure on one does not stop the next. On return `ec`
        // tells only how the last multicast socket opened went.
        ec.clear();
        open_multicast_socket(ios, i.interface_address, loopback, ec);
        open_unicast_socket(ios, i.interface_address, i.netmask.is_v4() ? i.netmask.to_v4() : address_v4());
    }
}

void broadcast_socket::open_multicast_socket(boost::asio::io_context& ios, address const& addr,
                                             bool loopback, error_code& ec) {
    namespace mc = boost::asio::ip::multicast;
    // Each failed step drops the new socket (closed with its last reference).
    auto s = std::make_shared<udp::socket>(ios);
    s->open(addr.is_v4() ? udp::v4() : udp::v6(), ec);
    if (ec) return;
    // Must come before bind: the sockets of this set all bind the same multicast port, and without
    // address reuse a later bind could be refused.
    s->set_option(udp::socket::reuse_address(true), ec);
    if (ec) return;
    s->bind(udp::endpoint(addr, m_multicast_endpoint.port()), ec);
    if (ec) return;
    // The group address only: the system picks the interface.
    s->set_option(mc::join_group(m_multicast_endpoint.address()), ec);
    if (ec) return;
    s->set_option(mc::hops(255), ec);
    if (ec) return;
    s->set_option(mc::enable_loopback(loopback), ec);
    if (ec) return;
    // Only a fully configured socket enters the list, so send() and close() never meet a
    // half-prepared one.
    m_sockets.emplace_back(std::move(s));
    start_receive(m_sockets.back());
}

void broadcast_socket::open_unicast_socket(boost::asio::io_context& ios, address const& addr,
                                           address_v4 const& mask) {
    // A local error code keeps unicast failures out of the result that open() reports.
    error_code ec;
    auto s = std::make_shared<udp::socket>(ios);
    s->open(addr.is_v4() ? udp::v4() : udp::v6(), ec);
    if (ec) return;
    // Port 0 lets the system choose a free port, so replies to what this socket sends come back to
    // it rather than to the shared multicast port.
    s->bind(udp::endpoint(addr, 0), ec);
    if (ec) return;
    m_unicast_sockets.emplace_back(s, mask);
    socket_entry& entry = m_unicast_sockets.back();
    s->set_option(udp::socket::broadcast(true), ec);
    // Without the broadcast option the entry still sends to the group and receives;
    // can_broadcast() just stays false for it.
    if (!ec) entry.broadcast = true;
    start_receive(entry);
}

// The completion handler holds plain pointers to this object and to the entry, whose buffer and
// sender address are filled in meanwhile. Both must stay in place until it has run. One receive
// per entry is pending at a time.
void broadcast_socket::start_receive(socket_entry& s) {
    s.socket->async_receive_from(boost::asio::buffer(s.buffer, sizeof s.buffer), s.remote,
                                 [this, entry = &s](error_code const& ec, std::size_t n) {
                                     on_receive(entry, ec, n);
                                 });
    ++m_outstanding_operations;
}

void broadcast_socket::on_receive(socket_entry* s, error_code const& ec, std::size_t bytes_transferred) {
    // Counted down before anything else, so that maybe_abort() sees 0 when this was the last
    // pending receive.
    --m_outstanding_operations;
    // A receive that completed before close() ran may still be waiting in the
    // io_context's queue: after close() its datagram is dropped, not handed on.
    if (ec || bytes_transferred == 0 || !m_on_receive || m_abort) {
        maybe_abort();
        return;
    }
    m_on_receive(s->remote, s->buffer, static_cast<int>(bytes_transferred));
    // The handler may have called close(), in which case no new receive may start.
    if (maybe_abort()) return;
    // The handler may also have called send(), which resets the socket of an entry that failed.
    if (!s->socket) return;
    start_receive(*s);
}

bool broadcast_socket::maybe_abort() {
    // The flag is copied first, so no member is read after the handler and what it holds have been
    // released.
    const bool ret = m_abort;
    if (m_abort && m_outstanding_operations == 0) {
        // Nothing can call the handler any more: release what it holds.
        receive_handler_t().swap(m_on_receive);
    }
    return ret;
}

// Sends the datagram from every entry that still has a socket, unicast ones first. `ec` is left
// untouched once at least one entry succeeds.
void broadcast_socket::send(char const* buffer, int size, error_code& ec, int flags) {
    bool all_fail = true;
    error_code e;
    for (socket_entry& s : m_unicast_sockets) {
        if (!s.socket) continue;
        s.socket->send_to(boost::asio::buffer(buffer, static_cast<std::size_t>(size)), m_multicast_endpoint, 0, e);
        if ((flags & flag_broadcast) && s.can_broadcast()) {
            s.socket->send_to(boost::asio::buffer(buffer, static_cast<std::size_t>(size)),
                              udp::endpoint(s.broadcast_address(), m_multicast_endpoint.port()), 0, e);
        }
        if (e) {
            s.close();
            // A null pointer marks the entry as dead: later sends skip it and on_receive starts no
            // new receive. The entry itself stays, since a pending completion still points to it.
            s.socket.reset();
        } else {
            all_fail = false;
        }
    }
    for (socket_entry& s : m_sockets) {
        if (!s.socket) continue;
        s.socket->send_to(boost::asio::buffer(buffer, static_cast<std::size_t>(size)), m_multicast_endpoint, 0, e);
        if (e) {
            s.close();
            s.socket.reset();
        } else {
            all_fail = false;
        }
    }
    if (all_fail) ec = e;
}

void broadcast_socket::close() {
    // Closing makes the pending receives complete with an error. Each completion lowers the count,
    // and the last one releases the handler through maybe_abort().
    for (socket_entry& s : m_sockets) s.close();
    for (socket_entry& s : m_unicast_sockets) s.close();
    m_abort = true;
    // Covers the case with no receive outstanding, where no later completion would release the
    // handler.
    maybe_abort();
}

}  // namespace libvelmora::utility
