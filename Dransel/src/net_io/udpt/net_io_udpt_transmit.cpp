// Peer connections over udpt: the handle owner base, the transmit with its framing
// and receive cycle, and the listener that turns accepted links into records.
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"

#include "libvelmora/net_io/codec_factory.hpp"
#include "libvelmora/net_io/udpt/udpt_interface.hpp"
#include "udpt/udpt_log.hpp"

#include <arpa/inet.h>
#include <boost/make_shared.hpp>

#include <cstring>
#include <utility>

namespace libvelmora::net_io {

// ---- net_io_udpt_handler ---------------------------------------------------------

int net_io_udpt_handler::open() {
    const int sock = get_udpt_interface()->open();
    if (sock < 0) return -1;
    set_socket_handle(sock);
    return 0;
}

int net_io_udpt_handler::close() { return 0; }

// shared_from_this needs this object to be held by a shared_ptr already, and the handle must have
// been set by open().
int net_io_udpt_handler::bind_udpt() { return get_udpt_interface()->create_iocp(get_socket_handle(), shared_from_this()); }

// ---- net_io_udpt_transmit --------------------------------------------------------

net_io_udpt_transmit::net_io_udpt_transmit() : protocol(create_codec(peer::protocol_p2p)) {}

// Packets still queued here were never taken through recv_pkt, so they are still owned by this
// object.
net_io_udpt_transmit::~net_io_udpt_transmit() {
    for (net_io_packet* p : received) delete p;
    received.clear();
}

sockaddr_in net_io_udpt_transmit::remote_address() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return remote;
}

// Takes over pkt: it is deleted here if no socket opens, otherwise it goes on to post_connect and
// comes back through handle_io.
int net_io_udpt_transmit::build_connection(net_io_packet* pkt) {
    if (open() < 0) {
        delete pkt;
        return -1;
    }
    bind_udpt();
    return post_connect(pkt);
}

int net_io_udpt_transmit::post_connect(net_io_packet* pkt) {
    if (pkt == nullptr) return -1;
    connecting.store(1);
    pkt->kind = net_io_packet::kind_connect;
    {
        // The address is copied before the packet is handed over, because its completion in
        // handle_io may delete it. The lock pairs with remote_address().
        std::lock_guard<std::recursive_mutex> lock(mutex);
        remote = pkt->addr;
    }
    return get_udpt_interface()->post_connect(shared_from_this(), pkt);
}

int net_io_udpt_transmit::post_send(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    pkt->kind = net_io_packet::kind_send;
    const int type = pkt->msg.type;
    // Requests, pieces and local cancels go to the interface as they are; every other type is
    // framed by the codec first.
    if (type != peer::msg_type::request && type != peer::msg_type::piece && type != peer::msg_type::local_cancel) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        int len = 0;
        // This call has no buffer and only measures. If it reports 5 bytes and the payload has 0,
        // a 5-byte buffer is encoded below and attached; a payload already of the measured length
        // is passed on unchanged.
        if (protocol) protocol->encode_protocol(pkt->msg, nullptr, len);
        if (len <= 0) {
            // A type the own framing does not carry: nothing is sent.
            delete pkt;
            return 0;
        }
        if (len != pkt->msg.payload_len) {
            char* buf = new char[static_cast<std::size_t>(len)];
            int out = len;
            if (protocol->encode_protocol(pkt->msg, buf, out) < 0) {
                delete[] buf;
                delete pkt;
                return 0;
            }
            pkt->msg.attach_payload(buf, len);
        }
    }
    if (type == peer::msg_type::local_cancel) return get_udpt_interface()->post_cancel(shared_from_this(), pkt);
    return get_udpt_interface()->post_send(shared_from_this(), pkt);
}

int net_io_udpt_transmit::post_recv(net_io_packet* pkt) {
    pkt->kind = net_io_packet::kind_receive;
    if (udpt_log::on())
        udpt_log::line(boost::format("|udpt_transmit_post_recv|net_io_packet=%x|") %
                       reinterpret_cast<std::uintptr_t>(pkt));
    return get_udpt_interface()->post_recv(shared_from_this(), pkt);
}

int net_io_udpt_transmit::recv_pkt(std::list<net_io_packet*>& out) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Moves the whole queue in front of whatever out already holds, without copying. The caller
    // then owns the packets and has to delete them.
    out.splice(out.begin(), received);
    return 0;
}

int net_io_udpt_transmit::release() {
    const int sock = get_socket_handle();
    if (sock != -1) get_udpt_interface()->close(sock);
    return 0;
}

