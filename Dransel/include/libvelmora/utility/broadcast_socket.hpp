// `broadcast_socket`: a set of UDP sockets tied to one multicast group endpoint. A
// datagram sent through the set leaves through every local IPv4 interface (and, on
// request, to each interface's directed broadcast address); answers arriving on any
// of the sockets reach one receive handler. UPnP discovery uses it with the group
// 239.255.255.250:1900.
//
// Threads: everything runs on the threads that run the caller's io_context: the
// receive completions, the handler calls and the closing. open, send and close must
// be called on such a thread (the set has no lock), and the owner keeps the set alive
// until that io_context has completed the receives outstanding at close.
//
// This header brings in Boost.Asio: include it only where the set is used.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace libvelmora::utility {

class broadcast_socket {
public:
    // Called for every datagram received: its sender, the received bytes and their
    // number (at most 1500; a longer datagram is cut).
    using receive_handler_t =
        std::function<void(boost::asio::ip::udp::endpoint const& from, char* buffer, int size)>;

    // Flag of send: also send to each interface's directed broadcast address.
    static constexpr int flag_broadcast = 1;

    // One socket of the set. Pending receives point at their entry, so entries never
    // move: they live in lists and are only emptied, never removed, before the set dies.
    struct socket_entry {
        explicit socket_entry(std::shared_ptr<boost::asio::ip::udp::socket> s,
                              boost::asio::ip::address_v4 mask = boost::asio::ip::address_v4())
            : socket(std::move(s)), netmask(mask) {}

        // Broadcast option set, a netmask known, and an IPv4 local address.
        bool can_broadcast() const;
        // The interface's directed broadcast address: local address OR NOT netmask.
        boost::asio::ip::address_v4 broadcast_address() const;
        // Closes the socket (errors ignored); the pointer stays.
        void close();

        std::shared_ptr<boost::asio::ip::udp::socket> socket;   // empty after a failed send
        char buffer[1500] = {};
        boost::asio::ip::udp::endpoint remote;    // sender of the datagram just received
        boost::asio::ip::address_v4 netmask;      // 0.0.0.0 for the multicast sockets
        bool broadcast = false;                   // broadcast option set
    };

    explicit broadcast_socket(boost::asio::ip::udp::endpoint const& multicast_endpoint);
    ~broadcast_socket();
    broadcast_socket(broadcast_socket const&) = delete;
    broadcast_socket& operator=(broadcast_socket const&) = delete;

    // Opens a multicast socket on 0.0.0.0, and for each local interface of the group's
    // family (127.0.0.1 only with `loopback`) a multicast socket on its address and a
    // unicast socket for sending. ec receives the result of the last multicast socket
    // tried. Opening again adds another group of sockets.
    void open(receive_handler_t handler, boost::asio::io_context& ios, boost::system::error_code& ec,
              bool loopback = true);

    // Sends the datagram to the group out of every socket (synchronously); with
    // flag_broadcast also to each unicast socket's broadcast address. A socket whose
    // send fails is closed and skipped from then on. ec is set only when no socket
    // succeeded: to the last send error (clear when nothing was tried).
    void send(char const* buffer, int size, boost::system::error_code& ec, int flags = 0);

    // The number of unicast sockets, emptied ones included.
    int num_send_sockets() const { return static_cast<int>(m_unicast_sockets.size()); }

    // Closes every socket. No handler call happens afterwards; the handler itself is
    // released once the last outstanding receive has completed.
    void close();

private:
    void on_receive(socket_entry* s, boost::system::error_code const& ec, std::size_t bytes_transferred);
    void start_receive(socket_entry& s);
    void open_multicast_socket(boost::asio::io_context& ios, boost::asio::ip::address const& addr,
                               bool loopback, boost::system::error_code& ec);
    void open_unicast_socket(boost::asio::io_context& ios, boost::asio::ip::address const& addr,
                             boost::asio::ip::address_v4 const& mask);
    // The abort flag; once it is set and no receive is outstanding, drops the handler.
    bool maybe_abort();

    std::list<socket_entry> m_sockets;           // joined to the group, bound to its port
    std::list<socket_entry> m_unicast_sockets;   // one per interface, ephemeral port
    boost::asio::ip::udp::endpoint m_multicast_endpoint;
    receive_handler_t m_on_receive;
    int m_outstanding_operations = 0;
    bool m_abort = false;
};

}  // namespace libvelmora::utility
