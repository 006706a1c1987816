// The TCP listener: port search, accepting, the first read of each connection until
// its handshake, the handshake time-out, and the hand-over to a poco_tcp_handler.
#include "libvelmora/net_io/poco_tcp_listen.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/codec_factory.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/poco_tcp_handler.hpp"
#include "libvelmora/utility/clock.hpp"
#include "weak_observer.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>

namespace libvelmora::net_io {

namespace {
constexpr int k_netasio = 29;  // "[netasio component]"

std::int64_t handshake_timeout_ms() {
    static const std::int64_t value =
        std::int64_t(logger::config::lvalue_of(logger::config::handshake_timeout, 15)) * 1000;
    return value;
}
}  // namespace

boost::shared_ptr<poco_tcp_listen> poco_tcp_listen::create(accept_hand_over f) {
    return boost::shared_ptr<poco_tcp_listen>(new poco_tcp_listen(std::move(f)));
}

poco_tcp_listen::poco_tcp_listen(accept_hand_over f)
    : listener(std::move(f)), recv_buf(), handshake_codec(create_codec(peer::protocol_bt)) {}

poco_tcp_listen::~poco_tcp_listen() { stop(); }

int poco_tcp_listen::start_listen(std::uint16_t& port) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (listening) return -1;
    std::uint16_t candidate = port;
    bool bound = false;
    for (int attempt = 0; attempt < listener_port_attempts; ++attempt) {
        try {
            server.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), candidate), true, false);
            bound = true;
            break;
        } catch (Poco::Exception const& e) {
            if (e.code() != EADDRINUSE) {
                logger::dump_failure(k_netasio, "listen|bind", e);
                return -1;
            }
        }
        if (candidate == 0xFFFF) return -1;
        ++candidate;
    }
    if (!bound) return -1;
    try {
        server.setBlocking(false);
        server.listen(64);
        port = server.address().port();
    } catch (Poco::Exception const& e) {
        logger::dump_failure(k_netasio, "listen|listen", e);
        return -1;
    }
    listening = true;
    poco_socket_reactor* r = poco_socket_reactor::instance();
    reactor = poco_socket_reactor::current();
    detail::watch(*r, server, shared_from_this(), &poco_tcp_listen::on_readable);
    if (logger::if_dump(k_netasio)) logger::dump(k_netasio, boost::format("poco_tcp_listen|port=%1%|") % port);
    return 0;
}

void poco_tcp_listen::stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto r = reactor.lock();
    if (listening) {
        if (r) detail::unwatch(*r, server, this, &poco_tcp_listen::on_readable);
        try {
            server.close();
        } catch (...) {
            // Stopping: nothing is left to do with a socket that fails to close.
        }
        poco_socket_reactor::retire(server);
        listening = false;
    }
    while (!pending_conn.empty()) close_pending(pending_conn.begin()->second.socket);
}

std::size_t poco_tcp_listen::pending_count() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return pending_conn.size();
}

void poco_tcp_listen::unwatch_pending(Poco::Net::Socket const& s) {
    if (auto r = reactor.lock()) {
        detail::unwatch(*r, s, this, &poco_tcp_listen::on_data_readable);
        detail::unwatch(*r, s, this, &poco_tcp_listen::on_data_writable);
    }
}

void poco_tcp_listen::close_pending(Poco::Net::Socket const& s) {
    Poco::Net::Socket keep = s;  // the map entry may hold the last reference
    unwatch_pending(keep);
    pending_conn.erase(keep.impl());
    try {
        keep.close();
    } catch (...) {
        // Dropping it: nothing is left to do with a socket that fails to close.
    }
    poco_socket_reactor::retire(keep);
}

