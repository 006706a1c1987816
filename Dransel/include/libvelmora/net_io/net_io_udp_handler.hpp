// The engine's UDP sockets as the rest of network I/O sees them: the socket base
// `net_io_udp_handler` (kind 0 the engine's own port behind the udp_header, kind 1 the
// BitTorrent port with raw datagrams) and the process-wide table of sockets
// `net_io_udp_handler_mgmt` (one socket per kind).
//
// Threads: the reactor thread reads and delivers; any thread posts datagrams to send
// (post_send takes the manager's lock, then the socket's send lock; nothing takes them
// the other way). A delivery takes the socket's subject under the socket's lock and
// calls it after letting the lock go (its observers may send, register or leave from
// inside it); register_subject / unregister_subject wait for the deliveries in
// progress on other threads, so a subject that has left is never called afterwards.
#pragma once

#include "libvelmora/net_io/net_io_udp_data.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace libvelmora::net_io {

class net_io_subject;

// Socket kinds.
enum udp_socket_kind : int { udp_kind_engine = 0, udp_kind_bt = 1 };

class net_io_udp_handler {
public:
    explicit net_io_udp_handler(int type) : type(type) {}
    virtual ~net_io_udp_handler() = default;
    net_io_udp_handler(net_io_udp_handler const&) = delete;
    net_io_udp_handler& operator=(net_io_udp_handler const&) = delete;

    virtual int post_recv(net_io_udp_data* record) = 0;
    // Queues the record; the socket owns it from then on when the result is 0.
    virtual int post_send(net_io_udp_data* record) = 0;
    // Binds from `port` on; writes the port bound back.
    virtual int open(std::uint16_t& port) = 0;
    virtual int attach2asio() = 0;
    virtual int shutdown_udp_socket() = 0;

    // Sets the receiver of this socket's datagrams (after the deliveries to another one
    // in progress on other threads ended); 0.
    int register_subject(net_io_subject* s);
    // Clears the receiver and returns it once no delivery to it runs on another thread.
    net_io_subject* unregister_subject();
    // Delivers one received datagram (kind 0: split header and payload, header test;
    // then the subject's on_recv, without the lock). -1 for a null record, else 0.
    int on_recv_finish(net_io_udp_data* record);
    // Splits a kind-0 datagram: its first 16 bytes into header, the rest to the front
    // of the payload buffer and into data. -1 when data_len - 16, as unsigned, exceeds
    // 1450 (shorter than 16 bytes among them); else 0.
    static int seperate_head_data(net_io_udp_data* record);

    int socket_kind() const { return type; }

protected:
    net_io_subject* subject = nullptr;
    std::mutex mutex;  // guards subject and in_flight
    int in_flight = 0;  // deliveries in progress
    std::condition_variable delivered;
    int type;

private:
    // Waits until no delivery runs but the caller's own.
    void wait_for_deliveries(std::unique_lock<std::mutex>& lock);
};

class net_io_udp_handler_mgmt {
public:
    static net_io_udp_handler_mgmt* instance();
    static void release();

    // Creates, binds and registers the socket of the kind unless one exists (then
    // `port` is left as it is and nothing opens). `port` holds the port bound.
    void create_udphandler(std::uint16_t& port, int kind);
    // Passes the record to the socket of its sock_type: 0 when that socket took it;
    // -1 (the record stays with the caller) when there is no socket of that kind or it
    // refused the record.
    int post_send(net_io_udp_data* record);
    int register_subject(net_io_subject* s);
    int unregister_subject();
    // Shuts and drops every socket, in ascending kind order; 0.
    int release_udphandler();
    // The socket of a kind, or empty.
    boost::shared_ptr<net_io_udp_handler> handler(int kind);

private:
    friend struct net_io_peer;

    net_io_udp_handler_mgmt() = default;
    // Registers a socket made elsewhere under its own kind (a test's simulated wire in
    // place of a real socket): 0, or -1 when that kind has one or h is empty.
    int add_udphandler(boost::shared_ptr<net_io_udp_handler> h);
    // The sockets, copied under the lock.
    std::vector<boost::shared_ptr<net_io_udp_handler>> all_handlers();
    std::recursive_mutex mutex;
    std::map<int, boost::shared_ptr<net_io_udp_handler>> handlers;
};

}  // namespace libvelmora::net_io
