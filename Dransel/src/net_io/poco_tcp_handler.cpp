// One TCP connection on the reactor (connect, read, write, error) and the two
// factories of TCP connections.
#include "libvelmora/net_io/poco_tcp_handler.hpp"

#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/tcp_factory.hpp"
#include "weak_observer.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

namespace libvelmora::net_io {

namespace {
constexpr int k_tcp_buffer = 524288;

void remember_peer(Poco::Net::StreamSocket const& s, std::atomic<std::uint32_t>& ip,
                   std::atomic<std::uint16_t>& port) {
    try {
        const Poco::Net::SocketAddress a = s.peerAddress();
        if (a.family() != Poco::Net::SocketAddress::IPv4) return;
        auto const* sa = reinterpret_cast<sockaddr_in const*>(a.addr());
        ip.store(ntohl(sa->sin_addr.s_addr));
        port.store(ntohs(sa->sin_port));
    } catch (Poco::Exception const& e) {   // not connected (any more): no address to keep
        logger::dump_failure(detail::socket_log_module, "tcp|remember_peer", e);
    }
}
}  // namespace

poco_tcp_handler::poco_tcp_handler(int t) : net_io_tcp_transmit(t) {}

poco_tcp_handler::poco_tcp_handler(int t, Poco::Net::StreamSocket const& accepted)
    : net_io_tcp_transmit(t), socket(accepted) {
    try {
        socket.setBlocking(false);
    } catch (Poco::Exception const& e) {   // a socket already failed: its first read says so
        logger::dump_failure(detail::socket_log_module, "tcp|accepted_nonblocking", e);
    }
    remember_peer(socket, remote_ip, remote_port);
    connected.store(true);
}

poco_tcp_handler::~poco_tcp_handler() { shutdown_socket(); }

Poco::Net::StreamSocket poco_tcp_handler::get_socket() {
    std::lock_guard<std::mutex> lock(socket_mutex);
    return socket;
}

void poco_tcp_handler::remove_eventHandlers() {
    auto r = reactor.lock();
    if (!r) return;
    Poco::Net::StreamSocket s = get_socket();
    detail::unwatch(*r, s, this, &poco_tcp_handler::on_readable);
    detail::unwatch(*r, s, this, &poco_tcp_handler::on_writeble);
    detail::unwatch(*r, s, this, &poco_tcp_handler::on_error);
}

void poco_tcp_handler::attach_accepted() {
    poco_socket_reactor* r = poco_socket_reactor::instance();
    reactor = poco_socket_reactor::current();
    Poco::Net::StreamSocket s = get_socket();
    auto self = shared_from_this();
    detail::watch(*r, s, self, &poco_tcp_handler::on_readable);
    detail::watch(*r, s, self, &poco_tcp_handler::on_writeble);
}

int poco_tcp_handler::push_data_to_send_buffer(char const* bytes, std::size_t n) {
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    send_buf.append(bytes, n);
    return 0;
}

std::size_t poco_tcp_handler::send_buffer_size() {
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    return send_buf.size();
}

void poco_tcp_handler::shutdown_socket() {
    closed.store(true);
    remove_eventHandlers();
    {
        std::lock_guard<std::mutex> lock(socket_mutex);
        try {
            socket.close();
        } catch (...) {
            // Closing on the way out: nothing is left to do with a socket that fails it.
        }
        poco_socket_reactor::retire(socket);
    }
    connected.store(false);
}

int poco_tcp_handler::post_connect(sockaddr_in const& addr) {
    try {
        std::lock_guard<std::mutex> lock(socket_mutex);
        const Poco::Net::SocketAddress to(reinterpret_cast<sockaddr const*>(&addr), sizeof addr);
        socket.connectNB(to);
        socket.setSendBufferSize(k_tcp_buffer);
        socket.setReceiveBufferSize(k_tcp_buffer);
    } catch (Poco::Exception const& e) {
        logger::dump_failure(detail::socket_log_module, "tcp|post_connect", e);
        return -1;
    }
    remote_ip.store(ntohl(addr.sin_addr.s_addr));
    remote_port.store(ntohs(addr.sin_port));
    poco_socket_reactor* r = poco_socket_reactor::instance();
    reactor = poco_socket_reactor::current();
    Poco::Net::StreamSocket s = get_socket();
    auto self = shared_from_this();
    detail::watch(*r, s, self, &poco_tcp_handler::on_readable);
    detail::watch(*r, s, self, &poco_tcp_handler::on_writeble);
    detail::watch(*r, s, self, &poco_tcp_handler::on_error);
    return 0;
}

void poco_tcp_handler::report_failure(int io_type) {
    remove_eventHandlers();
    auto* ev = new net_io_data;
    ev->io_type = io_type;
    ev->result = -1;
    handle_io(ev);
}

void poco_tcp_handler::on_writeble(Poco::Net::WritableNotification* n) {
    n->release();
    if (closed.load()) return;
    try {
        if (!connected.load()) {
            // Writable also means a connect that failed: ask the socket.
            int err = 0;
            {
                std::lock_guard<std::mutex> lock(socket_mutex);
                socket.getOption(SOL_SOCKET, SO_ERROR, err);
            }
            if (err != 0) {
                report_failure();
                return;
            }
            auto* ev = new net_io_data;
            ev->io_type = net_io_data::io_connected;
            handle_io(ev);
            connected.store(true);
        }
        std::lock_guard<std::recursive_mutex> lock(send_mutex);
        if (send_buf.empty()) return;
        int sent = 0;
        {
            std::lock_guard<std::mutex> slock(socket_mutex);
            sent = socket.sendBytes(send_buf.data(), static_cast<int>(send_buf.size()), MSG_NOSIGNAL);
        }
        if (sent >= 1) send_buf.erase(0, static_cast<std::size_t>(sent));
    } catch (Poco::Exception const& e) {
        if (e.code() == EAGAIN || e.code() == EWOULDBLOCK) return;
        // A send that fails ends the link (the peer reset it or went): its handler is
        // told by an event with result -1, and the cause is the peer's.
        report_failure();
    } catch (...) {
        // The same for any other failure of the send.
        report_failure();
    }
}

void poco_tcp_handler::on_readable(Poco::Net::ReadableNotification* n) {
    n->release();
    if (closed.load()) return;
    // The owner has not taken what was decoded so far: the bytes wait in the socket (and
    // then in the remote's send buffer) until it has.
    if (!wants_input()) return;
    int count = -1;
    try {
        // The socket writes into the transmit's receive buffer, where the frames are
        // decoded, and the rest of a block being read straight into its message's
        // payload: the bytes are not copied between the read and the decoder.
        count = read_input([this](iovec const* areas, int n) {
            read_areas.assign(areas, areas + n);
            std::lock_guard<std::mutex> lock(socket_mutex);
            return socket.receiveBytes(read_areas);
        });
    } catch (...) {
        // Read errors of an established link are left to the error notification; one
        // before the connect completed is the connect failing (the read consumed the
        // socket's error, so the writable check would not see it).
        if (!connected.load()) report_failure();
        return;
    }
    if (count == 0) {
        report_failure(net_io_data::io_received);  // the remote end closed
    }
}

void poco_tcp_handler::on_error(Poco::Net::ErrorNotification* n) {
    n->release();
    if (closed.load()) return;
    report_failure();
}

boost::shared_ptr<net_io_connection_handler> interface_create_tcp_transmit() {
    return boost::make_shared<poco_tcp_handler>(transmit_media_server);
}

boost::shared_ptr<net_io_connection_handler> interface_create_bt_tcp_transmit() {
    return boost::make_shared<poco_tcp_handler>(transmit_bt);
}

}  // namespace libvelmora::net_io