// Completion entry for all packets posted above. Each branch settles the packet's ownership: it is
// deleted, posted again as a receive, or queued for recv_pkt.
int net_io_udpt_transmit::handle_io(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    switch (pkt->kind) {
        case net_io_packet::kind_connect: {
            if (pkt->result != 0) {
                if (udpt_log::on()) {
                    const sockaddr_in to = remote_address();
                    udpt_log::line(boost::format("|udpt transmit_connect|error=%1%|ip=%2%|") % pkt->result %
                                   udpt_log::ip(to.sin_addr.s_addr));
                }
                // The status is stored before connecting is cleared, so a thread that sees
                // connecting at 0 also finds the outcome. The success path keeps the same order.
                link_status.store(-1);
                connecting.store(0);
                delete pkt;
                return 0;
            }
            link_status.store(0);
            connecting.store(0);
            // The connect packet becomes the first receive. Its old payload is freed and its type
            // set to none, the type that makes the receive branch decode raw bytes.
            pkt->msg.free_payload();
            pkt->msg.type = peer::msg_type::none;
            post_recv(pkt);
            return 0;
        }
        case net_io_packet::kind_send:
            if (pkt->result != 0) {
                link_status.store(-1);
                if (udpt_log::on()) {
                    const sockaddr_in to = remote_address();
                    udpt_log::line(boost::format("|udpt transmit_send|error=%1%|ip=%2%|") % pkt->result %
                                   udpt_log::ip(to.sin_addr.s_addr));
                }
            }
            delete pkt;
            return 0;
        case net_io_packet::kind_receive: {
            if (pkt->result != 0) {
                // No further receive is posted after a failure, so the receive cycle ends here.
                link_status.store(-1);
                delete pkt;
                return 0;
            }
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // Type none means the payload is still raw bytes. They are detached first so that
                // the codec can fill the same message, and freed afterwards, so the decoded
                // message must not point into them. A negative length is decoded as 0.
                if (pkt->msg.type == peer::msg_type::none && protocol) {
                    char* raw = pkt->msg.payload;
                    const int n = pkt->msg.payload_len;
                    pkt->msg.payload = nullptr;
                    pkt->msg.payload_len = 0;
                    protocol->decode_protocol(pkt->msg, raw, n > 0 ? static_cast<unsigned>(n) : 0u);
                    delete[] raw;
                }
                received.push_back(pkt);
            }
            // A fresh packet is needed because the previous one now sits in the queue, where
            // another thread may already have taken and deleted it.
            post_recv(new net_io_packet);
            return 0;
        }
        default:
            delete pkt;
            return 0;
    }
}

boost::shared_ptr<net_io_connection_handler> interface_create_udpt_transmit() {
    return boost::make_shared<net_io_udpt_transmit>();
}

// ---- udpt_listener ---------------------------------------------------------------

udpt_listener::udpt_listener(record_sink sink) : sink(std::move(sink)) {}

// Keeps one accept outstanding: each completion posts the next one until the listener is stopped.
int udpt_listener::start_listen() {
    const int r = open();
    if (r < 0) return r;
    bind_udpt();
    return post_accept(new net_io_packet);
}

void udpt_listener::stop_listen() {
    // Set before the close, so that an accept failing because of it is dropped by on_accept_err
    // instead of being posted again.
    stopped.store(true);
    const int sock = get_socket_handle();
    if (sock != -1) get_udpt_interface()->close(sock);
}

int udpt_listener::post_accept(net_io_packet* pkt) {
    pkt->kind = net_io_packet::kind_accept;
    get_udpt_interface()->post_accept(shared_from_this(), pkt);
    return 0;
}

int udpt_listener::handle_io(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    if (pkt->result != 0)
        on_accept_err(pkt);
    else
        on_accept_finished(pkt);
    return 0;
}

int udpt_listener::on_accept_err(net_io_packet* pkt) {
    if (stopped.load()) {
        delete pkt;
        return 0;
    }
    // The failed packet itself is reused for the next accept.
    return post_accept(pkt);
}

int udpt_listener::on_accept_finished(net_io_packet* pkt) {
    const int sock = static_cast<int>(pkt->sock_handle);
    std::string first;
    if (pkt->msg.payload != nullptr && pkt->msg.payload_len > 0)
        first.assign(pkt->msg.payload, static_cast<std::size_t>(pkt->msg.payload_len));
    // This check also guarantees that build_msg below doesn't return null, since it tests the same
    // minimum.
    if (static_cast<int>(first.size()) < min_handshake_len || stopped.load()) {
        // Nothing names the task or the peer (or no listening goes on): the new link
        // is closed.
        if (sock > 0) get_udpt_interface()->close(sock);
        delete pkt;
        if (!stopped.load()) post_accept(new net_io_packet);
        return 0;
    }
    auto transmit = boost::make_shared<net_io_udpt_transmit>();
    transmit->set_socket_handle(sock);
    // Copied now, as first was above, because handle_io takes over pkt and may already have passed
    // it on when the record is filled in.
    const sockaddr_in from = pkt->addr;
    connectio_handle_msg* record = build_msg(first, transmit);
    // The accepted packet already carries the peer's first bytes. Replaying it as a finished
    // receive queues them for recv_pkt and posts the next receive, so the new link's owner reads
    // the handshake like any other data.
    pkt->kind = net_io_packet::kind_receive;
    transmit->handle_io(pkt);
    transmit->bind_udpt();
    record->node.public_ip_ = ntohl(from.sin_addr.s_addr);
    record->node.tcpport = 0xFFFF;
    record->node.udpport = from.sin_port;
    // The sink takes over the record. Without one, the link is closed and the record deleted here.
    if (sink) {
        sink(record);
    } else {
        transmit->release();
        delete record;
    }
    post_accept(new net_io_packet);
    return 0;
}

connectio_handle_msg* udpt_listener::build_msg(std::string const& first,
                                               boost::shared_ptr<net_io_connection_handler> const& connection) {
    // Bytes 28 to 47 name the task and 48 to 67 the peer, so the minimum has to cover at least 68
    // bytes; shorter input would be read past its end.
    if (static_cast<int>(first.size()) < min_handshake_len) return nullptr;
    utility::peer_link_node node;
    node.peer_id = utility::peer_id(first.data() + 48, 20);
    node.transport = 1;
    node.peer_type = utility::peer_link_node::type_zel_peer;
    return new connectio_handle_msg(connection, node, first.substr(28, 20), connectio_handle_msg::accepted);
}

}  // namespace libvelmora::net_io
