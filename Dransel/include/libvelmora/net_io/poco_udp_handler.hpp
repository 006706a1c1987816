// One UDP socket on the socket reactor: `poco_udp_handler`. It binds 0.0.0.0 without
// address reuse (each retry moves to port + 256), reads at most 56 datagrams and sends
// at most 55 per notification, reuses one 1450-byte receive record and keeps a queue of
// at most 8192 datagrams to send.
//
// The socket is watched for writability only while datagrams wait to be sent: an idle
// UDP socket is always writable, and a standing watch would make the reactor find it
// ready at every wait.
//
// The socket answers a peer from the local address that peer's last datagram was sent
// to (IP_PKTINFO), so a peer that dialled one of this machine's addresses hears back
// from that same address; at most 4096 peers are remembered.
//
// Threads: on_readable and on_writeble run on the reactor thread; post_send on any
// thread (send_mutex); attach2asio, open and shutdown_udp_socket on the owner's thread.
// Hold it in a boost::shared_ptr: the reactor reaches it by weak reference, so a
// destroyed handler is never entered. Include only where Poco is wanted.
#pragma once

#include "libvelmora/net_io/net_io_udp_handler.hpp"

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketNotification.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace libvelmora::net_io {

class poco_socket_reactor;

// Datagrams sent per writable notification, and the bound of the read loop.
inline constexpr int MAX_PACKAGE_NUM = 55;
// Records a socket keeps waiting to be sent; post_send refuses beyond it.
inline constexpr std::size_t udp_send_queue_limit = 8192;

class poco_udp_handler : public net_io_udp_handler,
                         public boost::enable_shared_from_this<poco_udp_handler> {
public:
    explicit poco_udp_handler(int type);
    ~poco_udp_handler() override;

    int attach2asio() override;
    int open(std::uint16_t& port) override;
    // Queues the record (0; the handler owns it). -1, record not taken, when the socket
    // is not open or the queue holds udp_send_queue_limit records.
    int post_send(net_io_udp_data* record) override;
    int post_recv(net_io_udp_data* record) override;
    int shutdown_udp_socket() override;
    // Removes the observers, closes and drops the socket; 0.
    int release();

    // Reactor entry points (each releases the notification first).
    void on_readable(Poco::Net::ReadableNotification* n);
    void on_writeble(Poco::Net::WritableNotification* n);

    // Records waiting to be sent.
    std::size_t queued() const;

private:
    friend struct net_io_peer;

    void remove_observers();
    // Sends one record, from the local address its peer reached this socket at when one
    // is known; with socket_mutex held and the socket open.
    void send_one(net_io_udp_data const& record);
    // The local address (network order) the peer last sent to; with socket_mutex held.
    bool local_address_of(udp_endpoint const& peer, std::uint32_t& local) const;
    void remember_local_address(udp_endpoint const& peer, std::uint32_t local);
    // Starts or ends the writability watch; with send_mutex held.
    void watch_writable(bool on);

    std::unique_ptr<net_io_udp_data> recv_data;
    std::deque<net_io_udp_data*> send_queue;
    mutable std::recursive_mutex send_mutex;
    bool writable_watched = false;  // under send_mutex: the reactor watches for writability
    std::unique_ptr<Poco::Net::DatagramSocket> socket;
    std::mutex socket_mutex;  // guards socket against a close from another thread
    bool opened = false;      // under socket_mutex
    // Under socket_mutex: for each peer endpoint (address << 16 | port, host order) the
    // local address, network order, its last datagram was sent to.
    std::unordered_map<std::uint64_t, std::uint32_t> local_of_peer;
    boost::weak_ptr<poco_socket_reactor> reactor;
};

}  // namespace libvelmora::net_io
