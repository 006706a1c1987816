// One UDP socket on the reactor: creation, binding with port retries, the read loop
// and the send queue.
#include "libvelmora/net_io/poco_udp_handler.hpp"

#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "weak_observer.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace libvelmora::net_io {

namespace {
constexpr int k_socket_attempts = 11;
constexpr int k_bind_retries = 10;
constexpr int k_udp_buffer = 524288;
// Peers whose local address is remembered; a new peer beyond it displaces an old one,
// which is then answered from the address the routing table picks until it sends again.
constexpr std::size_t k_local_addresses_kept = 4096;

std::uint64_t endpoint_key(udp_endpoint const& e) { return (std::uint64_t{e.address} << 16) | e.port; }

// One datagram's message: the peer's address, the bytes and room for one IP_PKTINFO
// block (the local address a datagram came to, or the one to send it from).
struct pktinfo_message {
    pktinfo_message(sockaddr_in& peer, void* bytes, std::size_t size) : part{bytes, size} {
        header.msg_name = &peer;
        header.msg_namelen = sizeof peer;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    pktinfo_message(pktinfo_message const&) = delete;
    pktinfo_message& operator=(pktinfo_message const&) = delete;

    iovec part;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr header{};
};

void log_errno(char const* site, int error) {
    logger::dump_failure(detail::socket_log_module, site, std::system_error(error, std::generic_category()));
}
}  // namespace

poco_udp_handler::poco_udp_handler(int t) : net_io_udp_handler(t) {}

poco_udp_handler::~poco_udp_handler() {
    remove_observers();
    for (net_io_udp_data* r : send_queue) delete r;
    send_queue.clear();
    std::lock_guard<std::mutex> lock(socket_mutex);
    if (socket) {
        try {
            socket->close();
        } catch (...) {
            // Closing on the way out: nothing is left to do with a socket that fails it.
        }
    }
}

int poco_udp_handler::attach2asio() {
    for (int attempt = 0; attempt < k_socket_attempts; ++attempt) {
        try {
            auto s = std::make_unique<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress::IPv4);
            s->setSendBufferSize(k_udp_buffer);
            s->setReceiveBufferSize(k_udp_buffer);
            s->setSendTimeout(Poco::Timespan(2, 0));
            s->setBlocking(false);
            std::lock_guard<std::mutex> lock(socket_mutex);
            socket = std::move(s);
            return 0;
        } catch (Poco::Exception const& e) {   // no socket (descriptors run out): the next try
            logger::dump_failure(detail::socket_log_module, "udp|attach", e);
        }
    }
    return -1;
}

int poco_udp_handler::open(std::uint16_t& port) {
    std::uint16_t candidate = port;
    {
        std::lock_guard<std::mutex> lock(socket_mutex);
        if (!socket) return -1;
        bool bound = false;
        for (int attempt = 0; attempt <= k_bind_retries; ++attempt) {
            try {
                socket->bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), candidate), false, false);
                bound = true;
                break;
            } catch (...) {
                // The next candidate adds 1 to the port in network byte order: port + 256.
                candidate = ntohs(static_cast<std::uint16_t>(htons(candidate) + 1));
            }
        }
        if (!bound) return -1;
        try {
            port = socket->address().port();
        } catch (Poco::Exception const& e) {
            logger::dump_failure(detail::socket_log_module, "udp|open", e);
            return -1;
        }
        // Each datagram read tells the local address it was sent to, so that the answer
        // leaves from that address (a wildcard socket would otherwise answer from the
        // address the route to the peer prefers, which the peer does not know).
        int const on = 1;
        if (::setsockopt(socket->impl()->sockfd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
            log_errno("udp|pktinfo", errno);
        recv_data = std::make_unique<net_io_udp_data>(udp_recv_capacity);
        if (type == udp_kind_bt) recv_data->add_flag(observer_bt_service);
        opened = true;
    }
    poco_socket_reactor* r = poco_socket_reactor::instance();
    {
        // post_send reads it under this lock (and may run from now on).
        std::lock_guard<std::recursive_mutex> lock(send_mutex);
        reactor = poco_socket_reactor::current();
    }
    Poco::Net::Socket s;
    {
        std::lock_guard<std::mutex> lock(socket_mutex);
        s = *socket;
    }
    auto self = shared_from_this();
    detail::watch(*r, s, self, &poco_udp_handler::on_readable);
    // Records queued before the reactor was known start the watch now.
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    if (!send_queue.empty()) watch_writable(true);
    return 0;
}

void poco_udp_handler::watch_writable(bool on) {
    if (on == writable_watched) return;
    Poco::Net::Socket s;
    {
        std::lock_guard<std::mutex> lock(socket_mutex);
        if (!socket) return;
        s = *socket;
    }
    auto r = reactor.lock();
    if (!r) return;
    if (on)
        writable_watched = detail::watch(*r, s, shared_from_this(), &poco_udp_handler::on_writeble);
    else {
        detail::unwatch(*r, s, this, &poco_udp_handler::on_writeble);
        writable_watched = false;
    }
}

