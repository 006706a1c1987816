// One TCP connection on the socket reactor: `poco_tcp_handler`, the socket half under
// net_io_tcp_transmit. One read per readable notification, scattered over the areas
// the transmit gives (up to 33792 bytes into the receive buffer, or a block's rest and
// the frames behind it straight into payloads), one send of the whole send buffer per
// writable notification. An outgoing connection is established at its first writable
// notification when the socket reports no error (SO_ERROR); a failed connect gives
// status -1.
//
// Threads: on_readable, on_writeble and on_error run on the reactor thread; the owner
// calls the connection operations and shutdown_socket from its own thread. Locks, in
// order: the transmit's mutex, send_mutex (send buffer), socket_mutex (the socket
// itself, held only around one socket call). Hold it in a boost::shared_ptr: the
// reactor reaches it by weak reference, so a released handler is never entered, and
// one that outlives the reactor only closes its socket. Include only where Poco is
// wanted.
#pragma once

#include "libvelmora/net_io/net_io_tcp_transmit.hpp"

#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/StreamSocket.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <mutex>

namespace libvelmora::net_io {

class poco_socket_reactor;

class poco_tcp_handler : public net_io_tcp_transmit,
                         public boost::enable_shared_from_this<poco_tcp_handler> {
public:
    explicit poco_tcp_handler(int transmit_type);
    // An accepted connection (made non-blocking here).
    poco_tcp_handler(int transmit_type, Poco::Net::StreamSocket const& accepted);
    ~poco_tcp_handler() override;

    Poco::Net::StreamSocket get_socket();
    void remove_eventHandlers();
    // Registers the readable and writable observers of an accepted connection.
    void attach_accepted();

    int push_data_to_send_buffer(char const* bytes, std::size_t n) override;
    void shutdown_socket() override;
    int post_send_buffer() override { return 0; }
    int post_connect(sockaddr_in const& addr) override;
    std::uint32_t get_public_ip() override { return remote_ip.load(); }
    std::uint16_t get_public_port() override { return remote_port.load(); }
    std::size_t send_buffer_size() override;

    void on_readable(Poco::Net::ReadableNotification* n);
    void on_writeble(Poco::Net::WritableNotification* n);
    void on_error(Poco::Net::ErrorNotification* n);

private:
    // Removes the observers and hands the transmit a failure event of that kind.
    void report_failure(int io_type = net_io_data::io_error);

    Poco::Net::StreamSocket socket;
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};
    std::recursive_mutex send_mutex;
    std::mutex socket_mutex;
    std::atomic<std::uint32_t> remote_ip{0};
    std::atomic<std::uint16_t> remote_port{0};
    Poco::Net::SocketBufVec read_areas;  // the areas of the current read (reactor thread)
    boost::weak_ptr<poco_socket_reactor> reactor;
};

}  // namespace libvelmora::net_io
