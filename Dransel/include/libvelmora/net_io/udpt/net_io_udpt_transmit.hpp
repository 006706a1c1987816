// Peer connections over udpt as network I/O sees them:
//   - `net_io_udpt_handler`: owner of one udpt socket handle, called back by the
//     socket manager's passes through handle_io;
//   - `net_io_udpt_transmit`: one own-protocol peer link over udpt, a
//     `net_io_connection_handler` like a TCP link; control messages leave framed by
//     the own peer codec, requests (6) and pieces (7) unframed (the udpt layer carries
//     them itself), a cancel (11) becomes a cancel request; one receive is always
//     outstanding while the link is healthy;
//   - `udpt_listener`: keeps one accept outstanding and turns each accepted link into
//     an accepted-connection record (type 2) for the connection manager.
//
// Threads: handle_io runs on the udpts thread inside a pass of the socket manager.
// send_pkt, recv_pkt, do_run, status and release run on the link owner's thread (the
// scheduler worker); build_connection on the connector's thread. The transmit's
// recursive mutex guards the receive list and the codec; status, the connecting flag
// and the socket handle are atomics.
#pragma once

#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/peer/protocol_interface.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::net_io {

class net_io_udpt_handler : public boost::enable_shared_from_this<net_io_udpt_handler> {
public:
    net_io_udpt_handler() = default;
    virtual ~net_io_udpt_handler() = default;
    net_io_udpt_handler(net_io_udpt_handler const&) = delete;
    net_io_udpt_handler& operator=(net_io_udpt_handler const&) = delete;

    // A finished request; takes the packet.
    virtual int handle_io(net_io_packet* pkt) = 0;
    // Takes a new socket handle: 0, or -1 when the udpt layer is not running.
    virtual int open();
    // Nothing; 0.
    virtual int close();
    // Binds this handler to its handle: 0, or -1.
    virtual int bind_udpt();

    int get_socket_handle() const { return sock_handle.load(); }
    void set_socket_handle(int h) { sock_handle.store(h); }

private:
    std::atomic<int> sock_handle{-1};
};

class net_io_udpt_transmit : public net_io_udpt_handler, public net_io_connection_handler {
public:
    net_io_udpt_transmit();
    // Frees the packets still on the receive list.
    ~net_io_udpt_transmit() override;

    int handle_io(net_io_packet* pkt) override;
    // Status (no periodic work).
    int do_run() override { return status(); }
    int send_pkt(net_io_packet* pkt) override { return post_send(pkt); }
    // Moves every received packet, oldest first, to the front of `out`.
    int recv_pkt(std::list<net_io_packet*>& out) override;
    // Queues a close of the handle (the handle is kept; a second close finds nothing).
    int release() override;
    // 1 not yet connected, 0 connected, -1 failed.
    int status() const override { return link_status.load(); }
    // open, bind_udpt, post_connect: the latter's result; -1 when open fails.
    int build_connection(net_io_packet* pkt) override;

    int post_connect(net_io_packet* pkt);
    int post_send(net_io_packet* pkt);
    int post_recv(net_io_packet* pkt);

    bool is_connecting() const { return connecting.load() != 0; }
    sockaddr_in remote_address() const;

private:
    mutable std::recursive_mutex mutex;
    std::list<net_io_packet*> received;  // owned, oldest first
    std::atomic<int> link_status{1};
    std::atomic<int> connecting{0};
    sockaddr_in remote{};
    std::unique_ptr<peer::protocol_interface> protocol;  // own peer codec (type 0)
};

// A new udpt transmit as a connection (the connector's factory).
boost::shared_ptr<net_io_connection_handler> interface_create_udpt_transmit();

class udpt_listener : public net_io_udpt_handler {
public:
    // Receives each accepted-connection record and owns it (the connection manager's
    // on_avail); called on the udpts thread.
    using record_sink = std::function<void(connectio_handle_msg*)>;

    // Bytes a first message needs to carry the info-hash (28-47) and peer id (48-67).
    static constexpr int min_handshake_len = 68;

    explicit udpt_listener(record_sink sink);

    // open, bind_udpt, one accept posted: 0, or open's negative result.
    int start_listen();
    // No more accepts: waiting ones are handed back and dropped, the handle closed.
    void stop_listen();
    int post_accept(net_io_packet* pkt);
    int handle_io(net_io_packet* pkt) override;

    // The accepted-connection record of a first message, or null when it is shorter
    // than min_handshake_len.
    static connectio_handle_msg* build_msg(std::string const& first,
                                           boost::shared_ptr<net_io_connection_handler> const& connection);

private:
    int on_accept_err(net_io_packet* pkt);
    int on_accept_finished(net_io_packet* pkt);

    record_sink sink;
    std::atomic<bool> stopped{false};
};

}  // namespace libvelmora::net_io