int poco_udp_handler::post_send(net_io_udp_data* record) {
    if (record == nullptr) return -1;
    {
        std::lock_guard<std::mutex> lock(socket_mutex);
        if (!opened) return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    if (send_queue.size() >= udp_send_queue_limit) return -1;
    send_queue.push_back(record);
    watch_writable(true);
    return 0;
}

int poco_udp_handler::post_recv(net_io_udp_data*) { return 0; }

int poco_udp_handler::shutdown_udp_socket() {
    release();
    return 0;
}

void poco_udp_handler::remove_observers() {
    Poco::Net::Socket s;
    {
        std::lock_guard<std::mutex> lock(socket_mutex);
        if (!socket) return;
        s = *socket;
    }
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    if (auto r = reactor.lock()) {
        detail::unwatch(*r, s, this, &poco_udp_handler::on_readable);
        detail::unwatch(*r, s, this, &poco_udp_handler::on_writeble);
    }
    writable_watched = false;
}

int poco_udp_handler::release() {
    remove_observers();
    std::lock_guard<std::mutex> lock(socket_mutex);
    if (socket) {
        try {
            socket->close();
        } catch (...) {
            // Closing on the way out: nothing is left to do with a socket that fails it.
        }
        poco_socket_reactor::retire(*socket);
        socket.reset();
    }
    opened = false;
    return 0;
}

std::size_t poco_udp_handler::queued() const {
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    return send_queue.size();
}

bool poco_udp_handler::local_address_of(udp_endpoint const& peer, std::uint32_t& local) const {
    auto const it = local_of_peer.find(endpoint_key(peer));
    if (it == local_of_peer.end()) return false;
    local = it->second;
    return true;
}

void poco_udp_handler::remember_local_address(udp_endpoint const& peer, std::uint32_t local) {
    std::uint64_t const key = endpoint_key(peer);
    auto const it = local_of_peer.find(key);
    if (it != local_of_peer.end()) {
        it->second = local;
        return;
    }
    if (local_of_peer.size() >= k_local_addresses_kept) local_of_peer.erase(local_of_peer.begin());
    local_of_peer.emplace(key, local);
}

void poco_udp_handler::on_readable(Poco::Net::ReadableNotification* n) {
    n->release();
    if (!recv_data) return;
    for (int handled = 0;; ++handled) {
        ssize_t count = -1;
        {
            std::lock_guard<std::mutex> lock(socket_mutex);
            if (!socket) return;
            sockaddr_in from{};
            pktinfo_message message(from, recv_data->payload(), udp_recv_capacity);
            msghdr& m = message.header;
            count = ::recvmsg(socket->impl()->sockfd(), &m, 0);
            if (count < 0) {
                int const error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                // A refused earlier send (ICMP) shows here, as any receive error: told once a minute.
                log_errno("udp|receive", error);
                recv_data->reset();
                return;
            }
            if (m.msg_namelen >= sizeof from && from.sin_family == AF_INET) {
                recv_data->set_remote_addr(from);
                for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    remember_local_address(recv_data->remote, info.ipi_spec_dst.s_addr);
                }
            }
        }
        recv_data->data_len = static_cast<std::uint32_t>(count);
        on_recv_finish(recv_data.get());
        // The kind-1 record keeps its observer tag: reset leaves the header alone.
        recv_data->reset();
        if (count == 0 || handled >= MAX_PACKAGE_NUM) return;
    }
}

void poco_udp_handler::on_writeble(Poco::Net::WritableNotification* n) {
    n->release();
    std::lock_guard<std::recursive_mutex> lock(send_mutex);
    for (int sent = 0; !send_queue.empty() && sent < MAX_PACKAGE_NUM; ++sent) {
        net_io_udp_data* r = send_queue.front();
        {
            std::lock_guard<std::mutex> slock(socket_mutex);
            if (socket) send_one(*r);
        }
        delete r;
        send_queue.pop_front();
    }
    if (send_queue.empty()) watch_writable(false);
}

void poco_udp_handler::send_one(net_io_udp_data const& r) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(r.remote.port);
    to.sin_addr.s_addr = htonl(r.remote.address);
    // A peer that reached this socket at a given local address is answered from it.
    std::uint32_t local = 0;
    if (local_address_of(r.remote, local)) {
        pktinfo_message message(to, const_cast<char*>(r.data.data()), r.data.size());
        msghdr& m = message.header;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = local;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        if (::sendmsg(socket->impl()->sockfd(), &m, MSG_NOSIGNAL) >= 0) return;
        int const error = errno;
        if (error != EINVAL && error != EADDRNOTAVAIL) {
            // Lost, never retried.
            if (error != EAGAIN && error != EWOULDBLOCK) log_errno("udp|send", error);
            return;
        }
        // The address is gone from this machine: forget it and let the route choose.
        local_of_peer.erase(endpoint_key(r.remote));
    }
    try {
        socket->sendTo(r.data.data(), static_cast<int>(r.data.size()),
                       Poco::Net::SocketAddress(reinterpret_cast<sockaddr const*>(&to), sizeof to));
    } catch (Poco::Exception const& e) {
        // Lost, never retried.
        logger::dump_failure(detail::socket_log_module, "udp|send", e);
    }
}

}  // namespace libvelmora::net_io