void poco_tcp_listen::on_readable(Poco::Net::ReadableNotification* n) {
    n->release();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!listening) return;
    Poco::Net::StreamSocket s;
    Poco::Net::SocketAddress from;
    try {
        s = server.acceptConnection(from);
    } catch (Poco::Exception const& e) {
        // Nothing waiting after all is no failure; anything else is told, once a minute.
        if (e.code() != EAGAIN && e.code() != EWOULDBLOCK) logger::dump_failure(k_netasio, "listen|accept", e);
        return;
    }
    std::string const address = from.host().toString();
    std::size_t const from_address = static_cast<std::size_t>(std::count_if(
        pending_conn.begin(), pending_conn.end(), [&](auto const& e) { return e.second.address == address; }));
    if (pending_conn.size() >= listener_max_pending || from_address >= listener_max_pending_per_address) {
        ++refused;
        try {
            s.close();
        } catch (...) {
            // Refusing it: nothing is left to do with a socket that fails to close.
        }
        return;
    }
    try {
        s.setBlocking(false);
    } catch (Poco::Exception const& e) {   // a socket already failed: its first read says so
        logger::dump_failure(k_netasio, "listen|accepted_nonblocking", e);
    }
    if (logger::if_dump(k_netasio))
        logger::dump(k_netasio, boost::format("poco_tcp_listen|accept_connection|addr=%1%|") % from.toString());
    pending p;
    p.socket = s;
    p.accepted_at = utility::run_time();
    p.address = address;
    pending_conn.emplace(s.impl(), std::move(p));
    if (auto r = reactor.lock()) {
        auto self = shared_from_this();
        detail::watch(*r, s, self, &poco_tcp_listen::on_data_readable);
        detail::watch(*r, s, self, &poco_tcp_listen::on_data_writable);
    }
}

void poco_tcp_listen::on_data_readable(Poco::Net::ReadableNotification* n) {
    Poco::Net::Socket src = n->socket();
    n->release();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = pending_conn.find(src.impl());
    if (it == pending_conn.end()) return;
    pending& p = it->second;
    int count = -1;
    try {
        // Read no further than the handshake: what follows stays in the socket for
        // the connection's own reads.
        const std::size_t want = bt_handshake_len - std::min<std::size_t>(p.bytes.size(), bt_handshake_len);
        count = p.socket.receiveBytes(recv_buf, static_cast<int>(std::max<std::size_t>(want, 1)));
    } catch (Poco::Exception const& e) {
        if (e.code() == EAGAIN || e.code() == EWOULDBLOCK) return;
        // A connection that fails before its handshake arrived (the peer reset it or
        // went) is refused like one that sent a bad handshake; its cause is the peer's.
        close_pending(src);
        return;
    } catch (...) {
        // The same for any other failure of the read: the connection is dropped.
        close_pending(src);
        return;
    }
    if (count < 0) return;
    if (count == 0) {
        close_pending(src);
        return;
    }
    p.bytes.append(recv_buf, static_cast<std::size_t>(count));
    if (p.bytes.size() < bt_handshake_len) return;
    if (!handshake_codec ||
        handshake_codec->is_handshake(p.bytes.data(), static_cast<unsigned>(p.bytes.size())) != 0) {
        close_pending(src);
        return;
    }
    auto rec = boost::make_shared<accept_data>();
    rec->io_type = net_io_data::io_accepted;
    rec->data = p.bytes;
    rec->data_len = static_cast<std::uint32_t>(p.bytes.size());
    Poco::Net::StreamSocket conn_socket = p.socket;
    unwatch_pending(src);
    pending_conn.erase(it);
    auto conn = boost::make_shared<poco_tcp_handler>(transmit_bt, conn_socket);
    rec->conn = conn;
    // Registered before the hand-over: this thread is the reactor, so no event reaches
    // the connection before set_recv_data, and an owner that releases it at once finds
    // its observers in place to remove.
    conn->attach_accepted();
    on_accept_finished(rec);
}

void poco_tcp_listen::on_data_writable(Poco::Net::WritableNotification* n) {
    Poco::Net::Socket src = n->socket();
    n->release();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = pending_conn.find(src.impl());
    if (it == pending_conn.end()) return;
    if (utility::run_time() - it->second.accepted_at >= handshake_timeout_ms()) close_pending(src);
}

}  // namespace libvelmora::net_io
